// The night's colours on a Windows console: a cell's attribute holds the
// foreground in its low four bits and the background in the next four.
#pragma once

// Light grey, light green, light cyan, yellow and white: the backgrounds on
// which the light colours of the night cannot be read.
constexpr bool background_is_light(int background)
{
    return background == 7 || background == 10 || background == 11 || background == 14 || background == 15;
}

// The attribute that writes the colour index on the console's own
// background: on a light one, the dark variant of a light colour. The
// console cannot blink, so a blinking index shows as its colour; a colour
// that would vanish into the background takes the other brightness.
constexpr unsigned short text_attribute(int index, unsigned short console_attributes)
{
    const int background = (console_attributes >> 4) & 0x0F;
    int colour = index & 0x0F;
    if (background_is_light(background) && colour >= 8)
        colour -= 8;
    if (colour == background)
        colour ^= 8;
    return static_cast<unsigned short>((console_attributes & 0xF0) | colour);
}

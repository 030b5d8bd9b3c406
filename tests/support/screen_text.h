// What the tests read of the screen.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

// The screen, or texts in it, with its rows as one: the console lays
// sentences out to its width, and a test states the sentence.
inline std::string unwrapped(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (const std::string_view part : parts)
        text += part;
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// parse_level on any text: never crashes, and agrees with the rule spelled
// out the long way (blanks, one sign, decimal digits, nothing but blanks
// after them, a number from -32768 to 65535 kept as its low 16 bits).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/arguments.h"

namespace {

LevelParse level_the_long_way(const std::string& text, std::int16_t& level)
{
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        return LEVEL_NOT_A_NUMBER;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == digits || text.find_first_not_of(" \t", i) != std::string::npos)
        return LEVEL_NOT_A_NUMBER;
    const std::string number = text.substr(digits, i - digits);
    const std::size_t first = std::min(number.find_first_not_of('0'), number.size());
    if (number.size() - first > 5)
        return LEVEL_OUT_OF_RANGE;
    const long value = std::stol("0" + number.substr(first));
    if (value > (negative ? 32768 : 65535))
        return LEVEL_OUT_OF_RANGE;
    level = static_cast<std::int16_t>(static_cast<std::uint16_t>((negative ? 65536 - value : value) % 65536));
    return LEVEL_PARSED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::min(text.size(), text.find('\0')));  // a command-line argument ends at its first NUL
    std::int16_t level = 0;
    std::int16_t expected = 0;
    if (parse_level(text.c_str(), level) != level_the_long_way(text, expected) || level != expected)
        std::abort();
    return 0;
}

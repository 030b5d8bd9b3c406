// parse_level on any text: never crashes, and agrees with the rule spelled
// out the long way (the number's decimal digits taken modulo 65536; no level
// when no digit follows the blanks and the sign).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "run/arguments.h"

namespace {

std::optional<std::int16_t> level_the_long_way(const std::string& text)
{
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return std::nullopt;
    unsigned long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = (value * 10 + static_cast<unsigned>(text[i] - '0')) % 65536;
    if (negative)
        value = (65536 - value) % 65536;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::min(text.size(), text.find('\0')));  // a command-line argument ends at its first NUL
    if (parse_level(text.c_str()) != level_the_long_way(text))
        std::abort();
    return 0;
}

#include "integer_text.h"

#include "errors.h"
#include "short_string.h"

#include <string>

namespace vemra {

int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::int32_t> parseIntegerText(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;

    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }

    const bool hexadecimal = pos < text.size() && text[pos] == '$';
    if (hexadecimal)
        ++pos;
    if (pos == text.size())
        return std::nullopt; // a sign or "$" without digits, or nothing at all

    // Accumulate in 64 bits and stop as soon as the value leaves what the form allows, so any
    // number of leading zeros is fine and no overflow can happen.
    const std::uint64_t base = hexadecimal ? 16 : 10;
    const std::uint64_t limit =
        hexadecimal ? 0xFFFF'FFFFu : (negative ? 0x8000'0000u : 0x7FFF'FFFFu);
    std::uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = hexadecimal
                              ? hexDigitValue(text[pos])
                              : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
        if (magnitude > limit)
            return std::nullopt;
    }

    // Both forms end as a 32-bit pattern negated modulo 2^32 when the sign is "-".
    auto pattern = static_cast<std::uint32_t>(magnitude);
    if (negative)
        pattern = 0u - pattern;
    return static_cast<std::int32_t>(pattern);
}

std::int32_t StrToInt(std::string_view text) {
    if (const auto value = parseIntegerText(text))
        return *value;
    std::string message = "'";
    message.append(text);
    message.append("' is not a valid integer value");
    throw EConvertError(std::string(utf8Prefix(message)));
}

} // namespace vemra

#pragma once
// The one conversion of a text to a signed 32-bit integer, used for the pause boxes and the
// settings file:
//   leading blanks (code 32 only), an optional "+" or "-", then decimal digits or "$" and
//   hexadecimal digits, and nothing after. Decimal numbers must fit -2147483648..2147483647 once
//   signed; hexadecimal ones may have up to 32 significant bits, whose pattern is taken as a
//   signed value before the sign applies ("$FFFFFFFF" is -1, "-$FFFFFFFF" is 1). Leading zeros
//   are allowed in both forms.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vemra {

// The value of a hexadecimal digit in either case, or -1 for any other character.
int hexDigitValue(char c) noexcept;

// The value of `text`, or nothing when the text is not an integer by the rule.
std::optional<std::int32_t> parseIntegerText(std::string_view text) noexcept;

// A whole number in `base` that is all of `text`: digits only, after a "-" for a signed type;
// nothing before or after, and no value out of the type's range. For counts, ports and
// options, where the pause boxes' integer rule above does not apply.
template <class Int> std::optional<Int> wholeNumber(std::string_view text, int base = 10) noexcept {
    Int value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The value of `text`; throws EConvertError "'<text>' is not a valid integer value" otherwise.
std::int32_t StrToInt(std::string_view text);

} // namespace vemra

#pragma once
// ASCII rules on texts that people type into files and command lines: the blanks around a text,
// and letters compared without regard to their case. Bytes outside ASCII are never blanks or
// letters here, so UTF-8 text passes through unchanged.

#include <algorithm>
#include <string_view>

namespace vemra {

// What surrounds a word on a line (spaces and tabs), and on a line that still has its end.
inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

constexpr bool isBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// `text` without the characters of `blanks` at either end.
constexpr std::string_view trimmed(std::string_view text,
                                   std::string_view blanks = kBlanks) noexcept {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

constexpr char asciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `a` and `b` are the same text but for the case of ASCII letters.
constexpr bool sameIgnoringCase(std::string_view a, std::string_view b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

} // namespace vemra

#pragma once
// Texts of the program are short strings of at most 255 characters. Our texts are UTF-8, so
// "characters" are code points and a cut never splits one.

#include <cstddef>
#include <string_view>

namespace vemra {

inline constexpr std::size_t kShortStringMax = 255;

// The longest prefix of `text` holding at most `maxChars` UTF-8 characters. Bytes that are not
// valid UTF-8 count as one character each.
std::string_view utf8Prefix(std::string_view text, std::size_t maxChars = kShortStringMax) noexcept;

} // namespace vemra

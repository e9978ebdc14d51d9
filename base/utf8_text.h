#pragma once
// Reading bytes that may or may not be UTF-8 (file names, options, texts from outside): where a
// valid sequence starts, and how long it is.

#include <cstddef>
#include <string_view>

namespace vemra {

// The length of the UTF-8 sequence at the start of `bytes` (1 to 4), or 0 when none starts
// there: a stray continuation byte, a cut sequence, an overlong form, a surrogate, or a value
// past U+10FFFF.
constexpr std::size_t utf8SequenceLength(std::string_view bytes) noexcept {
    if (bytes.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0 || length > bytes.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) ||
        (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))
        return 0;
    return length;
}

// Hands each UTF-8 sequence of `bytes` in turn to `character`, and each byte that starts none to
// `stray`: the one walk through text of unknown bytes for whatever makes it valid UTF-8.
template <class Character, class Stray>
void forEachUtf8(std::string_view bytes, Character&& character, Stray&& stray) {
    while (!bytes.empty()) {
        const std::size_t length = utf8SequenceLength(bytes);
        if (length == 0) {
            stray(bytes.front());
            bytes.remove_prefix(1);
            continue;
        }
        character(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
}

} // namespace vemra

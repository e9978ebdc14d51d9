#pragma once
// The PC's original character set (code page 437) as Unicode: the picture the terminal panel
// draws for each byte value. Control bytes get the symbols the PC showed for them (1 is ☺,
// 13 is ♪, 27 is ←), 127 is ⌂, and 128 to 255 are the accented letters, box drawing and
// mathematical signs. Byte 0 is drawn as a blank.

#include <array>
#include <cstdint>

namespace vemra {

extern const std::array<char16_t, 256> kCodePage437;

inline char16_t codePage437Glyph(std::uint8_t byte) noexcept {
    return kCodePage437[byte];
}

} // namespace vemra

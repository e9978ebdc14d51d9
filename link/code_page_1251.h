#pragma once
// The Windows Cyrillic character set (code page 1251): the byte the keyboard produces for a
// typed character. Bytes 0 to 127 are ASCII; the upper half holds the Russian alphabet
// (А to я at 0xC0 to 0xFF, Ё and ё at 0xA8 and 0xB8), the other Cyrillic letters of the
// Slavic languages, typographic quotes and dashes, and a few signs (€ № © « »). Byte 0x98 has
// no character.

#include <array>
#include <cstdint>
#include <optional>

namespace vemra {

// The characters of bytes 0x80 to 0xFF, by byte - 0x80; 0 where a byte has none.
extern const std::array<char16_t, 128> kCodePage1251Upper;

// The byte of `c` in code page 1251, or nothing when the code page lacks it.
std::optional<std::uint8_t> codePage1251Byte(char16_t c) noexcept;

} // namespace vemra

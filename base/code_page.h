#pragma once
// The character sets bytes are shown, typed and logged in: Windows 1251 (Cyrillic, the
// default: the window's own language), DOS 866 (Cyrillic) and DOS 437 (the PC's original).
// All three are ASCII from 0x20 to 0x7E; they differ in the upper half. One set is in use at a
// time, for both ways: a typed character goes out as its byte in the set, and a byte that
// arrives shows as its character in the same set, so what was typed is what shows.
//
// - characterOf() is a byte as text: the set's character, or nothing for a byte that has no
//   character of its own to write: control bytes (0 to 0x1F), 0x7F, bytes the set leaves
//   undefined, and characters that draw nothing (no-break space, soft hyphen). Text readers
//   (the session log, a copy of marked text) write those some other way.
// - glyphOf() is what the terminal panel draws for a byte: the character where there is one;
//   the PC's symbols for the control bytes in every set (1 is ☺, 13 is ♪, 27 is ←); ⌂ for 0x7F;
//   ⍽ for the no-break space; and � for an undefined byte or a soft hyphen. Every byte thus
//   draws something visible. Byte 0 is drawn blank (the screen never stores it).
// - byteOf() is the byte a typed character goes out as, or nothing when the set lacks it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemra {

enum class CodePage : std::uint8_t { Cp1251, Cp866, Cp437 };

inline constexpr CodePage kDefaultCodePage = CodePage::Cp1251;

// "1251", "866" or "437"; nothing for any other text.
std::optional<CodePage> codePageNamed(std::string_view name) noexcept;
std::string_view codePageName(CodePage page) noexcept;

// 0 when the byte has no character of its own (see above).
char16_t characterOf(CodePage page, std::uint8_t byte) noexcept;
char16_t glyphOf(CodePage page, std::uint8_t byte) noexcept;
std::optional<std::uint8_t> byteOf(CodePage page, char16_t character) noexcept;

// Appends `character` (a character of the basic plane, not a surrogate) as UTF-8.
void appendUtf8(std::string& text, char16_t character);

} // namespace vemra

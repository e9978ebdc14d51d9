#pragma once
// Which byte a key press in the terminal panel types.
//
// Enter, Backspace, Tab (also Shift+Tab) and Escape give 13, 8, 9 and 27 whatever the
// modifiers; Ctrl with a letter gives 1 to 26, taken from the key and the modifiers because the
// event's text for it differs between a real keyboard and a synthetic event; otherwise a single
// printable character gives its byte in the code page in use (see base/code_page.h). Anything
// else, including characters that code page lacks (é in 1251, 漢 in any), Delete, Alt with a
// key, and keys without a character, gives nothing.

#include "base/code_page.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace vemra {

std::optional<std::uint8_t> typedByte(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                      CodePage page = kDefaultCodePage);

} // namespace vemra

#include "terminal/terminal_keys.h"

namespace vemra {

std::optional<std::uint8_t> typedByte(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                      CodePage page) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Escape:
        return 27;
    default:
        break;
    }
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    if (ctrl && !alt) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return static_cast<std::uint8_t>(key - Qt::Key_A + 1);
        return std::nullopt;
    }
    // Alt with a key types nothing; Ctrl+Alt is how some layouts reach their third level, so
    // its text counts.
    if (alt && !ctrl)
        return std::nullopt;
    if (text.size() != 1)
        return std::nullopt;
    const char16_t c = text.front().unicode();
    if (c < 0x20 || c == 0x7F) // control characters come from the keys above or not at all
        return std::nullopt;
    return byteOf(page, c);
}

} // namespace vemra

#pragma once
// The terminal panel's rules that need no panel: which font it draws with and how big a cell is,
// how its size is cut to whole cells, and which byte a key press types. Kept apart from the
// widget so each is a plain function with a table of cases.
//
// How it works
// - Font: DejaVu Sans Mono by name, at the pixel size whose character height comes nearest to
//   the design's 12 pixels (the smaller one on a tie), then narrowed with QFont's stretch until
//   its own advance comes nearest to the design's 5 pixel cell width (83 % at 10 px, where the
//   face advances 6.02 px). Drawn at its own advance a face keeps its letters inside their
//   cells; a wider face squeezed onto the grid would run each letter into the next. Hinting is
//   asked for as vertical only, so the picture does not depend on the desktop's setting: full
//   hinting would snap the narrowed outlines to whole pixels and leave seams between block and
//   box-drawing cells. A family that the system does not resolve to itself, or that is not
//   fixed pitch, is refused and the system's fixed font is tried the same way. The cell is the
//   obtained font's width of "0" by its character height (ascent plus descent) rounded up to
//   whole pixels.
// - Size: at most Columns cells wide and PageHeight cells high, then trimmed down to whole
//   cells; never less than one row.
// - Keys: Enter, Backspace, Tab (also Shift+Tab) and Escape give 13, 8, 9 and 27 whatever the
//   modifiers; Ctrl with a letter gives 1 to 26, taken from the key and the modifiers because the
//   event's text for it differs between a real keyboard and a synthetic event; otherwise a
//   single printable character gives its byte in code page 1251, the keyboard's character set
//   (ASCII as itself, А to я as 0xC0 to 0xFF, see code_page_1251.h). Anything else, including
//   characters that code page lacks (é, 漢), Delete, Alt with a key, and keys without a
//   character, gives nothing.

#include <QFont>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>

namespace vemra {

struct TerminalFont {
    QFont font;
    QSize cell; // terminalCellOf(font)
};

// A character cell of `font`: its width of "0" by its character height rounded up, in pixels.
QSize terminalCellOf(const QFont& font);

inline constexpr const char* kTerminalFontFamily = "DejaVu Sans Mono";
inline constexpr int kDesignCellWidth = 5;
inline constexpr int kDesignCellHeight = 12;

TerminalFont chooseTerminalFont();

// `size` cut to at most `columns` x `rows` cells and trimmed to whole cells, at least one row.
QSize integralPanelSize(QSize size, QSize cell, int columns, int rows);

std::optional<std::uint8_t> typedByte(int key, Qt::KeyboardModifiers modifiers,
                                      const QString& text);

} // namespace vemra

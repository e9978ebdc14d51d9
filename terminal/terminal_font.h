#pragma once
// The font the terminal panel draws with, and the size of its character cell.
//
// DejaVu Sans Mono by name, at the pixel size whose character height comes nearest to the
// design's 12 pixels (the smaller one on a tie), then narrowed with QFont's stretch until its
// own advance comes nearest to the design's 5 pixel cell width (83 % at 10 px, where the face
// advances 6.02 px). Drawn at its own advance a face keeps its letters inside their cells; a
// wider face squeezed onto the grid would run each letter into the next. Hinting is asked for
// as vertical only, so the picture does not depend on the desktop's setting: full hinting would
// snap the narrowed outlines to whole pixels and leave seams between block and box-drawing
// cells. A family that the system does not resolve to itself, or that is not fixed pitch, is
// refused and the system's fixed font is tried the same way. The cell is the obtained font's
// width of "0" by its character height (ascent plus descent) rounded up to whole pixels.

#include <QFont>
#include <QSize>

class QPainter;
class QPointF;
class QChar;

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

// Draws `glyph` in the character cell whose top left corner is `cell`, as the panel draws every
// cell: text in `font` on the baseline `ascent` pixels down, in the painter's pen.
void drawCellGlyph(QPainter& painter, const QPointF& cell, const QFont& font, qreal ascent,
                   QChar glyph);

} // namespace vemra

#pragma once
// Where a second window (the live view, the traffic view) goes beside the main window: a rule
// on rectangles, without any widget.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <initializer_list>
#include <span>

namespace vemra {

enum class Side { Right, Left, Below, Above };

inline constexpr int kWindowGap = 8;

// The top left corner for a window of frame `size` beside the frame `main`, kWindowGap apart, on
// the screen's free area `screen`: on the first of `sides` where it lies on the screen and covers
// none of `taken` (right and left: tops level; below and above: left edges level; moved along
// that edge onto the screen). When there is no such side, on the first one, moved onto the
// screen.
QPoint placeBeside(const QRect& main, const QSize& size, const QRect& screen,
                   std::initializer_list<Side> sides, std::span<const QRect> taken = {});

} // namespace vemra

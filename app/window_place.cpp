/*
 * Places a second window next to the main one by trying sides in the caller's order. One lambda
 * computes the spot for a side, and the loop takes the first spot that fits the screen and clears
 * the taken rectangles. When none does, the first side's spot is pushed onto the screen.
 */
#include "app/window_place.h"

#include <algorithm>

namespace vemra {

namespace {

// `value` moved so that [value, value + length) lies within [low, high], as far as it can.
int keptWithin(int value, int length, int low, int high) {
    // `high` is inclusive, as QRect's right() and bottom() are: with low 0, high 99 and length 30
    // the last start is 70. The max keeps clamp's bounds in order when the length exceeds the
    // range, which then gives `low`.
    return std::clamp(value, low, std::max(low, high + 1 - length));
}

} // namespace

QPoint placeBeside(const QRect& main, const QSize& size, const QRect& screen,
                   std::initializer_list<Side> sides, std::span<const QRect> taken) {
    const auto spot = [&](Side side) {
        switch (side) {
        case Side::Right:
            return QPoint(main.right() + 1 + kWindowGap,
                          keptWithin(main.top(), size.height(), screen.top(), screen.bottom()));
        case Side::Left:
            return QPoint(main.left() - kWindowGap - size.width(),
                          keptWithin(main.top(), size.height(), screen.top(), screen.bottom()));
        case Side::Below:
            return QPoint(keptWithin(main.left(), size.width(), screen.left(), screen.right()),
                          main.bottom() + 1 + kWindowGap);
        case Side::Above:
            break;
        }
        return QPoint(keptWithin(main.left(), size.width(), screen.left(), screen.right()),
                      main.top() - kWindowGap - size.height());
    };
    for (const Side side : sides) {
        const QRect place(spot(side), size);
        if (screen.contains(place) &&
            std::none_of(taken.begin(), taken.end(),
                         [&](const QRect& other) { return other.intersects(place); }))
            return place.topLeft();
    }
    const QPoint first = spot(sides.size() > 0 ? *sides.begin() : Side::Right);
    // Clamping both axes may make the window cover the main one or a taken one.
    return {keptWithin(first.x(), size.width(), screen.left(), screen.right()),
            keptWithin(first.y(), size.height(), screen.top(), screen.bottom())};
}

} // namespace vemra

#pragma once
// Looking at pictures of widgets and screens, for tests.

#include <QColor>
#include <QImage>

namespace vemra::test {

// How many pixels of `picture` are `colour`.
inline int pixelsOf(const QImage& picture, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            count += QColor(picture.pixel(x, y)) == colour ? 1 : 0;
    }
    return count;
}

} // namespace vemra::test

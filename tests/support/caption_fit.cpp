#include "caption_fit.h"

#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>

namespace vemra::test {

namespace {

// The room for the caption: the style's contents rectangle of the button.
QRect contentsOf(const QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
}

// Columns from the first to the last that hold a dark pixel inside the contents, where the
// caption is drawn (the frame lies outside them).
int inkColumns(const QPushButton& button) {
    const QImage image = const_cast<QPushButton&>(button).grab().toImage();
    const QRect inside = contentsOf(button) & image.rect();
    int first = -1;
    int last = -1;
    for (int x = inside.left(); x <= inside.right(); ++x) {
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            if (QColor(image.pixel(x, y)).lightness() < 128) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

std::string CaptionFit::describe() const {
    return "the caption needs " + std::to_string(advance) + " px of the " + std::to_string(room) +
           " px the style gives it on the " + std::to_string(width) + " px button (size hint " +
           std::to_string(sizeHint) + " px); its ink spans " + std::to_string(ink) + " px, " +
           std::to_string(wideInk) + " px on a button wide enough";
}

CaptionFit captionFit(const QPushButton& button) {
    QPushButton wide(button.text());
    wide.setFont(button.font());
    wide.resize(button.width() + 200, button.height());
    return {.width = button.width(),
            .sizeHint = button.sizeHint().width(),
            .advance = button.fontMetrics().horizontalAdvance(button.text()),
            .room = contentsOf(button).width(),
            .ink = inkColumns(button),
            .wideInk = inkColumns(wide)};
}

} // namespace vemra::test

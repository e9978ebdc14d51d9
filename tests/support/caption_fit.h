#pragma once
// Whether a button's caption is drawn whole: the caption's width in its font against the room
// the style gives it on the button, and the ink the button draws against the ink of the same
// caption on a button wide enough for it (a caption the button cuts loses ink at its ends).

#include <QPushButton>
#include <string>

namespace vemra::test {

struct CaptionFit {
    int width = 0;    // the button's
    int sizeHint = 0; // the width the style would like for it
    int advance = 0;  // the caption's, in the button's font
    int room = 0;     // the style's room for the caption (its contents' width)
    int ink = 0;      // columns of the caption's ink on the button, first to last
    int wideInk = 0;  // the same on a button wide enough

    // Antialiased ink may start a pixel apart as the caption is centred on another width.
    bool whole() const { return advance <= room && ink > 0 && ink >= wideInk - 1; }
    std::string describe() const;
};

CaptionFit captionFit(const QPushButton& button);

} // namespace vemra::test

/*
 * Shows the terminal's page as a grid of equal character cells and turns key presses into bytes
 * for the port. Received bytes, and typed ones under HalfDuplex, are fed to screen_;
 * scheduleRepaint then spaces out the calls of flushChanges, which turns the pending changes into
 * widget updates, and painting reads the page back from screen_. The port's open and close calls
 * set linked_, without which typed bytes are not sent. Marks are held as line numbers counted from
 * scrollCount, so they stay with their text when the page scrolls.
 */
#include "link/terminal_panel.h"

#include "link/terminal_font.h"
#include "link/terminal_keys.h"
#include "link/terminal_size.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>

namespace vemra {

namespace {

// The shortest time between two flushes of changes into repaints: one frame at 60 Hz.
constexpr std::chrono::nanoseconds kFrame{16'666'667};

} // namespace

TApdTerminal::TApdTerminal(TApdComPort& port, QWidget* parent)
    : QWidget(parent)
    , port_(&port) {
    setObjectName(QStringLiteral("ApdTerminal1"));
    setFocusPolicy(Qt::StrongFocus);
    // With this attribute Qt does not erase the background before a paint, so paintEvent has to
    // fill the whole exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);

    const TerminalFont chosen = chooseTerminalFont();
    setFont(chosen.font);
    // The cell size comes before the resize below, because resizeEvent and the row and column
    // counts depend on it; rawFont_ likewise has to be set before lookUpGlyphs.
    cell_ = chosen.cell;
    ascent_ = QFontMetrics(chosen.font).ascent();
    rawFont_ = QRawFont::fromFont(chosen.font);
    lookUpGlyphs();
    for (int column = 0; column < Columns; ++column)
        cellOrigins_[static_cast<std::size_t>(column)] = QPointF(column * cell_.width(), 0);

    repaintTimer_.setSingleShot(true);
    repaintTimer_.setTimerType(Qt::PreciseTimer);
    connect(&repaintTimer_, &QTimer::timeout, this, &TApdTerminal::flushChanges);

    resize(DisplayColumns * cell_.width(), DisplayRows * cell_.height());

    port.SetListener(this);
    // SetListener just stores the pointer, so a port that is already open sends no portOpened; its
    // state is read here instead.
    linked_ = port.Open();
}

TApdTerminal::~TApdTerminal() {
    // Unlinks only while this panel is still the listener, so that one set later is left in place.
    if (port_ && port_->Listener() == this)
        port_->SetListener(nullptr);
}

void TApdTerminal::setCodePage(CodePage page) {
    if (page == codePage_)
        return;
    // The screen stores bytes, not characters, so the text already shown needs no change; new
    // glyph tables and a full repaint are enough.
    codePage_ = page;
    lookUpGlyphs();
    update();
}

void TApdTerminal::lookUpGlyphs() {
    for (int b = 0; b < 256; ++b) {
        const QChar glyph(glyphOf(codePage_, static_cast<std::uint8_t>(b)));
        glyphs_[static_cast<std::size_t>(b)] = glyph;
        quint32 index = 0;
        int count = 1;
        // Index 0 is the font's missing glyph. It is stored for failed lookups too, and tells
        // paintRun to draw that byte with drawText instead of in a glyph run.
        if (rawFont_.isValid() && rawFont_.glyphIndexesForChars(&glyph, 1, &index, &count) &&
            count == 1)
            glyphIndexes_[static_cast<std::size_t>(b)] = index;
        else
            glyphIndexes_[static_cast<std::size_t>(b)] = 0;
    }
}

// ---- Size ------------------------------------------------------------------------------------

void TApdTerminal::placeAtBottom(const QSize& clientSize) {
    // Keeps the panel's present height and takes the client's width, then lets integralPanelSize
    // settle both. The top is set from the result: a client 500 high and a panel 400 high give y =
    // 100, so the bottom edges meet.
    const QSize size =
        integralPanelSize({clientSize.width(), height()}, cell_, Columns, PageHeight);
    setGeometry(0, clientSize.height() - size.height(), size.width(), size.height());
}

int TApdTerminal::rowsInView() const noexcept {
    // At least one row, even in a panel lower than a cell, so the upper limit in placeAt never
    // falls below 0.
    return std::max(1, height() / cell_.height());
}

int TApdTerminal::columnsInView() const noexcept {
    return std::min(Columns, width() / cell_.width());
}

QSize TApdTerminal::sizeHint() const {
    return {DisplayColumns * cell_.width(), DisplayRows * cell_.height()};
}

void TApdTerminal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize trimmed = integralPanelSize(size(), cell_, Columns, PageHeight);
    if (trimmed != size())
        resize(trimmed);
}

// ---- The port --------------------------------------------------------------------------------

void TApdTerminal::portOpened(TApdComPort&) {
    linked_ = true;
}

void TApdTerminal::portClosed(TApdComPort&) {
    linked_ = false;
}

void TApdTerminal::portDataAvailable(TApdComPort& port, std::size_t count) {
    // Takes the bytes in pieces of at most the size of received_. An empty piece ends the loop,
    // which would otherwise spin on a count that no longer falls.
    while (count > 0) {
        const std::size_t taken = port.GetBlock(received_);
        if (taken == 0)
            break;
        screen_.feed(std::span<const std::uint8_t>(received_.data(), taken));
        // A piece may hold more than was announced. With 10 left and 12 taken, the minimum brings
        // count to 0 where a plain subtraction would wrap around.
        count -= std::min(count, taken);
    }
    scheduleRepaint();
}

// ---- Repainting ------------------------------------------------------------------------------

void TApdTerminal::scheduleRepaint() {
    if (repaintTimer_.isActive())
        return; // this frame's flush is already due
    // Before the first flush a whole frame counts as elapsed, so the first change is shown at
    // once. Later ones wait for the rest of the frame, rounded up: 5 ms after a flush, 11.67 ms
    // remain and the timer gets 12.
    const std::chrono::nanoseconds since(lastFlush_.isValid() ? lastFlush_.nsecsElapsed()
                                                              : kFrame.count());
    if (since >= kFrame)
        flushChanges();
    else
        repaintTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(kFrame - since));
}

void TApdTerminal::flushChanges() {
    repaintTimer_.stop();
    lastFlush_.start();
    const TerminalScreen::Changes changes = screen_.takeChanges();
    if (changes.scrolled > 0)
        update(); // every row moved
    else if (changes.rowsChanged())
        update(rowsRect(changes.firstRow, changes.lastRow));
    const Caret now{screen_.cursorRow(), screen_.cursorColumn()};
    // The old cell has to lose the caret and the new one gain it. Without focus no caret is drawn,
    // but caret_ still follows the cursor so that focusInEvent repaints the right cell.
    if (now != caret_) {
        if (hasFocus()) {
            update(cellRect(caret_));
            update(cellRect(now));
        }
        caret_ = now;
    }
}

QRect TApdTerminal::rowsRect(int firstRow, int lastRow) const {
    return {0, firstRow * cell_.height(), width(), (lastRow - firstRow + 1) * cell_.height()};
}

QRect TApdTerminal::cellRect(const Caret& cell) const {
    return {cell.column * cell_.width(), cell.row * cell_.height(), cell_.width(), cell_.height()};
}

void TApdTerminal::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update(cellRect(caret_));
}

void TApdTerminal::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update(cellRect(caret_));
}

// ---- Painting --------------------------------------------------------------------------------

void TApdTerminal::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, QColor(Color));
    const int lastRow = std::min(rowsInView(), PageHeight) - 1;
    // QRect::bottom is the last pixel row inside the area, so the division gives the last row
    // touched. With cells 16 high, an area from y 20 to 49 repaints rows 1 to 3.
    const int from = std::max(0, area.top() / cell_.height());
    const int to = std::min(lastRow, area.bottom() / cell_.height());
    for (int row = from; row <= to; ++row) {
        // Keeps glyphs that reach beyond their cell out of neighbouring rows, which may not be
        // repainted in this pass.
        painter.setClipRect(rowsRect(row, row));
        paintRow(painter, row);
    }
}

TApdTerminal::Look TApdTerminal::lookAt(int row, int column) const {
    if (hasFocus() && caret_.row == row && caret_.column == column)
        return Look::Caret;
    if (marked_) {
        const Place here{screen_.scrollCount() + static_cast<std::uint64_t>(row), column};
        const auto [first, last] = std::minmax(markAnchor_, markEnd_);
        if (first <= here && here <= last)
            return Look::Marked;
    }
    return Look::Plain;
}

// Splits the row into the longest stretches of one look, each from `from` up to but not including
// `to`. A caret in column 10 of an unmarked row gives 0 to 10, 10 to 11, and the rest.
void TApdTerminal::paintRow(QPainter& painter, int row) const {
    const TerminalScreen::Line& line = screen_.pageLine(row);
    const int columns = columnsInView();
    int from = 0;
    while (from < columns) {
        const Look look = lookAt(row, from);
        int to = from + 1;
        while (to < columns && lookAt(row, to) == look)
            ++to;
        paintRun(painter, line, row, from, to, look);
        from = to;
    }
}

void TApdTerminal::paintRun(QPainter& painter, const TerminalScreen::Line& line, int row, int from,
                            int to, Look look) const {
    // A plain run fills nothing, as paintEvent has already laid down the background.
    const int top = row * cell_.height();
    QRgb ink = FontColor;
    if (look == Look::Marked) {
        painter.fillRect(from * cell_.width(), top, (to - from) * cell_.width(), cell_.height(),
                         QColor(MarkColor));
        ink = MarkFontColor;
    } else if (look == Look::Caret) {
        painter.fillRect(from * cell_.width(), top, (to - from) * cell_.width(), cell_.height(),
                         QColor(CaretColor));
        ink = CaretFontColor;
    }
    painter.setPen(QColor(ink));

    // Spaces need no drawing; the rest goes in glyph runs, each glyph at its cell.
    quint32 indexes[Columns];
    int column = from;
    while (column < to) {
        while (column < to && line[static_cast<std::size_t>(column)] == TerminalScreen::Blank)
            ++column;
        if (column == to)
            break;
        const std::uint8_t first = line[static_cast<std::size_t>(column)];
        if (glyphIndexes_[first] == 0) { // not in the font: let the system find it elsewhere
            painter.drawText(QPointF(column * cell_.width(), top + ascent_),
                             QString(glyphs_[first]));
            ++column;
            continue;
        }
        const int start = column;
        int end = column; // one past the last glyph that is not a space
        // Spaces between glyphs stay in the run, those after the last glyph do not: "AB", two
        // spaces, "C", two spaces gives a run of 5. The first byte is neither blank nor missing
        // from the font, so `end` always moves past `start`.
        while (column < to && glyphIndexes_[line[static_cast<std::size_t>(column)]] != 0) {
            const std::uint8_t b = line[static_cast<std::size_t>(column)];
            indexes[column - start] = glyphIndexes_[b];
            ++column;
            if (b != TerminalScreen::Blank)
                end = column;
        }
        column = end;
        QGlyphRun run;
        run.setRawFont(rawFont_);
        // setRawData keeps pointers without copying, so both arrays must stay unchanged until the
        // run is drawn. The origins count from 0, so one table serves a run starting in any
        // column.
        run.setRawData(indexes, cellOrigins_.data(), end - start);
        painter.drawGlyphRun(QPointF(start * cell_.width(), top + ascent_), run);
    }
}

// ---- Keys ------------------------------------------------------------------------------------

bool TApdTerminal::event(QEvent* event) {
    // Keys the panel types with are its own, ahead of any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as a normal key press. The test is the
        // one keyPressEvent uses, so keys that type nothing remain available as shortcuts.
        if (typedByte(key->key(), key->modifiers(), key->text(), codePage_)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool TApdTerminal::focusNextPrevChild(bool next) {
    if (WantTabs)
        return false; // Tab and Shift+Tab reach keyPressEvent and are typed
    return QWidget::focusNextPrevChild(next);
}

void TApdTerminal::keyPressEvent(QKeyEvent* event) {
    event->accept(); // every key stays here, those without a character doing nothing
    const auto byte = typedByte(event->key(), event->modifiers(), event->text(), codePage_);
    if (!byte)
        return;
    if (linked_ && port_)
        port_->PutTypedChar(*byte); // a byte the queue cannot take is dropped, silently
    // The echo does not depend on the port: the byte appears even when it was dropped or the port
    // is closed.
    if (HalfDuplex)
        echo(*byte);
}

void TApdTerminal::echo(std::uint8_t byte) {
    screen_.feed(std::span<const std::uint8_t>(&byte, 1));
    scheduleRepaint();
}

// ---- Marking ---------------------------------------------------------------------------------

TApdTerminal::Place TApdTerminal::placeAt(const QPoint& point) const {
    // Clamping lets a drag that leaves the panel go on marking at the nearest edge cell.
    const int row = std::clamp(point.y() / cell_.height(), 0, rowsInView() - 1);
    const int column = std::clamp(point.x() / cell_.width(), 0, std::max(0, columnsInView() - 1));
    return {screen_.scrollCount() + static_cast<std::uint64_t>(row), column};
}

void TApdTerminal::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const Place place = placeAt(event->position().toPoint());
    marking_ = true;
    // A Shift press moves the end of the mark and keeps the anchor of an earlier plain press. A
    // plain press sets a new anchor but marks nothing until the mouse reaches another cell.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && anchored_) {
        setMarkEnd(place);
        marked_ = true;
        updateMarkedRows(markAnchor_, markEnd_);
        return;
    }
    // The old mark's rows are worked out before the anchor and end are overwritten, or its colours
    // would stay on the panel.
    if (marked_)
        updateMarkedRows(markAnchor_, markEnd_);
    marked_ = false;
    anchored_ = true;
    markAnchor_ = markEnd_ = place;
}

void TApdTerminal::mouseMoveEvent(QMouseEvent* event) {
    if (!marking_)
        return;
    const Place place = placeAt(event->position().toPoint());
    if (place == markEnd_)
        return;
    setMarkEnd(place);
    marked_ = true;
}

// Ends the drag but keeps the mark and its anchor, so a later Shift press can extend it.
void TApdTerminal::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        marking_ = false;
}

void TApdTerminal::setMarkEnd(const Place& end) {
    const Place old = markEnd_;
    markEnd_ = end;
    updateMarkedRows(std::min({old, end, markAnchor_}), std::max({old, end, markAnchor_}));
}

void TApdTerminal::updateMarkedRows(const Place& a, const Place& b) {
    const std::uint64_t top = screen_.scrollCount();
    const auto [first, last] = std::minmax(a.line, b.line);
    if (last < top)
        return;
    const int firstRow = static_cast<int>(std::max(first, top) - top);
    const int lastRow = static_cast<int>(std::min<std::uint64_t>(last - top, PageHeight - 1));
    update(rowsRect(firstRow, lastRow));
}

} // namespace vemra

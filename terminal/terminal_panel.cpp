#include "terminal/terminal_panel.h"

#include "terminal/terminal_font.h"
#include "terminal/terminal_keys.h"
#include "terminal/terminal_size.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace vemra {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The shortest and the longest frame while data streams: 30 and 15 frames a second. Even the
// longer is nearly as smooth a teletype as the design's 50 ms poll, and a frame costs about the
// same however little it shows, so a slow stream is painted less often.
constexpr nanoseconds kShortestFrame{33'333'333};
constexpr nanoseconds kLongestFrame{66'666'667};

// A stream's frame lasts as long as the stream takes to bring a page's worth of bytes (as many as
// the page has cells), within the bounds above: at 921.6 kbaud a frame every 1/30 s, at 115.2
// kbaud every 1/15 s.
constexpr std::int64_t kPageBytes =
    std::int64_t{TerminalScreen::PageHeight} * TerminalScreen::Columns;

// The frame for a stream that brought `bytes` in the `since` after the last frame.
nanoseconds streamFrame(nanoseconds since, std::size_t bytes) {
    if (bytes == 0)
        return kLongestFrame;
    // Over more than a second the rate is as good as nil; this also keeps the product in range.
    const nanoseconds span = std::min<nanoseconds>(since, std::chrono::seconds(1));
    return std::clamp(span * kPageBytes / static_cast<std::int64_t>(bytes), kShortestFrame,
                      kLongestFrame);
}

} // namespace

TApdTerminal::TApdTerminal(TApdComPort& port, QWidget* parent)
    : QWidget(parent)
    , port_(&port) {
    setObjectName(QStringLiteral("ApdTerminal1"));
    setFocusPolicy(Qt::StrongFocus);
    // Every pixel is painted, so Qt may scroll the picture by copying it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);

    setFont(chooseTerminalFont().font); // measured in changeEvent
    if (!cell_.isValid())               // no change event: the font was already the one
        measureFont();
    for (int row = 0; row < PageHeight; ++row)
        shown_[static_cast<std::size_t>(row)] = screen_.pageLine(row);

    repaintTimer_.setSingleShot(true);
    repaintTimer_.setTimerType(Qt::PreciseTimer);
    connect(&repaintTimer_, &QTimer::timeout, this, &TApdTerminal::frameDue);

    resize(DisplayColumns * cell_.width(), DisplayRows * cell_.height());

    port.SetReader(this);
    linked_ = port.Open();
}

TApdTerminal::~TApdTerminal() {
    if (port_ && port_->Reader() == this)
        port_->SetReader(nullptr);
}

void TApdTerminal::measureFont() {
    cell_ = terminalCellOf(font());
    ascent_ = QFontMetrics(font()).ascent();
    dropGlyphImages();
}

void TApdTerminal::setCodePage(CodePage page) {
    if (page == codePage_)
        return;
    codePage_ = page;
    dropGlyphImages();
    update();
}

// ---- Glyph images ----------------------------------------------------------------------------

void TApdTerminal::dropGlyphImages() {
    for (QImage& image : glyphImages_)
        image = QImage();
}

const QImage& TApdTerminal::glyphImage(Look look, std::uint8_t byte) {
    QImage& image = glyphImages_[static_cast<std::size_t>(look) * 256 + byte];
    if (!image.isNull())
        return image;
    QRgb paper = Color;
    QRgb ink = FontColor;
    if (look == Look::Marked) {
        paper = MarkColor;
        ink = MarkFontColor;
    } else if (look == Look::Caret) {
        paper = CaretColor;
        ink = CaretFontColor;
    }
    image = QImage(qCeil(cell_.width() * glyphRatio_), qCeil(cell_.height() * glyphRatio_),
                   QImage::Format_RGB32);
    image.setDevicePixelRatio(glyphRatio_);
    image.fill(paper);
    const QChar glyph(glyphOf(codePage_, byte));
    if (glyph != QLatin1Char(' ')) {
        QPainter painter(&image);
        painter.setPen(QColor(ink));
        drawCellGlyph(painter, QPointF(0, 0), font(), ascent_, glyph);
    }
    return image;
}

// ---- Size ------------------------------------------------------------------------------------

void TApdTerminal::placeAtBottom(const QSize& clientSize) {
    const QSize size =
        integralPanelSize({clientSize.width(), height()}, cell_, Columns, PageHeight);
    setGeometry(0, clientSize.height() - size.height(), size.width(), size.height());
}

int TApdTerminal::rowsInView() const noexcept {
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

void TApdTerminal::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    if (!cell_.isValid()) { // the constructor's own font
        measureFont();
        return;
    }
    // The same cells in view, in the new font's cell; every glyph image is made again.
    const int rows = rowsInView();
    const int columns = columnsInView();
    measureFont();
    resize(columns * cell_.width(), rows * cell_.height());
    update();
}

// ---- The port --------------------------------------------------------------------------------

void TApdTerminal::readerLinked(TApdComPort&) {
    linked_ = true;
}

void TApdTerminal::readerUnlinked(TApdComPort&) {
    linked_ = false;
}

void TApdTerminal::bytesWaiting(TApdComPort& port, std::size_t count) {
    while (count > 0) {
        const std::size_t taken = port.GetBlock(received_);
        if (taken == 0)
            break;
        screen_.feed(std::span<const std::uint8_t>(received_.data(), taken));
        gathered_ += taken;
        count -= std::min(count, taken);
    }
    scheduleRepaint(port.HeldBack());
}

// ---- Repainting ------------------------------------------------------------------------------

void TApdTerminal::scheduleRepaint(bool streaming) {
    const nanoseconds since = sinceLastFrame();
    // Bytes that gathered while the port held its reads are a stream's: their frame follows its
    // rate. A lone byte that woke the port, or a typed key, is due a short frame after the last,
    // so after a quiet spell it shows at once.
    streamed_ = streamed_ || streaming;
    const nanoseconds due = streaming ? streamFrame(since, gathered_) : kShortestFrame;
    if (since >= due) {
        flushChanges();
        return;
    }
    const milliseconds wait = std::chrono::ceil<milliseconds>(due - since);
    if (!repaintTimer_.isActive() || repaintTimer_.remainingTimeAsDuration() > wait)
        repaintTimer_.start(wait);
    // Bytes that come before the frame is due wait for it in the port, a little longer than the
    // frame's timer, which takes them in: one read for the frame.
    holdReads(repaintTimer_.remainingTimeAsDuration() + milliseconds(1));
}

nanoseconds TApdTerminal::sinceLastFrame() const {
    return lastFlush_.isValid() ? nanoseconds(lastFlush_.nsecsElapsed()) : kLongestFrame;
}

void TApdTerminal::holdReads(nanoseconds wait) {
    if (linked_ && port_)
        port_->HoldReads(wait);
}

void TApdTerminal::frameDue() {
    if (linked_ && port_)
        port_->CollectNow(); // what gathered in the port meanwhile goes into this frame
    flushChanges();
}

void TApdTerminal::flushChanges() {
    repaintTimer_.stop();
    const TerminalScreen::Changes changes = screen_.takeChanges();
    const Caret cursor{screen_.cursorRow(), screen_.cursorColumn()};
    if (!changes.any() && cursor == caret_)
        return; // no frame: nothing to show
    // Until the next frame is due nothing needs reading: a steady stream costs a read a frame.
    // After a stream's frame that is as long as its rate makes it; after a lone byte's only the
    // short frame, so that the next lone byte still wakes the port and shows at once.
    const nanoseconds next = streamed_ ? streamFrame(sinceLastFrame(), gathered_) : kShortestFrame;
    lastFlush_.start();
    gathered_ = 0;
    streamed_ = false;
    holdReads(std::chrono::ceil<milliseconds>(next));
    const int rows = std::min(rowsInView(), PageHeight);
    Caret old = caret_; // where the caret's cell is in the picture
    if (changes.scrolled > 0) {
        for (int row = 0; row < PageHeight; ++row)
            shown_[static_cast<std::size_t>(row)] = screen_.pageLine(row);
    } else if (changes.rowsChanged()) {
        for (int row = changes.firstRow; row <= changes.lastRow; ++row)
            shown_[static_cast<std::size_t>(row)] = screen_.pageLine(row);
    }
    shownScroll_ = screen_.scrollCount();
    caret_ = cursor;

    // Moving the picture costs more than it saves once no more rows stay in view than are new:
    // then the whole page is painted afresh.
    if (changes.scrolled > 0 && 2 * changes.scrolled >= rows) {
        update(rowsRect(0, rows - 1));
    } else if (changes.scrolled > 0) {
        // The rows that stay in view are moved; Qt repaints the rows this uncovers.
        scroll(0, -changes.scrolled * cell_.height(), rowsRect(0, rows - 1));
        old.row -= changes.scrolled;
    }
    if (changes.rowsChanged() && changes.firstRow < rows)
        update(rowsRect(changes.firstRow, std::min(changes.lastRow, rows - 1)));
    if (hasFocus() && (old != caret_)) {
        if (old.row >= 0)
            update(cellRect(old));
        update(cellRect(caret_));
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
    const qreal ratio = devicePixelRatioF();
    if (ratio != glyphRatio_) {
        dropGlyphImages();
        glyphRatio_ = ratio;
    }
    const QSize glyph = glyphImage(Look::Plain, TerminalScreen::Blank).size();
    const int columns = columnsInView();
    if (rowImage_.width() != columns * glyph.width() || rowImage_.height() != glyph.height() ||
        rowImage_.devicePixelRatio() != ratio) {
        rowImage_ = QImage(columns * glyph.width(), glyph.height(), QImage::Format_RGB32);
        rowImage_.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    const QRect area = event->rect();
    const int lastRow = std::min(rowsInView(), PageHeight) - 1;
    const int from = std::max(0, area.top() / cell_.height());
    const int to = std::min(lastRow, area.bottom() / cell_.height());
    const bool caretShows = hasFocus();
    for (int row = from; row <= to; ++row)
        paintRow(painter, row, caretShows);
    // A panel wider than its whole cells (never once trimmed) leaves nothing unpainted.
    const int right = columns * cell_.width();
    if (right < width())
        painter.fillRect(right, 0, width() - right, height(), QColor(Color));
}

namespace {

// Copies a cell's pixels, `width` wide and `height` high, into a row `stride` pixels wide. The
// design's 5-pixel cell is copied with a fixed size the compiler turns into two moves; a call
// to memcpy per scan line of 20 bytes would cost more than the copy.
template <int kWidth>
void copyCell(QRgb* to, std::size_t stride, const QRgb* from, int width, int height) {
    const auto bytes = static_cast<std::size_t>(kWidth > 0 ? kWidth : width) * sizeof(QRgb);
    for (int y = 0; y < height; ++y, to += stride, from += width)
        std::memcpy(to, from, kWidth > 0 ? kWidth * sizeof(QRgb) : bytes);
}

} // namespace

void TApdTerminal::paintRow(QPainter& painter, int row, bool caretShows) {
    // The row is put together from the cells' images by copying pixels, then drawn at once:
    // one draw per row rather than one per cell. Each cell stays inside its own pixels.
    const TerminalScreen::Line& line = shown_[static_cast<std::size_t>(row)];
    const int columns = columnsInView();
    const int width = rowImage_.width() / std::max(1, columns);
    const int height = rowImage_.height();
    const auto stride = static_cast<std::size_t>(rowImage_.bytesPerLine()) / sizeof(QRgb);
    auto* const pixels = reinterpret_cast<QRgb*>(rowImage_.bits());
    // Plain blank cells, most of a row, are the background already.
    std::fill_n(pixels, stride * static_cast<std::size_t>(height), Color);
    const std::uint64_t lineNumber = shownScroll_ + static_cast<std::uint64_t>(row);
    for (int column = 0; column < columns; ++column) {
        const std::uint8_t byte = line[static_cast<std::size_t>(column)];
        Look look = Look::Plain;
        if (caretShows && caret_.row == row && caret_.column == column)
            look = Look::Caret;
        else if (marking_.isMarked(lineNumber, column))
            look = Look::Marked;
        if (look == Look::Plain && byte == TerminalScreen::Blank)
            continue;
        const auto* from = reinterpret_cast<const QRgb*>(glyphImage(look, byte).constBits());
        QRgb* to = pixels + static_cast<std::size_t>(column * width);
        if (width == kDesignCellWidth)
            copyCell<kDesignCellWidth>(to, stride, from, width, height);
        else
            copyCell<0>(to, stride, from, width, height);
    }
    const QRectF target(0, row * cell_.height(), columns * cell_.width(), cell_.height());
    if (rowImage_.deviceIndependentSize() == target.size())
        painter.drawImage(target.topLeft(), rowImage_);
    else // a fractional pixel ratio: the cells' whole pixels do not tile the row exactly
        painter.drawImage(target, rowImage_, QRectF(rowImage_.rect()));
}

// ---- Keys ------------------------------------------------------------------------------------

namespace {

bool isCopyKey(const QKeyEvent& key) {
    return key.key() == Qt::Key_Insert &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

} // namespace

bool TApdTerminal::event(QEvent* event) {
    // Keys the panel types with, and its copy key, are its own, ahead of any shortcut of the
    // window.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isCopyKey(*key) || typedByte(key->key(), key->modifiers(), key->text(), codePage_)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool TApdTerminal::focusNextPrevChild(bool) {
    return false; // Tab and Shift+Tab reach keyPressEvent and are typed
}

void TApdTerminal::keyPressEvent(QKeyEvent* event) {
    event->accept(); // every key stays here, those without a character doing nothing
    if (isCopyKey(*event)) {
        copyMarkedText(QClipboard::Clipboard);
        return;
    }
    const auto byte = typedByte(event->key(), event->modifiers(), event->text(), codePage_);
    if (!byte)
        return;
    if (linked_ && port_)
        port_->PutTypedChar(*byte); // a byte the queue cannot take is dropped, silently
    echo(*byte);                    // half duplex
}

void TApdTerminal::echo(std::uint8_t byte) {
    screen_.feed(std::span<const std::uint8_t>(&byte, 1));
    ++gathered_;
    scheduleRepaint(false);
}

// ---- Marking and copying ---------------------------------------------------------------------

TerminalPlace TApdTerminal::placeAt(const QPoint& point) const {
    const int row = std::clamp(point.y() / cell_.height(), 0, rowsInView() - 1);
    const int column = std::clamp(point.x() / cell_.width(), 0, std::max(0, columnsInView() - 1));
    return {shownScroll_ + static_cast<std::uint64_t>(row), column};
}

void TApdTerminal::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    updateLines(marking_.press(placeAt(event->position().toPoint()),
                               event->modifiers().testFlag(Qt::ShiftModifier)));
}

void TApdTerminal::mouseMoveEvent(QMouseEvent* event) {
    updateLines(marking_.drag(placeAt(event->position().toPoint())));
}

void TApdTerminal::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    marking_.release();
    if (marking_.marked())
        copyMarkedText(QClipboard::Selection);
}

QString TApdTerminal::markedText() const {
    return QString::fromStdString(marking_.markedText(screen_, codePage_));
}

void TApdTerminal::copyMarkedText(QClipboard::Mode mode) const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!marking_.marked() || (mode == QClipboard::Selection && !clipboard->supportsSelection()))
        return;
    clipboard->setText(markedText(), mode);
}

void TApdTerminal::updateLines(const std::optional<TerminalMarking::Lines>& lines) {
    if (!lines || lines->last < shownScroll_)
        return;
    const std::uint64_t first = std::max(lines->first, shownScroll_) - shownScroll_;
    const std::uint64_t last = std::min<std::uint64_t>(lines->last - shownScroll_, PageHeight - 1);
    if (first <= last)
        update(rowsRect(static_cast<int>(first), static_cast<int>(last)));
}

} // namespace vemra

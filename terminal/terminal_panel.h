#pragma once
// TApdTerminal: the terminal panel ApdTerminal1. A borderless, self-drawn grid of character
// cells that shows what arrives on the serial port as a plain teletype would, and sends what is
// typed into it to the same port, showing it as well (half duplex).
//
// How it works
// - The content is a TerminalScreen held by value; the panel only feeds it and paints it. It is
//   blank when made and never cleared, not even when the port closes and opens again.
// - Link: the panel registers itself with the port as its reader when made and withdraws in
//   its destructor; it counts as linked exactly while the port is open (readerLinked /
//   readerUnlinked). When told that bytes wait, it takes them with GetBlock into a fixed buffer and
//   feeds them to the screen: the receive path allocates nothing.
// - Repainting: after a batch (or a typed byte) the screen's changes are flushed into the
//   picture, at most once per batch. A frame costs about the same however little it shows, so
//   how often one comes follows the stream:
//   - A lone byte that woke the port, or a typed key, shows at once when the last frame is at
//     least a short frame (1/30 s) ago, else at the end of that short frame. So a key's echo,
//     or a reply's first byte after a quiet spell, shows at once.
//   - Bytes that gathered while the port held its reads (TApdComPort::HeldBack) are a stream's.
//     Its frame lasts as long as the stream takes to bring a page's worth of bytes (as many as
//     the page has cells), but no less than 1/30 s and no more than 1/15 s: a fast stream is
//     painted 30 times a second, one of 115.2 kbaud 15 times, still as smooth a teletype as
//     the design's 50 ms poll.
//   A frame costs what changed: when the page moved by fewer rows than stay in view, the
//   picture is moved with QWidget::scroll (Qt and the X server copy the pixels) and only the new
//   rows are painted, else the whole page is painted afresh; then the changed rows and the
//   caret's old and new cells. A flush that would change nothing is no frame.
// - Reading at the frame's pace: after a frame the panel asks the port to hold its reads until
//   the next could be due (HoldReads; the port grants it in full only while the stream is slow
//   enough and nothing keeps the batches' times): after a stream's frame as long as the
//   stream's rate makes the next, after a lone byte's only the short frame, so that the next
//   lone byte still wakes the port. A frame from the timer first takes in what gathered
//   (CollectNow). So a steady stream costs about one read and one repaint a frame rather than a
//   read every few bytes.
// - What is painted is the page as it stood at the last flush (a copy of its 25 lines and its
//   scroll count), so a repaint that comes later, or a picture taken meanwhile, never mixes
//   that state with bytes that came in since.
// - Cells are drawn from pre-rendered images, one per byte value and look (plain, marked,
//   under the caret) of the code page in use, each made on first use and kept until the font,
//   the code page or the screen's pixel ratio changes. A glyph is rendered into its image with
//   drawText, which finds a glyph the font lacks in another font rather than drawing an empty
//   box, and is clipped to its cell, so a cell looks the same whichever rows a repaint covers.
// - Size: the cell is measured from the font obtained (terminal_font.h). The panel starts at
//   DisplayColumns x DisplayRows cells; every size it is given is cut to at most Columns x
//   PageHeight cells and trimmed to whole cells (terminal_size.h). placeAtBottom() does the
//   window's bottom alignment: full client width along the bottom edge, keeping the height,
//   then the trimming, so a wide window shows its own colour right of the panel.
// - Bytes are drawn as the glyphs of the code page in use (base/code_page.h: 1251 unless set
//   otherwise; control bytes as ☺ ♪ ◘ and so on in every set; a byte the set leaves undefined,
//   the no-break space and the soft hyphen as visible stand-ins), in silver on black.
// - Keys: see typedByte() in terminal_keys.h for which key gives which byte. The byte goes
//   straight to the port's transmit queue (PutTypedChar: no opening on demand, dropped silently
//   when unlinked or refused) and is then shown like a received byte; keys and glyphs use the
//   same code page, so a typed Ж goes out as 0xC6 and shows as Ж. Tab, Shift+Tab, the arrows,
//   Enter and Escape stay in the panel; the arrows and the other keys without a character do
//   nothing. A solid block caret, one cell big, marks the cursor while the panel has the focus.
// - Marking: the panel feeds the cells under the pointer to a TerminalMarking
//   (terminal_marking.h) and paints what it marks. Releasing the left button with a block
//   marked puts the block's text in the X primary selection; Ctrl+Insert copies it to the
//   clipboard and sends nothing (Insert types no byte). Ctrl+C is typed as byte 3 as ever.
//
// Fixed settings, as designed: 25 rows and 75 columns in view, a buffer of 200 lines of 80
// cells, a 25-line page, no scroll bars and no scrollback, half duplex, Tab kept as a typed
// byte, silver on black, no capture file, nothing blinks.

#include "base/code_page.h"
#include "serial/comm_port.h"
#include "terminal/terminal_marking.h"
#include "terminal/terminal_screen.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>

class QPainter;

namespace vemra {

class TApdTerminal : public QWidget, public PortReader {
    Q_OBJECT

public:
    // The panel's settings as designed (the others are fixed; see above).
    static constexpr int DisplayRows = 25;
    static constexpr int DisplayColumns = 75;
    static constexpr int Rows = TerminalScreen::Rows;
    static constexpr int Columns = TerminalScreen::Columns;
    static constexpr int PageHeight = TerminalScreen::PageHeight;
    static constexpr QRgb Color = qRgb(0, 0, 0);           // background
    static constexpr QRgb FontColor = qRgb(192, 192, 192); // silver

    // Colours of a marked cell, and of the cell under the caret.
    static constexpr QRgb MarkColor = qRgb(0, 0, 128);
    static constexpr QRgb MarkFontColor = qRgb(255, 255, 255);
    static constexpr QRgb CaretColor = FontColor;
    static constexpr QRgb CaretFontColor = Color;

    // Registers with `port` as its reader; `port` must outlive the panel's use of it (the
    // panel stops using it if it is destroyed first).
    TApdTerminal(TApdComPort& port, QWidget* parent = nullptr);
    ~TApdTerminal() override;
    TApdTerminal(const TApdTerminal&) = delete;
    TApdTerminal& operator=(const TApdTerminal&) = delete;

    // The window calls this on every resize of its client area: full client width along the
    // bottom edge, keeping the height, then cut and trimmed to whole cells.
    void placeAtBottom(const QSize& clientSize);

    QSize cellSize() const noexcept { return cell_; }
    int rowsInView() const noexcept;
    int columnsInView() const noexcept;
    bool linked() const noexcept { return linked_; }
    const TerminalScreen& screen() const noexcept { return screen_; }
    const TerminalMarking& marking() const noexcept { return marking_; }
    // The marked block as text (see terminal_marking.h), in the code page in use.
    QString markedText() const;

    // The character set bytes are shown in and keys are typed in (base/code_page.h).
    CodePage codePage() const noexcept { return codePage_; }
    void setCodePage(CodePage page);

    QSize sizeHint() const override;

protected:
    // What the port tells the panel.
    void readerLinked(TApdComPort& port) override;
    void readerUnlinked(TApdComPort& port) override;
    void bytesWaiting(TApdComPort& port, std::size_t count) override;

    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Caret {
        int row = 0;
        int column = 0;
        bool operator==(const Caret&) const = default;
    };
    enum class Look : std::uint8_t { Plain, Marked, Caret };
    static constexpr int kLooks = 3;

    void measureFont();
    void dropGlyphImages();
    const QImage& glyphImage(Look look, std::uint8_t byte);
    void echo(std::uint8_t byte);
    void scheduleRepaint(bool streaming);
    std::chrono::nanoseconds sinceLastFrame() const;
    void holdReads(std::chrono::nanoseconds wait);
    void frameDue();
    void flushChanges();
    QRect rowsRect(int firstRow, int lastRow) const;
    QRect cellRect(const Caret& cell) const;
    TerminalPlace placeAt(const QPoint& point) const;
    void updateLines(const std::optional<TerminalMarking::Lines>& lines);
    void paintRow(QPainter& painter, int row, bool caretShows);
    void copyMarkedText(QClipboard::Mode mode) const;

    QPointer<TApdComPort> port_;
    bool linked_ = false;
    TerminalScreen screen_;
    std::array<std::uint8_t, TApdComPort::InSize> received_{};

    CodePage codePage_ = kDefaultCodePage;
    QSize cell_;
    int ascent_ = 0;
    // Cell images by look and byte; null until first drawn. `glyphRatio_` is the device pixel
    // ratio they were made for.
    std::array<QImage, kLooks * 256> glyphImages_;
    qreal glyphRatio_ = 0;
    QImage rowImage_; // where a row is put together

    QTimer repaintTimer_;
    QElapsedTimer lastFlush_;
    std::size_t gathered_ = 0; // bytes shown since the last flush
    bool streamed_ = false;    // of which some gathered while the port held its reads
    // The page as it stood at the last flush: what is painted.
    std::array<TerminalScreen::Line, PageHeight> shown_{};
    std::uint64_t shownScroll_ = 0;
    Caret caret_; // the cursor at the last flush

    TerminalMarking marking_;
};

} // namespace vemra

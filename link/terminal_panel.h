#pragma once
// TApdTerminal: the terminal panel ApdTerminal1. A borderless, self-drawn grid of character
// cells that shows what arrives on the serial port as a plain teletype would, and sends what is
// typed into it to the same port, showing it as well (half duplex).
//
// How it works
// - The content is a TerminalScreen held by value; the panel only feeds it and paints it. It is
//   blank when made and never cleared, not even when the port closes and opens again.
// - Link: the panel registers itself with the port as its listener when made and withdraws in
//   its destructor; it counts as linked exactly while the port is open (portOpened /
//   portClosed). When told that bytes wait, it takes them with GetBlock into a fixed buffer and
//   feeds them to the screen: the receive path allocates nothing.
// - Repainting: after a batch (or a typed byte) the screen's changes are turned into update()
//   calls for the changed rows, or the whole page when it scrolled. Such a flush happens at once
//   unless one happened less than a frame (1/60 s) ago; then one single-shot timer does it at the
//   end of the frame. So the panel repaints at most once per batch and about 60 times a second.
//   Painting draws only the dirty rows: per row, one fill and one glyph run per stretch of
//   cells of one look, each glyph placed at its cell's exact position (the glyph indexes of all
//   256 byte values are looked up once), so the grid never drifts and nothing is shaped.
// - Size: the cell is measured from the font obtained (terminal_font.h). The panel starts at
//   DisplayColumns x DisplayRows cells; every size it is given is cut to at most Columns x
//   PageHeight cells and trimmed to whole cells (terminal_size.h). placeAtBottom() does the
//   window's bottom alignment: full client width along the bottom edge, keeping the height,
//   then the trimming, so a wide window shows its own colour right of the panel.
// - Bytes are drawn as the glyphs of the code page in use (base/code_page.h: 1251 unless set
//   otherwise; control bytes as ☺ ♪ ◘ and so on in every set), in silver on black. A glyph the
//   font lacks is drawn on its own with drawText, which lets the system find it in another
//   font, never as an empty box. Each row is clipped to itself, so a glyph reaching past its
//   cell looks the same whichever rows a repaint covers.
// - Keys: see typedByte() in terminal_keys.h for which key gives which byte. The byte goes
//   straight to the port's transmit queue (PutTypedChar: no opening on demand, dropped silently
//   when unlinked or refused) and is then shown like a received byte; keys and glyphs use the
//   same code page, so a typed Ж goes out as 0xC6 and shows as Ж. Tab, Shift+Tab, the arrows,
//   Enter and Escape stay in the panel; the arrows and the other keys without a character do
//   nothing. A solid block caret, one cell big, marks the cursor while the panel has the focus.
// - Marking: pressing the left button anchors a block at the cell under the pointer, dragging
//   marks the stream of cells from the anchor to the cell under the pointer, releasing ends it;
//   Shift+click extends the block to the clicked cell. A plain click without a drag leaves
//   nothing marked. The block is kept in scrolled-line numbers, so it moves with the text.
//   Nothing copies it.

#include "base/code_page.h"
#include "link/comm_port.h"
#include "link/terminal_screen.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRawFont>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <string_view>

class QPainter;

namespace vemra {

class TApdTerminal : public QWidget, public PortListener {
    Q_OBJECT

public:
    // The panel's settings as designed (or the component's defaults where the design keeps them).
    static constexpr int DisplayRows = 25;
    static constexpr int DisplayColumns = 75;
    static constexpr int Rows = TerminalScreen::Rows;
    static constexpr int Columns = TerminalScreen::Columns;
    static constexpr int PageHeight = TerminalScreen::PageHeight;
    static constexpr bool HalfDuplex = true;
    static constexpr bool WantTabs = true;
    static constexpr bool Scrollback = false;
    static constexpr bool ScrollBars = false;
    static constexpr QRgb Color = qRgb(0, 0, 0);               // background
    static constexpr QRgb FontColor = qRgb(192, 192, 192);     // silver
    static constexpr int BlinkTime = 550;                      // ms; nothing ever blinks
    static constexpr std::string_view CaptureFile = "APD.CAP"; // never written
    static constexpr bool Capture = false;

    // Colours of a marked cell, and of the cell under the caret.
    static constexpr QRgb MarkColor = qRgb(0, 0, 128);
    static constexpr QRgb MarkFontColor = qRgb(255, 255, 255);
    static constexpr QRgb CaretColor = FontColor;
    static constexpr QRgb CaretFontColor = Color;

    // Registers with `port` as its listener; `port` must outlive the panel's use of it (the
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

    // The character set bytes are shown in and keys are typed in (base/code_page.h).
    CodePage codePage() const noexcept { return codePage_; }
    void setCodePage(CodePage page);

    QSize sizeHint() const override;

protected:
    // What the port tells the panel.
    void portOpened(TApdComPort& port) override;
    void portClosed(TApdComPort& port) override;
    void portDataAvailable(TApdComPort& port, std::size_t count) override;

    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A cell in scrolled-line numbers: page row r is line screen_.scrollCount() + r.
    struct Place {
        std::uint64_t line = 0;
        int column = 0;
        auto operator<=>(const Place&) const = default;
    };
    struct Caret {
        int row = 0;
        int column = 0;
        bool operator==(const Caret&) const = default;
    };
    enum class Look : std::uint8_t { Plain, Marked, Caret };

    void lookUpGlyphs();
    void echo(std::uint8_t byte);
    void scheduleRepaint();
    void flushChanges();
    QRect rowsRect(int firstRow, int lastRow) const;
    QRect cellRect(const Caret& cell) const;
    Place placeAt(const QPoint& point) const;
    void setMarkEnd(const Place& end);
    void updateMarkedRows(const Place& a, const Place& b);
    Look lookAt(int row, int column) const;
    void paintRow(QPainter& painter, int row) const;
    void paintRun(QPainter& painter, const TerminalScreen::Line& line, int row, int from, int to,
                  Look look) const;

    QPointer<TApdComPort> port_;
    bool linked_ = false;
    TerminalScreen screen_;
    std::array<std::uint8_t, TApdComPort::InSize> received_{};

    CodePage codePage_ = kDefaultCodePage;
    QSize cell_;
    int ascent_ = 0;
    QRawFont rawFont_;
    std::array<QChar, 256> glyphs_{};
    std::array<quint32, 256> glyphIndexes_{}; // 0: not in the font
    std::array<QPointF, Columns> cellOrigins_{};

    QTimer repaintTimer_;
    QElapsedTimer lastFlush_;
    Caret caret_; // where the caret is drawn: the cursor at the last flush

    Place markAnchor_;
    Place markEnd_;
    bool anchored_ = false; // a block has been started
    bool marked_ = false;   // a block is shown
    bool marking_ = false;  // the left button is down
};

} // namespace vemra

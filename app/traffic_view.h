#pragma once
// The traffic view (--traffic, or the live view's button): a window of its own beside the main
// window, showing what TrafficRows keeps of the run. The widgets only wire and paint:
// - a frame takes in what came and paints the rows in view, the first at once after a quiet
//   spell and then at most every kFramePause while events come; nothing runs while nothing
//   happens;
// - following, the last row is in view; paused (the box, or scrolling back), the rows in view
//   stay while new ones come in, and the line above says how many came meanwhile;
// - Ctrl+H shows the bytes in hex; Ctrl+F finds text or hex bytes; a click, Shift+click or a drag
// marks rows, Ctrl+C copies
//   them, Ctrl+A marks all; Save writes every row held to a file; all of it as shown, text or
//   hex;
// - closing it stops its listening (a closed view costs the run nothing); opened again it says
//   that what came meanwhile is not there. The main window's close ends the program as ever.
// Its own texts are in the window's language (Russian as the source, English translated).

#include "app/traffic_rows.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QTimer>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vemra {

class Session;

// The rows, painted a line each (in hex a line per 16 bytes).
class TrafficList : public QAbstractScrollArea {
public:
    TrafficList(TrafficRows& rows, QWidget* parent = nullptr);

    // The colours of what went out, and of a good and of a bad or silent reply.
    static const QColor kSent;
    static const QColor kGood;
    static const QColor kBad;

    void setHex(bool hex);
    bool hex() const noexcept { return hex_; }
    void setFollowing(bool following);
    bool following() const noexcept { return following_; }
    // Told when scrolling back stops following.
    void setFollowHandler(std::function<void(bool)> handler) { onFollow_ = std::move(handler); }

    // After a frame took rows in: the scroll bar, and the last rows when following.
    void refresh();

    // The marked rows, first and last, while any are.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> marked() const;
    void mark(std::uint64_t from, std::uint64_t to);
    void markAll();
    // The marked rows as shown, to the clipboard (and the X primary selection).
    void copy() const;
    // Marks `number` and scrolls it into view (following stops).
    void showRow(std::uint64_t number);
    // The first row in view.
    std::uint64_t topRow() const noexcept { return top_; }
    // Rows (and their lines) in view, for the tests.
    int linesInView() const;

    const QFont& rowFont() const noexcept { return font_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::size_t linesOf(std::uint64_t number) const;
    // Moves the top by `lines` display lines (back when negative), within the rows held.
    void scrollLines(int lines);
    // The top that shows the last rows.
    std::pair<std::uint64_t, std::size_t> bottomTop() const;
    void syncScrollBar();
    void syncHorizontal();
    // `text` at `at` (its baseline), a character to a column.
    void drawColumns(QPainter& painter, const QPointF& at, QStringView text);
    std::optional<std::uint64_t> rowAt(int y) const;
    void stopFollowing();

    TrafficRows& rows_;
    QFont font_;
    QRawFont rawFont_;
    QList<quint32> glyphs_; // of the last run drawn, kept for their room
    QList<QPointF> positions_;
    int lineHeight_ = 14;
    int charWidth_ = 7;
    int ascent_ = 11;
    int widest_ = 0; // characters of the widest line painted so far
    bool hex_ = false;
    bool following_ = true;
    std::uint64_t top_ = 0;   // the row at the top
    std::size_t topLine_ = 0; // its first line in view
    std::optional<std::uint64_t> anchor_;
    std::uint64_t cursor_ = 0;
    bool syncing_ = false;
    std::function<void(bool)> onFollow_;
};

class TrafficView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFramePause{50};

    // Listens to `session` from now on; `session` must outlive the view.
    explicit TrafficView(Session& session, QWidget* parent = nullptr);
    ~TrafficView() override;
    Q_DISABLE_COPY_MOVE(TrafficView)

    // Places the view beside `main` (right, left, below, above: the first side with room that
    // `other`, another open window, does not take).
    void placeBeside(const QWidget& main, const QWidget* other = nullptr);
    // Shows it (listening again if it was closed) and raises it.
    void open();

    // Writes every row held, as shown, to `path`; false and `error` when it cannot.
    bool saveTo(const QString& path, QString* error = nullptr) const;
    // Finds the search bar's text from the marked row on; false when it is not there.
    bool findNext(bool forward = true);

    // For the tests.
    TrafficRows& rows() noexcept { return rows_; }
    const TrafficRows& rows() const noexcept { return rows_; }
    TrafficList* list() const noexcept { return list_; }
    QCheckBox* followBox() const noexcept { return follow_; }
    QCheckBox* hexBox() const noexcept { return hex_; }
    QLineEdit* findText() const noexcept { return findText_; }
    QCheckBox* findHexBox() const noexcept { return findHex_; }
    QWidget* findBar() const noexcept { return findBar_; }
    QString statusText() const;
    QString findResult() const;
    int frames() const noexcept { return frames_; }
    bool listening() const noexcept { return listening_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void plan();
    void frame();
    void listen();
    void openFindBar();
    void save();
    void followChanged(bool following);

    Session& session_;
    TrafficRows rows_;
    TrafficList* list_ = nullptr;
    QCheckBox* follow_ = nullptr;
    QCheckBox* hex_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* findBar_ = nullptr;
    QLineEdit* findText_ = nullptr;
    QCheckBox* findHex_ = nullptr;
    QLabel* findResult_ = nullptr;
    QTimer timer_;
    QElapsedTimer sinceFrame_;
    bool listening_ = false;
    WallTime closedAt_{};
    std::uint64_t pausedAt_ = 0; // rows so far when following stopped
    int frames_ = 0;
};

} // namespace vemra

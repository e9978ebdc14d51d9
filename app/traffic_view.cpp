/*
 * Paints a live, scrolling list of what passed over the session's line, with search, copying and
 * saving. The session's events reach rows_, whose change handler calls plan(); that starts a
 * one-shot timer, and frame() then takes the rows in and refreshes list and status, so a burst of
 * events shares one repaint. The list addresses rows by their lasting numbers: top_ and topLine_
 * name the row and the line within it drawn first, and refresh() has to follow when rows come or
 * go, to bring them back into the held range. Whether the newest rows are followed is held twice,
 * in the list and in the check box, and followChanged() keeps the two equal.
 */
#include "app/traffic_view.h"

#include "app/error_box.h"
#include "app/window_place.h"
#include "exercise/session.h"
#include "terminal/terminal_font.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace vemra {

namespace {

constexpr int kMargin = 3;      // pixels left of the first column
constexpr int kTextColumn = 15; // characters: "08:53:02.061 > " before the text
constexpr int kReplyGap = 2;    // characters between a row's text and its reply
// A hex line: "00000000  ", 16 bytes of "XX " (a blank more after the 8th), a blank, and 16
// characters.
constexpr int kHexLineColumns = 10 + 16 * 3 + 1 + 1 + 16;
constexpr int kWheelLines = 3; // lines a wheel's notch scrolls
constexpr int kRowFontPixels = 12;

const QColor kTimeColour(106, 115, 125);
const QColor kSentColour(0, 70, 160);
const QColor kFailureColour(192, 57, 43);
const QColor kNoteColour(90, 90, 90);
const QColor kOwnColour(176, 96, 0);
const QColor kGoodColour(46, 125, 50);
const QColor kBadColour(192, 57, 43);

// The rows' font: DejaVu Sans Mono as the panel's, at a size to read; the system's fixed font
// where that family is not there.
QFont rowFontChosen() {
    QFont font(QString::fromLatin1(kTerminalFontFamily));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(kRowFontPixels);
    // Qt substitutes another face without a word when a family is missing; QFontInfo tells which
    // one was really matched. The pitch matters as much as the name, since the painting gives
    // every character a column of the same width.
    const QFontInfo info(font);
    if (info.family() == font.family() && info.fixedPitch())
        return font;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(kRowFontPixels);
    return fixed;
}

// Received text is plain black, which relies on the white background the list's constructor sets.
// Of the event rows, those with the failure mark stand out in red.
QColor colourOf(const TrafficRow& row) {
    switch (row.kind) {
    case TrafficKind::Command:
    case TrafficKind::Typed:
        return kSentColour;
    case TrafficKind::Received:
        return Qt::black;
    case TrafficKind::Event:
        return row.mark == logformat::kFailure ? kFailureColour : kNoteColour;
    // The view's own two kinds share the colour after the switch. There is no default case, so a
    // compiler that checks enum switches can point out a kind added later.
    case TrafficKind::Dropped:
    case TrafficKind::Unheard:
        break;
    }
    return kOwnColour;
}

// Silence is tested first: a silent reply is not good, whatever its outcome field holds.
bool isGood(const TrafficReply& reply) {
    return !reply.silent && reply.outcome == ReplyOutcome::Good;
}

} // namespace

// Copies of the constants above. Objects in one source file are initialised in the order they are
// defined, so these must stay below them.
const QColor TrafficList::kSent = kSentColour;
const QColor TrafficList::kGood = kGoodColour;
const QColor TrafficList::kBad = kBadColour;

TrafficList::TrafficList(TrafficRows& rows, QWidget* parent)
    : QAbstractScrollArea(parent)
    , rows_(rows)
    , font_(rowFontChosen()) {
    const QFontMetrics metrics(font_);
    rawFont_ = QRawFont::fromFont(font_);
    // At least 1, here and for the width, because both are divisors when pixels are turned into
    // lines and columns.
    lineHeight_ = std::max(1, metrics.height());
    // The width of one digit stands for every column, which holds for a fixed-pitch font.
    charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    ascent_ = metrics.ascent();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    QPalette colours = viewport()->palette();
    colours.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(colours);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
}

// The row must be held. Outside the hex mode a row is one line, however long its text.
std::size_t TrafficList::linesOf(std::uint64_t number) const {
    return hex_ ? TrafficRows::hexLineCount(rows_.row(number)) : 1;
}

// Counts whole lines: 310 pixels at 15 a line give 20. Never 0, so that paging moves and
// bottomTop() has room to fill.
int TrafficList::linesInView() const {
    return std::max(1, viewport()->height() / lineHeight_);
}

std::pair<std::uint64_t, std::size_t> TrafficList::bottomTop() const {
    if (rows_.empty())
        return {rows_.first(), 0};
    std::size_t room = static_cast<std::size_t>(linesInView());
    for (std::uint64_t number = rows_.end() - 1;; --number) {
        const std::size_t lines = linesOf(number);
        if (lines >= room)
            return {number, lines - room};
        room -= lines;
        if (number == rows_.first())
            return {number, 0};
    }
}

void TrafficList::setHex(bool hex) {
    hex_ = hex;
    // A line index within a row means nothing in the other mode, so the row at the top stays and
    // is shown from its first line.
    topLine_ = 0;
    widest_ = 0; // as wide as what the new mode shows
    syncHorizontal();
    refresh();
}

// Does not call the follow handler; a caller that changes the state from within the list has to
// tell the view itself, as the End key does.
void TrafficList::setFollowing(bool following) {
    following_ = following;
    refresh();
}

void TrafficList::stopFollowing() {
    if (!following_)
        return;
    // Cleared before the handler runs: followChanged() then finds the list already in the wanted
    // state and does not call back into setFollowing().
    following_ = false;
    if (onFollow_)
        onFollow_(false);
}

// When paused, a top row that is still held stays where it is, since numbers do not shift as new
// rows come. If it has gone, the view moves to the oldest row left; when following, it moves to
// the bottom.
void TrafficList::refresh() {
    if (!following_ && (top_ < rows_.first() || rows_.empty())) {
        top_ = rows_.first(); // the rows in view went, the oldest first
        topLine_ = 0;
    } else if (following_ || top_ >= rows_.end()) {
        std::tie(top_, topLine_) = bottomTop();
    }
    // Keeps the line inside the top row. linesOf() has to give at least 1 here, as the subtraction
    // is unsigned.
    if (!rows_.empty())
        topLine_ = std::min(topLine_, linesOf(top_) - 1);
    syncScrollBar();
    viewport()->update();
}

void TrafficList::syncScrollBar() {
    // Setting the range or value can call scrollContentsBy(). Without this flag that would be
    // taken for the user's scrolling: topLine_ would be lost and following might stop.
    syncing_ = true;
    QScrollBar* bar = verticalScrollBar();
    // The bar counts rows, not lines, from the oldest one held. With rows 500 to 899 held and the
    // bottom view starting at 880, it runs from 0 to 380.
    bar->setRange(0, static_cast<int>(bottomTop().first - rows_.first()));
    bar->setPageStep(linesInView());
    bar->setValue(static_cast<int>(top_ - rows_.first()));
    syncing_ = false;
}

void TrafficList::scrollContentsBy(int dx, int) {
    // A sideways move needs a repaint and nothing more, since the painting reads the horizontal
    // bar itself.
    if (dx != 0) {
        viewport()->update();
        return;
    }
    if (syncing_)
        return;
    const QScrollBar* bar = verticalScrollBar();
    top_ = rows_.first() + static_cast<std::uint64_t>(bar->value());
    topLine_ = 0;
    // Leaving the bottom pauses the list. Dragging back to the bottom does not resume following.
    if (bar->value() < bar->maximum())
        stopFollowing();
    viewport()->update();
}

// Moves by lines, stepping over row borders, so a row of many hex lines scrolls smoothly. Negative
// is up, and asking to go up pauses the list even when it is already at the top.
void TrafficList::scrollLines(int lines) {
    if (rows_.empty())
        return;
    if (lines < 0)
        stopFollowing();
    for (; lines > 0; --lines) {
        if (topLine_ + 1 < linesOf(top_))
            ++topLine_;
        else if (top_ + 1 < rows_.end())
            top_ += 1, topLine_ = 0;
        else
            break;
    }
    for (; lines < 0; ++lines) {
        if (topLine_ > 0)
            --topLine_;
        else if (top_ > rows_.first())
            top_ -= 1, topLine_ = linesOf(top_) - 1;
        else
            break;
    }
    // Never past the view of the last rows.
    const auto last = bottomTop();
    // Pairs compare by row first and by line second, which is the order of the lines on screen.
    if (std::pair(top_, topLine_) > last)
        std::tie(top_, topLine_) = last;
    syncScrollBar();
    viewport()->update();
}

void TrafficList::resizeEvent(QResizeEvent* event) {
    // The width decides how far the horizontal bar reaches and the height which row starts the
    // bottom view, so both are worked out anew.
    QAbstractScrollArea::resizeEvent(event);
    syncHorizontal();
    refresh();
}

std::optional<std::uint64_t> TrafficList::rowAt(int y) const {
    // A top row that has gone since the last refresh cannot be looked up: row() subtracts first()
    // from the number, and the difference would wrap.
    if (rows_.empty() || top_ < rows_.first())
        return std::nullopt;
    int line = std::max(0, y) / lineHeight_ + static_cast<int>(topLine_);
    for (std::uint64_t number = top_; number < rows_.end(); ++number) {
        const int lines = static_cast<int>(linesOf(number));
        if (line < lines)
            return number;
        line -= lines;
    }
    return rows_.end() - 1;
}

// The marked rows in ascending order, cut to those still held. Anchor 120 and cursor 90 with rows
// held from 100 give 100 to 120; when none of them is held any longer, nothing is marked. The
// stored numbers are left alone.
std::optional<std::pair<std::uint64_t, std::uint64_t>> TrafficList::marked() const {
    if (!anchor_)
        return std::nullopt;
    const std::uint64_t from = std::max(std::min(*anchor_, cursor_), rows_.first());
    const std::uint64_t to = std::max(*anchor_, cursor_);
    if (rows_.empty() || to < rows_.first() || from >= rows_.end())
        return std::nullopt;
    return std::pair(from, std::min(to, rows_.end() - 1));
}

void TrafficList::mark(std::uint64_t from, std::uint64_t to) {
    anchor_ = from;
    cursor_ = to;
    viewport()->update();
}

void TrafficList::markAll() {
    // Covers the rows held at this moment; rows that come later are not marked.
    if (!rows_.empty())
        mark(rows_.first(), rows_.end() - 1);
}

void TrafficList::copy() const {
    // marked() has already cut the range to held rows, which shownText() requires.
    const auto rows = marked();
    if (!rows)
        return;
    const QString text = QString::fromStdString(rows_.shownText(rows->first, rows->second, hex_));
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Where the platform has a separate selection clipboard, as X11 does, the middle mouse button
    // pastes the rows too.
    clipboard->setText(text);
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}

void TrafficList::showRow(std::uint64_t number) {
    mark(number, number);
    // Otherwise the next refresh would jump back to the newest rows and away from this one.
    stopFollowing();
    const std::uint64_t last = top_ + static_cast<std::uint64_t>(linesInView());
    if (number < top_ || number >= last) {
        top_ = number;
        topLine_ = 0;
        // A row near the end cannot be the top one without leaving blank space below, so the view
        // stops at the bottom position.
        const auto bottom = bottomTop();
        if (std::pair(top_, topLine_) > bottom)
            std::tie(top_, topLine_) = bottom;
    }
    syncScrollBar();
    viewport()->update();
}

void TrafficList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const auto number = rowAt(event->position().toPoint().y());
    if (!number)
        return;
    // Shift moves the cursor end and keeps the anchor, so the marked range grows or shrinks. With
    // no anchor yet, Shift makes no difference.
    if (event->modifiers() & Qt::ShiftModifier && anchor_)
        cursor_ = *number;
    else
        anchor_ = cursor_ = *number;
    viewport()->update();
}

void TrafficList::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !anchor_)
        return;
    const int y = event->position().toPoint().y();
    // Dragging past an edge scrolls a line for each move event; the row then found at that edge
    // becomes the cursor, so the mark grows with the scrolling.
    if (y < 0)
        scrollLines(-1);
    else if (y >= viewport()->height())
        scrollLines(1);
    if (const auto number = rowAt(std::min(y, viewport()->height() - 1)))
        cursor_ = *number;
    viewport()->update();
}

void TrafficList::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        markAll();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        scrollLines(-1);
        return;
    case Qt::Key_Down:
        scrollLines(1);
        return;
    case Qt::Key_PageUp:
        scrollLines(-linesInView());
        return;
    case Qt::Key_PageDown:
        scrollLines(linesInView());
        return;
    case Qt::Key_Home:
        // Has to come before refresh(), which would return to the bottom while the list still
        // follows.
        stopFollowing();
        top_ = rows_.first();
        topLine_ = 0;
        refresh();
        return;
    case Qt::Key_End:
        setFollowing(true);
        // The check box learns of the change through this call alone.
        if (onFollow_)
            onFollow_(true);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TrafficList::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for a usual wheel notch, positive when turned away from the user: 120 becomes
    // one notch and scrollLines(-3), towards older rows.
    const int notches = event->angleDelta().y() / 120;
    if (notches != 0)
        scrollLines(-notches * kWheelLines);
    event->accept();
}

void TrafficList::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyRows = menu.addAction(TrafficView::tr("Копировать"));
    // Shown beside the entry; while no menu is open, keyPressEvent() handles these keys.
    copyRows->setShortcut(QKeySequence::Copy);
    copyRows->setEnabled(marked().has_value());
    QAction* all = menu.addAction(TrafficView::tr("Отметить все"));
    all->setShortcut(QKeySequence::SelectAll);
    // Null when the menu is dismissed, which matches neither entry.
    const QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copyRows)
        copy();
    else if (chosen == all)
        markAll();
}

void TrafficList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font_);
    const int width = viewport()->width();
    const int height = viewport()->height();
    // Only what the width shows is laid out: a row may be thousands of characters long.
    const int firstColumn = horizontalScrollBar()->value() / charWidth_;
    // One column more than fit whole, so that a partly visible last one is drawn: 700 pixels at 7
    // a column give 697 / 7 = 99, and 1 more.
    const int columns = (width - kMargin) / charWidth_ + 1;
    const auto marked = this->marked();
    int widest = widest_;
    // Draws the part of the text inside the visible columns and returns the column after its end,
    // drawn or not. With firstColumn 20, a text at column 15 loses its first 5 characters and
    // starts at the left margin. The full length still counts towards `widest`, so the scroll bar
    // can reach what was cut.
    const auto drawAt = [&](int column, int y, const QString& text, const QColor& colour) {
        const int end = column + static_cast<int>(text.size());
        widest = std::max(widest, end);
        const int from = std::max(column, firstColumn);
        if (from < end && from < firstColumn + columns) {
            painter.setPen(colour);
            drawColumns(painter, QPointF(kMargin + (from - firstColumn) * charWidth_, y + ascent_),
                        QStringView(text).mid(from - column, firstColumn + columns - from));
        }
        return end;
    };
    int y = 0;
    std::size_t line = topLine_;
    for (std::uint64_t number = top_; number < rows_.end() && y < height; ++number, line = 0) {
        // Rows may have gone since the last refresh; they are passed over and take up no height.
        if (number < rows_.first())
            continue;
        const TrafficRow& row = rows_.row(number);
        const bool selected = marked && number >= marked->first && number <= marked->second;
        const TrafficReply* reply = rows_.reply(number);
        const QColor text = selected ? palette().color(QPalette::HighlightedText) : colourOf(row);
        const QColor quiet = selected ? text : kTimeColour;
        // Rows without line bytes, such as events, keep their text in the hex mode.
        const bool inHex = hex_ && row.hasBytes();
        const std::size_t lines = linesOf(number);
        for (; line < lines && y < height; ++line, y += lineHeight_) {
            if (selected)
                painter.fillRect(0, y, width, lineHeight_, palette().color(QPalette::Highlight));
            if (line == 0) {
                drawAt(0, y, QString::fromStdString(trafficTime(row.at)), quiet);
                // The time fills columns 0 to 11, so the mark stands at 13 with a blank on either
                // side.
                drawAt(kTextColumn - 2, y, QString(QLatin1Char(row.mark)), text);
            }
            const QString body =
                QString::fromStdString(inHex ? rows_.hexLine(row, line) : rows_.text(row));
            const int after = drawAt(kTextColumn, y, body, text);
            // The reply goes beside the row's first line. In hex it starts at column 15 + 76 + 2 =
            // 93; otherwise two columns after the text.
            if (line == 0 && reply) {
                // In hex beside the characters' column, wherever the row's bytes end.
                const int column =
                    inHex ? kTextColumn + kHexLineColumns + kReplyGap : after + kReplyGap;
                const QColor colour = selected ? text : (isGood(*reply) ? kGoodColour : kBadColour);
                drawAt(column, y, QString::fromStdString(TrafficRows::replyText(*reply)), colour);
            }
        }
    }
    if (widest > widest_) {
        // Wider rows came into view: the scroll bar reaches them (once this paint is over).
        widest_ = widest;
        QMetaObject::invokeMethod(
            this, [this] { syncHorizontal(); }, Qt::QueuedConnection);
    }
}

void TrafficList::drawColumns(QPainter& painter, const QPointF& at, QStringView text) {
    // A character a column: the glyphs are placed, never shaped (a frame draws many rows, and
    // laying text out would cost more than all the rest of it). The face has every character
    // the code pages and the log's escapes give; one it lacks (in a path, say) shows as its box.
    glyphs_ = rawFont_.glyphIndexesForString(text.toString());
    // Positions are relative to `at`: at 7 pixels a column the third glyph lies at 14. The two
    // arrays must be of one length, and the indexes are valid for the font they were looked up in,
    // so the run uses rawFont_ as well.
    positions_.resize(glyphs_.size());
    for (qsizetype i = 0; i < glyphs_.size(); ++i)
        positions_[i] = QPointF(static_cast<qreal>(i * charWidth_), 0);
    QGlyphRun run;
    run.setRawFont(rawFont_);
    run.setGlyphIndexes(glyphs_);
    run.setPositions(positions_);
    painter.drawGlyphRun(at, run);
}

void TrafficList::syncHorizontal() {
    QScrollBar* bar = horizontalScrollBar();
    // The reach is what does not fit: with 200 columns of 7 pixels and a view 700 wide, 3 + 1400 -
    // 700 = 703. When everything fits it is 0, and the bar goes back to the left.
    bar->setRange(0, std::max(0, kMargin + widest_ * charWidth_ - viewport()->width()));
    bar->setPageStep(viewport()->width());
    bar->setSingleStep(charWidth_ * 4);
}

TrafficView::TrafficView(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , session_(session)
    , rows_(session.codePage()) {
    setWindowTitle(tr("Vemra: трафик"));
    // The main window's close still ends the program, with this one open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    rows_.setWords(
        {.dropped =
             [](std::uint64_t count) {
                 return tr("вид не успевал: пропущено строк: %1").arg(count).toStdString();
             },
         .unheard = tr("вид был закрыт: что шло по линии тем временем, здесь нет").toStdString()});

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    follow_ = new QCheckBox(tr("Следить"), this);
    follow_->setChecked(true);
    follow_->setToolTip(tr("Показывать последние строки по мере поступления"));
    hex_ = new QCheckBox(tr("Hex-вид"), this);
    hex_->setToolTip(tr("Байты в шестнадцатеричном виде, по 16 в строке (Ctrl+H)"));
    auto* find = new QPushButton(tr("Найти…"), this);
    auto* save = new QPushButton(tr("Сохранить…"), this);
    status_ = new QLabel(this);
    bar->addWidget(follow_);
    bar->addWidget(hex_);
    bar->addWidget(find);
    bar->addWidget(save);
    bar->addStretch(1);
    bar->addWidget(status_);
    layout->addLayout(bar);

    list_ = new TrafficList(rows_, this);
    layout->addWidget(list_, 1);

    findBar_ = new QWidget(this);
    auto* findLayout = new QHBoxLayout(findBar_);
    findLayout->setContentsMargins(0, 0, 0, 0);
    findLayout->addWidget(new QLabel(tr("Найти:"), findBar_));
    findText_ = new QLineEdit(findBar_);
    findLayout->addWidget(findText_, 1);
    findHex_ = new QCheckBox(tr("байты в hex (0D 0A)"), findBar_);
    findLayout->addWidget(findHex_);
    auto* previous = new QPushButton(tr("Назад"), findBar_);
    auto* next = new QPushButton(tr("Дальше"), findBar_);
    findLayout->addWidget(previous);
    findLayout->addWidget(next);
    findResult_ = new QLabel(findBar_);
    findLayout->addWidget(findResult_);
    findBar_->hide();
    layout->addWidget(findBar_);

    connect(follow_, &QCheckBox::toggled, this, [this](bool on) { followChanged(on); });
    connect(hex_, &QCheckBox::toggled, this, [this](bool on) { list_->setHex(on); });
    list_->setFollowHandler([this](bool on) { followChanged(on); });
    connect(find, &QPushButton::clicked, this, [this] { openFindBar(); });
    // Needs `this->`, as `save` alone names the local button here.
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    connect(next, &QPushButton::clicked, this, [this] { findNext(true); });
    connect(previous, &QPushButton::clicked, this, [this] { findNext(false); });
    // The signal carries no modifier keys, so Shift is read from the keyboard's state: Shift+Enter
    // searches backwards.
    connect(findText_, &QLineEdit::returnPressed, this,
            [this] { findNext(!(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)); });
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this,
            [this] { openFindBar(); });
    connect(new QShortcut(QKeySequence::FindNext, this), &QShortcut::activated, this,
            [this] { findNext(true); });
    connect(new QShortcut(QKeySequence::FindPrevious, this), &QShortcut::activated, this,
            [this] { findNext(false); });
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this,
            [this] { this->save(); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this), &QShortcut::activated, this,
            [this] { hex_->toggle(); });
    auto* hideFind = new QShortcut(QKeySequence(Qt::Key_Escape), findBar_);
    // Escape closes the find bar while the focus is inside it and is left alone elsewhere in the
    // window.
    hideFind->setContext(Qt::WidgetWithChildrenShortcut);
    connect(hideFind, &QShortcut::activated, this, [this] {
        findBar_->hide();
        list_->setFocus();
    });

    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { frame(); });
    // The handler, the list and the status label must be in place before listen(), since events
    // lead from there to frame().
    rows_.setChangeHandler([this] { plan(); });
    resize(720, 380);
    listen();
    frame();
}

TrafficView::~TrafficView() {
    // The session holds a pointer to rows_, a member that dies with this object. It was already
    // taken back if the window was closed, hence the check. A session still listened to must
    // outlive the view.
    if (listening_)
        session_.removeListener(&rows_);
}

void TrafficView::listen() {
    session_.addListener(&rows_);
    listening_ = true;
}

void TrafficView::placeBeside(const QWidget& main, const QWidget* other) {
    std::vector<QRect> taken{main.frameGeometry()};
    // A second window counts as occupied space while it is visible.
    if (other && other->isVisible())
        taken.push_back(other->frameGeometry());
    const QScreen* screen = main.screen();
    // The screen's area without task bars and the like; with no screen known, a square of 16384
    // pixels stands in for it.
    const QRect free =
        screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(1 << 14, 1 << 14));
    // The qualification is needed: the plain name would find this member function and not the free
    // one.
    move(vemra::placeBeside(main.frameGeometry(), frameGeometry().size(), free,
                            {Side::Right, Side::Left, Side::Below, Side::Above}, taken));
}

void TrafficView::open() {
    show();
    raise();
    activateWindow();
}

void TrafficView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // False on the first show, as the constructor already listens. After a close, the row telling
    // of the gap is added before listening starts again, so it stands ahead of everything heard
    // from then on.
    if (!listening_) {
        rows_.unheard(closedAt_);
        listen();
    }
    plan();
}

void TrafficView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A refused close leaves the window open, so it must go on listening.
    if (!event->isAccepted())
        return;
    // Closed, it costs the run nothing: it hears nothing until it is opened again.
    if (listening_) {
        session_.removeListener(&rows_);
        listening_ = false;
        closedAt_ = std::chrono::system_clock::now();
    }
    timer_.stop();
}

void TrafficView::plan() {
    // A frame already planned will take this event in too. A window that is not visible plans
    // none; showEvent() makes up for it.
    if (!isVisible() || timer_.isActive())
        return;
    // At once after a quiet spell; while events come, one frame every kFramePause.
    const qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : kFramePause.count();
    // Waits out what is left of the pause: were it 50 ms and 20 had passed, the frame would come
    // in 30. If more than the pause has passed, the delay is 0.
    timer_.start(static_cast<int>(std::max<qint64>(0, kFramePause.count() - since)));
}

void TrafficView::frame() {
    sinceFrame_.start();
    ++frames_;
    // Before refresh(), which places the view by the rows held after the take.
    rows_.take();
    list_->refresh();
    status_->setText(statusText());
}

QString TrafficView::statusText() const {
    QString text = tr("строк: %1").arg(rows_.end() - rows_.first());
    // Row numbers only grow, so the difference counts what came since the pause, even rows that
    // have gone again: paused at 1200 with the end now at 1260 gives 60.
    if (!list_->following())
        text += QStringLiteral("; ") + tr("на паузе, новых строк: %1").arg(rows_.end() - pausedAt_);
    if (rows_.dropped() > 0)
        text += QStringLiteral("; ") + tr("пропущено строк: %1").arg(rows_.dropped());
    return text;
}

void TrafficView::followChanged(bool following) {
    // Told by the box (already changed) or by the list (already changed): either was following.
    const bool wasFollowing = list_->following() || follow_->isChecked();
    // Set on the change from following to paused; a repeated pause does not restart the count.
    if (!following && wasFollowing)
        pausedAt_ = rows_.end();
    {
        // Setting the box would otherwise emit toggled and enter this function again.
        const QSignalBlocker quiet(follow_);
        follow_->setChecked(following);
    }
    if (list_->following() != following)
        list_->setFollowing(following);
    status_->setText(statusText());
}

void TrafficView::openFindBar() {
    findBar_->show();
    findText_->setFocus();
    // With the old text selected, typing replaces it and Enter repeats the search.
    findText_->selectAll();
}

QString TrafficView::findResult() const {
    return findResult_->text();
}

bool TrafficView::findNext(bool forward) {
    TrafficSearch search;
    const QString wanted = findText_->text();
    if (findHex_->isChecked()) {
        auto bytes = hexBytes(wanted.toStdString());
        // Both alternatives are strings, so the index alone tells them apart: 0 holds the bytes, 1
        // the reason they could not be read.
        if (bytes.index() == 1) {
            findResult_->setText(
                tr("не байты: %1").arg(QString::fromStdString(std::get<1>(bytes))));
            return false;
        }
        search.bytes = std::get<0>(std::move(bytes));
    } else {
        search.text = wanted;
    }
    // From the marked row on; with none marked, from the first row in view (itself included).
    std::uint64_t from = rows_.end() - 1;
    // A hit is marked by showRow(), so repeated searches step from hit to hit: with 10 to 12
    // marked, forward goes on at 13 and back at 9. With nothing marked and row 50 at the top, a
    // forward search starts from 49, so that 50 is tried first; with the oldest row at the top it
    // starts from the last row and wraps round to the oldest.
    if (const auto marked = list_->marked())
        from = forward ? marked->second : marked->first;
    else if (!rows_.empty() && list_->topRow() > rows_.first())
        from = forward ? list_->topRow() - 1 : list_->topRow();
    const auto found = rows_.find(search, from, forward);
    if (!found) {
        findResult_->setText(tr("не найдено"));
        return false;
    }
    findResult_->clear();
    list_->showRow(*found);
    return true;
}

// Writes all rows held, in the mode the list shows. With no rows the file is left empty, since
// shownText() needs both ends of its range to be held.
bool TrafficView::saveTo(const QString& path, QString* error) const {
    QFile file(path);
    const std::string text = rows_.empty()
                                 ? std::string()
                                 : rows_.shownText(rows_.first(), rows_.end() - 1, list_->hex());
    // Opened without the Text flag, so line ends are written as they are on every platform. QFile
    // buffers its writes, so a full disk may show up only at the flush; that is why it is checked
    // as well.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void TrafficView::save() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Сохранить строки"), QStringLiteral("traffic.txt"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    if (!saveTo(path))
        ShowStandardErrorBox(QStringLiteral("Unable to write to ") + path);
}

} // namespace vemra

/*
 * Shows a run's live figures: a port line, a table with a row per command, and a strip chart of
 * reply times. Session events reach figures_, whose change handler calls plan(); plan() sets the
 * single-shot timer, and its timeout runs refresh(), which fills the labels and hands the points
 * to the chart. While points remain in the window, refresh() sets the same timer again, so events
 * and passing time share one schedule. The chart keeps its axes in a pixmap and draws the points
 * over it.
 */
#include "app/live_view.h"

#include "app/window_place.h"
#include "charts/value_range.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vemra {

namespace {

// The order is the table's: refresh() fills column 0 with the name, 1 to 6 with the counts and 7
// with the last reply.
constexpr const char* kHeadings[] = {"Command", "sent",   "answered", "good",
                                     "bad",     "silent", "failed",   "last reply"};

// The colours of a reply in the chart and the table: good, and silent or bad.
const QColor kGoodColour(31, 95, 191);
const QColor kBadColour(192, 57, 43);

} // namespace

const QColor StripChart::kGood = kGoodColour;
const QColor StripChart::kBad = kBadColour;

StripChart::StripChart(QWidget* parent)
    : QWidget(parent) {
    setMinimumSize(360, 130);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Copies the points, so the chart can repaint after the caller's deque has changed. The vertical
// range follows the slowest reply held: when it changes, the whole widget is repainted for new
// labels, otherwise just the plot area with a one-pixel rim.
void StripChart::setPoints(const std::deque<LivePoint>& points,
                           std::chrono::system_clock::time_point now,
                           std::chrono::nanoseconds window) {
    points_.assign(points.begin(), points.end());
    now_ = now;
    window_ = window;
    double top = 0;
    for (const LivePoint& point : points_)
        top = std::max(top, point.ms);
    const charts::ValueRange range = charts::niceRange(top, 4);
    if (range.top != range_.top || range.step != range_.step) {
        range_ = range;
        QWidget::update();
    } else {
        // Only the points have moved: the axes stay as they are painted.
        QWidget::update(plot().adjusted(-1, -1, 1, 1));
    }
}

// Margins in pixels for the labels: 52 on the left, 16 above, 10 on the right, 22 below. At the
// minimum size of 360 by 130 the plot is 298 by 92, from x 52 to 349 and y 16 to 107.
QRect StripChart::plot() const {
    return rect().adjusted(52, 16, -10, -22);
}

// The time that one pixel of the plot's width stands for. Ten minutes over 298 pixels give 600000
// / 298, cut to 2013 ms. The width counts as at least 1, so a widget squeezed to nothing does not
// divide by zero.
std::chrono::milliseconds StripChart::pixelTime() const {
    const int pixels = std::max(plot().width(), 1);
    return std::chrono::duration_cast<std::chrono::milliseconds>(window_ / pixels);
}

void StripChart::paintAxes(QPainter& painter) const {
    painter.fillRect(rect(), Qt::white);
    const QRect area = plot();
    painter.setPen(QColor(213, 219, 225));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    painter.setPen(QColor(91, 102, 112));
    QFont small = font();
    small.setPixelSize(10);
    painter.setFont(small);
    // Each mark is a multiple of the step, not a running sum, which would drift from it.
    for (int mark = 0; mark * range_.step <= range_.top * (1 + 1e-9); ++mark) {
        const double value = mark * range_.step;
        const int y = static_cast<int>(area.bottom() - value / range_.top * (area.height() - 1));
        painter.drawText(QRect(0, y - 7, area.left() - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(value));
    }
    painter.drawText(QRect(0, 0, area.left() + 40, 14), Qt::AlignLeft, QStringLiteral("ms"));
    const double windowMs = std::chrono::duration<double, std::milli>(window_).count();
    const int minutes = static_cast<int>(windowMs / 60000);
    for (int ago = 0; ago <= minutes; ago += 2) {
        const int x = static_cast<int>(area.right() - ago * 60000.0 / windowMs * area.width());
        painter.drawText(QRect(x - 30, area.bottom() + 4, 60, 14), Qt::AlignHCenter,
                         ago == 0 ? QStringLiteral("now") : QStringLiteral("-%1 min").arg(ago));
    }
}

void StripChart::paintEvent(QPaintEvent*) {
    // The axes change with the size and the range only: painted once, then copied.
    if (axes_.size() != size() * devicePixelRatioF() || axesTop_ != range_.top) {
        axes_ = QPixmap(size() * devicePixelRatioF());
        axes_.setDevicePixelRatio(devicePixelRatioF());
        QPainter painter(&axes_);
        paintAxes(painter);
        axesTop_ = range_.top;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, axes_);
    const QRect area = plot();
    const double windowMs = std::chrono::duration<double, std::milli>(window_).count();
    // Each point on a pixel's middle, so that it shows its colour whole.
    const auto xOf = [&](std::chrono::system_clock::time_point at) {
        // A reply at now_ falls on the right edge and one a full window old on the left: with x
        // from 52 to 349, five minutes of ten give 349 - 148.5 = 200.5, rounded to 201 and drawn
        // at 201.5.
        const double ago = std::chrono::duration<double, std::milli>(now_ - at).count();
        return std::round(area.right() - ago / windowMs * (area.width() - 1)) + 0.5;
    };
    const auto yOf = [&](double ms) {
        return std::round(area.bottom() - ms / range_.top * (area.height() - 1)) + 0.5;
    };
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const LivePoint& point : points_) {
        const double x = xOf(point.at);
        if (x < area.left())
            continue;
        if (point.silent) {
            // A silent command: a mark along the top, where no reply came.
            painter.setBrush(kBadColour);
            painter.drawRect(QRectF(x - 1.5, area.top() + 1, 3, 8));
            continue;
        }
        painter.setBrush(point.bad() ? kBadColour : kGoodColour);
        painter.drawEllipse(QPointF(x, yOf(point.ms)), 2.2, 2.2);
    }
}

LiveView::LiveView(Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , session_(session) {
    setWindowTitle(QStringLiteral("Vemra: live view"));
    // The main window's close still ends the program, with this one open or not.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* layout = new QVBoxLayout(this);
    port_ = new QLabel(this);
    port_->setWordWrap(true);
    layout->addWidget(port_);
    auto* table = new QGridLayout;
    table->setHorizontalSpacing(12);
    for (std::size_t column = 0; column < kColumns; ++column) {
        auto* heading = new QLabel(QString::fromLatin1(kHeadings[column]), this);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        table->addWidget(heading, 0, static_cast<int>(column),
                         column > 0 && column < 7 ? Qt::AlignRight : Qt::AlignLeft);
    }
    for (std::size_t row = 0; row < kCommandCount; ++row) {
        for (std::size_t column = 0; column < kColumns; ++column) {
            auto* label = new QLabel(this);
            cells_[row][column] = label;
            table->addWidget(label, static_cast<int>(row + 1), static_cast<int>(column),
                             column > 0 && column < 7 ? Qt::AlignRight : Qt::AlignLeft);
        }
    }
    // As wide as the longest last reply from the start, so that the window keeps its size.
    const int widest = fontMetrics().horizontalAdvance(
        QStringLiteral("00:00:00 incomplete: first byte 9999.9 ms, complete 9999.9 ms"));
    for (std::size_t row = 0; row < kCommandCount; ++row)
        cells_[row][7]->setMinimumWidth(widest);
    table->setColumnStretch(7, 1);
    layout->addLayout(table);
    auto* caption = new QLabel(QStringLiteral("Reply times of the last ten minutes (to the "
                                              "prompt, or to the first byte without one); silent "
                                              "commands along the top"),
                               this);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    chart_ = new StripChart(this);
    layout->addWidget(chart_, 1);

    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
    // The handler is in place before the session can call figures_. The first refresh() then fills
    // the labels while the window is still hidden, so it sets no timer.
    figures_.setChangeHandler([this] { plan(); });
    session_.addListener(&figures_);
    refresh();
}

LiveView::~LiveView() {
    // figures_ is a member and is destroyed after this body, so the session lets go of its pointer
    // while the object still exists.
    session_.removeListener(&figures_);
}

void LiveView::placeBeside(const QWidget& main) {
    // The namespace is spelled out because this member hides the free function of the same name.
    // Without a screen the view goes right of the frame, past the gap, with no check that it fits.
    if (const QScreen* screen = main.screen())
        move(vemra::placeBeside(main.frameGeometry(), frameGeometry().size(),
                                screen->availableGeometry(), {Side::Right, Side::Left}));
    else
        move(main.frameGeometry().right() + 1 + kWindowGap, main.frameGeometry().top());
}

void LiveView::setTrafficOpener(std::function<void()> open) {
    if (!trafficButton_) {
        trafficButton_ = new QPushButton(QStringLiteral("Traffic view…"), this);
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, trafficButton_, 0, Qt::AlignRight);
    }
    // A later call replaces the opener: without this, one click would run the earlier one as well.
    trafficButton_->disconnect();
    connect(trafficButton_, &QPushButton::clicked, this, [open = std::move(open)] { open(); });
}

void LiveView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (figures_.events() != shownEvents_)
        plan(); // what happened while it was hidden
}

// Hidden, the view plans nothing; showEvent() compares the event counts and catches up.
void LiveView::plan() {
    if (!isVisible())
        return;
    // A clock not yet started counts as a full pause, so the update comes at once. Otherwise the
    // rest of the pause is waited: 120 ms after an update, soonest is 380, and a scroll update due
    // in 4300 ms is brought forward to that.
    const qint64 since = sinceUpdate_.isValid() ? sinceUpdate_.elapsed() : kLeastPause.count();
    const auto soonest = static_cast<int>(std::max<qint64>(0, kLeastPause.count() - since));
    // An update already planned as soon as may be stays; one planned later for the time
    // passing comes sooner.
    if (!timer_.isActive() || timer_.remainingTime() > soonest)
        timer_.start(soonest);
}

void LiveView::refresh() {
    sinceUpdate_.start();
    ++updates_;
    const auto now = std::chrono::system_clock::now();
    const auto& points = figures_.points(now);
    // Passing time changes nothing in the table, so its labels are set only after an event.
    // shownEvents_ starts at the largest value, which makes the first refresh fill them.
    if (figures_.events() != shownEvents_) {
        shownEvents_ = figures_.events();
        port_->setText(QString::fromStdString(figures_.portText()));
        const auto rows = figures_.rows(session_.counts());
        for (std::size_t row = 0; row < rows.size() && row < kCommandCount; ++row) {
            const LiveRow& r = rows[row];
            const std::uint64_t numbers[] = {r.sent, r.answered, r.good, r.bad, r.silent, r.failed};
            cells_[row][0]->setText(QString::fromStdString(r.name));
            for (std::size_t i = 0; i < std::size(numbers); ++i)
                cells_[row][i + 1]->setText(QString::number(numbers[i]));
            cells_[row][7]->setText(QString::fromStdString(r.last));
            // Set on every pass, so a row turns back to the window's own text colour once a good
            // reply follows a bad one.
            QPalette palette = cells_[row][7]->palette();
            palette.setColor(QPalette::WindowText,
                             r.lastBad ? StripChart::kBad
                                       : this->palette().color(QPalette::WindowText));
            cells_[row][7]->setPalette(palette);
        }
    }
    chart_->setPoints(points, now, figures_.window());
    // Time moves the points left: once more when they would have moved a pixel, or five
    // seconds, whichever is longer (the axes stay as painted; only the points are drawn).
    if (!points.empty() && isVisible())
        timer_.start(static_cast<int>(std::max(kScrollPause, chart_->pixelTime()).count()));
}

QString LiveView::cell(std::size_t row, std::size_t column) const {
    return cells_.at(row).at(column)->text();
}

QString LiveView::portLine() const {
    return port_->text();
}

} // namespace vemra

#pragma once
// The live view (--monitor): a window of its own beside the main window, showing what
// LiveFigures keeps of the run. The widgets only wire and paint:
// - it updates at most twice a second: an event plans one update, no sooner than 500 ms after
//   the last, and further events meanwhile wait for it;
// - while replies are in the chart's window, time moves them left: one more update when the
//   chart would have moved a pixel, every five seconds at the most often, redrawing only the
//   points; none at all while nothing is in the window and nothing happens;
// - closing it only hides it: the exercise goes on, and the main window's close ends the
//   program as ever (the view does not keep it running);
// - given a way to open the traffic view, a button at its top does.

#include "app/live_figures.h"
#include "charts/value_range.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>

class QLabel;
class QPainter;
class QPushButton;

namespace vemra {

// The reply times of the last ten minutes, painted.
class StripChart : public QWidget {
public:
    explicit StripChart(QWidget* parent = nullptr);

    void setPoints(const std::deque<LivePoint>& points, std::chrono::system_clock::time_point now,
                   std::chrono::nanoseconds window);
    // How many pixels of the plot one update moves the points by (its width over the window).
    std::chrono::milliseconds pixelTime() const;

    static const QColor kGood;
    static const QColor kBad;

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override { return {520, 170}; }

private:
    QRect plot() const;
    void paintAxes(QPainter& painter) const;

    std::vector<LivePoint> points_;
    charts::ValueRange range_;
    QPixmap axes_;
    double axesTop_ = 0;
    std::chrono::system_clock::time_point now_{};
    std::chrono::nanoseconds window_{kLiveWindow};
};

class LiveView : public QWidget {
public:
    static constexpr std::chrono::milliseconds kLeastPause{500};
    static constexpr std::chrono::milliseconds kScrollPause{5000};

    // Listens to `session` until it goes; `session` must outlive the view.
    explicit LiveView(Session& session, QWidget* parent = nullptr);
    ~LiveView() override;
    Q_DISABLE_COPY_MOVE(LiveView)

    // Places the view just right of `main`'s frame, its tops level, on the same screen.
    void placeBeside(const QWidget& main);
    // A button at the top opens the traffic view through `open`.
    void setTrafficOpener(std::function<void()> open);
    QPushButton* trafficButton() const noexcept { return trafficButton_; }

    // For the tests: updates so far, what the table and port line show, the chart.
    int updates() const noexcept { return updates_; }
    QString cell(std::size_t row, std::size_t column) const;
    QString portLine() const;
    const LiveFigures& figures() const noexcept { return figures_; }
    StripChart* chart() const noexcept { return chart_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void plan();
    void refresh();

    Session& session_;
    LiveFigures figures_;
    QLabel* port_ = nullptr;
    static constexpr std::size_t kColumns = 8;
    std::array<std::array<QLabel*, kColumns>, kCommandCount> cells_{};
    StripChart* chart_ = nullptr;
    QPushButton* trafficButton_ = nullptr;
    QTimer timer_;
    QElapsedTimer sinceUpdate_;
    std::uint64_t shownEvents_ = ~0ull;
    int updates_ = 0;
};

} // namespace vemra

#pragma once
// What the live view (--monitor) shows, without any widget: it listens to the run's session
// (Session's RunListener) and keeps, per command, the last reply's time and outcome; the port's
// state, its modem inputs and the line errors since it opened; and the reply times of the last
// ten minutes, as points for a strip chart. The counts are the session's own (RunCounts), read
// when the view updates. Everything it keeps is bounded: the window holds at most one point per
// command sent in it.

#include "exercise/session.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vemra {

inline constexpr std::chrono::minutes kLiveWindow{10};

// A reply that closed: its command's time, and the time it took (to its prompt when it had one,
// else to its first byte); a silent command has none.
struct LivePoint {
    std::chrono::system_clock::time_point at{};
    Command command = Command::Info;
    bool silent = false;
    ReplyOutcome outcome = ReplyOutcome::Good;
    double ms = 0;

    bool bad() const noexcept { return !silent && isBad(outcome); }
};

// A row of the view's table.
struct LiveRow {
    std::string name;
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t good = 0;
    std::uint64_t bad = 0; // wrong, garbled or incomplete
    std::uint64_t silent = 0;
    std::uint64_t failed = 0;
    std::string last;     // "08:53:02 good: first byte 12.3 ms, complete 40.1 ms", or "not sent"
    bool lastBad = false; // the last reply was silent or bad
};

// A judged reply as the views say it: "good: first byte 12.3 ms, complete 40.1 ms".
std::string judgedReplyText(ReplyOutcome outcome, std::chrono::nanoseconds firstByte,
                            std::optional<std::chrono::nanoseconds> complete);

class LiveFigures final : public RunListener {
public:
    explicit LiveFigures(std::chrono::nanoseconds window = kLiveWindow);

    // Called after every event the session tells of (the view plans its update from it).
    void setChangeHandler(std::function<void()> handler) { onChange_ = std::move(handler); }

    // RunListener
    void commandSent(Command command) override;
    void replyClosed(const ReplyEvent& event) override;
    void portOpened(const std::string& port) override;
    void portClosed(const std::string& port) override;
    void lineErrors(const std::string& port, const LineCounts& added) override;
    void modemInputs(const std::string& port, const ModemInputs& inputs) override;

    // Every command, in the table's order, with the session's counts.
    std::vector<LiveRow> rows(const RunCounts& counts) const;
    // "COM2 open: CTS on, DSR on, DCD off, RI off; no line errors since it opened", "COM2
    // closed", "no port open yet".
    std::string portText() const;
    bool portOpen() const noexcept { return open_; }

    // The points of the window that ends at `now`, oldest first; older ones are let go.
    const std::deque<LivePoint>& points(std::chrono::system_clock::time_point now);
    std::chrono::nanoseconds window() const noexcept { return window_; }
    // Events so far: the view updates only when this has moved (or time has).
    std::uint64_t events() const noexcept { return events_; }

private:
    struct Last {
        std::chrono::system_clock::time_point at{};
        bool silent = false;
        ReplyOutcome outcome = ReplyOutcome::Good;
        std::chrono::nanoseconds firstByte{0};
        std::optional<std::chrono::nanoseconds> complete;
    };
    void changed();

    std::chrono::nanoseconds window_;
    std::function<void()> onChange_;
    PerCommand<std::optional<Last>> last_;
    std::deque<LivePoint> points_;
    std::string port_;
    bool open_ = false;
    std::optional<ModemInputs> inputs_;
    LineCounts errorsSinceOpen_;
    std::uint64_t events_ = 0;
};

} // namespace vemra

/*
 * Gathers what a run's events tell about replies and the port, and turns it into text and points
 * for display. The event methods store their news first and then go through changed(), which
 * counts the event and calls the callback if one is set. rows(), portText() and points() build
 * their answers from that stored state when asked; the command totals are not kept here but come
 * in with the call to rows().
 */
#include "app/live_figures.h"

#include "logformat/log_format.h"

namespace vemra {

namespace {

// More than a run can send in the window (one command a tick): a bound, never reached.
constexpr std::size_t kMostPoints = 20'000;

// Relies on the timestamp starting with a ten-character date and one separator, so the time begins
// at index 11.
std::string clockOf(std::chrono::system_clock::time_point at) {
    return localTimestamp(at).substr(11, 8); // "08:53:02"
}

} // namespace

std::string judgedReplyText(ReplyOutcome outcome, std::chrono::nanoseconds firstByte,
                            std::optional<std::chrono::nanoseconds> complete) {
    std::string text = std::string(outcomeName(outcome)) + ": " +
                       std::string(logformat::kFirstByte) + logformat::milliseconds(firstByte);
    if (complete)
        text += ", " + std::string(logformat::kComplete) + logformat::milliseconds(*complete);
    return text;
}

LiveFigures::LiveFigures(std::chrono::nanoseconds window)
    : window_(window) {}

// The count rises before the callback runs, so a callback that reads it sees the new value.
void LiveFigures::changed() {
    ++events_;
    if (onChange_)
        onChange_();
}

void LiveFigures::commandSent(Command) {
    changed();
}

void LiveFigures::replyClosed(const ReplyEvent& event) {
    last_[event.command] =
        Last{event.sentAt, event.silent, event.outcome, event.firstByte, event.complete};
    using Ms = std::chrono::duration<double, std::milli>;
    // A reply with no completion time is plotted at its first byte: 12 ms and 30 ms give 30, 12 ms
    // alone gives 12. Silence is plotted at 0.
    const double ms = event.silent ? 0 : Ms(event.complete.value_or(event.firstByte)).count();
    points_.push_back({event.sentAt, event.command, event.silent, event.outcome, ms});
    if (points_.size() > kMostPoints)
        points_.pop_front();
    changed();
}

void LiveFigures::portOpened(const std::string& port) {
    port_ = port;
    open_ = true;
    inputs_.reset(); // until the device tells them
    errorsSinceOpen_ = {};
    changed();
}

// The inputs and error counts stay as they were until the next opening resets them; portText()
// leaves them out while the port is closed.
void LiveFigures::portClosed(const std::string& port) {
    port_ = port;
    open_ = false;
    changed();
}

void LiveFigures::lineErrors(const std::string&, const LineCounts& added) {
    errorsSinceOpen_.addErrors(added);
    changed();
}

void LiveFigures::modemInputs(const std::string&, const ModemInputs& inputs) {
    inputs_ = inputs;
    changed();
}

std::vector<LiveRow> LiveFigures::rows(const RunCounts& counts) const {
    std::vector<LiveRow> rows;
    for (const CommandRow& entry : CommandTable) {
        const CommandCounts& c = counts.commands[entry.command];
        LiveRow row{std::string(entry.text),
                    c.sent,
                    c.answered,
                    c.good,
                    c.bad(),
                    c.silent,
                    c.failed,
                    {},
                    false};
        // A command that was sent but has had no reply closed yet matches neither branch, so its
        // text stays empty.
        if (const auto& last = last_[entry.command]) {
            row.last = clockOf(last->at) + " ";
            row.last += last->silent
                            ? std::string(logformat::kSilentCount)
                            : judgedReplyText(last->outcome, last->firstByte, last->complete);
            row.lastBad = last->silent || isBad(last->outcome);
        } else if (c.sent == 0) {
            row.last = "not sent"; // a rule for it (an [Expect] key) checks nothing yet
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string LiveFigures::portText() const {
    if (port_.empty())
        return "no port open yet";
    if (!open_)
        return port_ + " closed";
    std::string text = port_ + " open: ";
    // The log's own words for the line.
    text +=
        inputs_ ? logformat::modemInputsText(*inputs_, {}) : std::string(logformat::kNoModemLines);
    const std::string errors = logformat::lineErrorWhy(errorsSinceOpen_);
    text += errors.empty() ? "; no line errors since it opened" : "; since it opened: " + errors;
    return text;
}

// Only the front is tested, which relies on points arriving in order of sending. A point exactly
// as old as the window stays. The reference is to the live queue, so a later replyClosed() changes
// what the caller holds.
const std::deque<LivePoint>& LiveFigures::points(std::chrono::system_clock::time_point now) {
    while (!points_.empty() && points_.front().at < now - window_)
        points_.pop_front();
    return points_;
}

} // namespace vemra

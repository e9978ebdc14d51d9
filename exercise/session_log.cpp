/*
 * Turns session traffic into log text appended to the caller's string. Received and typed bytes
 * pass through separate gatherers, which hand back lines through callbacks that add time, port and
 * marker. Ready-made text skips the gatherers. Each entry point taking new input first expires
 * overdue lines, so they land ahead of it; finish flushes both gatherers.
 */
#include "exercise/session_log.h"

#include "exercise/run_counts.h"

#include <algorithm>

namespace vemra {

namespace {

// An empty port leaves no double space: the time is followed by one space, then the marker or
// text.
void startLine(std::string& out, WallTime began, std::string_view port) {
    out += localTimestamp(began);
    out += ' ';
    if (!port.empty()) {
        out += port;
        out += ' ';
    }
}

} // namespace

void SessionLogFormatter::line(WallTime began, SteadyTime steady, std::string_view port,
                               std::string_view text, std::string& out) {
    expire(steady, out);
    startLine(out, began, port);
    out += text;
    out += '\n';
}

void SessionLogFormatter::received(WallTime wall, SteadyTime steady, std::string_view port,
                                   std::span<const std::uint8_t> bytes, std::string& out) {
    expire(steady, out);
    // Finish before storing the new port: the callback reads receivedPort_ when it runs, so the
    // old port's pending line would otherwise carry the new name.
    if (port != receivedPort_) {
        received_.finish(receivedInto(out));
        receivedPort_ = port;
    }
    received_.feed(bytes, wall, steady, receivedInto(out));
}

void SessionLogFormatter::typed(WallTime wall, SteadyTime steady, std::string_view port,
                                std::span<const std::uint8_t> bytes, std::string& out) {
    expire(steady, out);
    if (port != typedPort_) {
        typed_.finish(typedInto(out));
        typedPort_ = port;
    }
    typed_.feed(bytes, wall, steady, typedInto(out));
}

void SessionLogFormatter::expire(SteadyTime now, std::string& out) {
    received_.expire(now, receivedInto(out));
    typed_.expire(now, typedInto(out));
}

void SessionLogFormatter::finish(std::string& out) {
    received_.finish(receivedInto(out));
    typed_.finish(typedInto(out));
}

// Empty when neither gatherer has an open line, otherwise the earlier of the open ones' deadlines.
std::optional<SteadyTime> SessionLogFormatter::nextDeadline() const noexcept {
    std::optional<SteadyTime> next;
    for (const LineGatherer* gatherer : {&received_, &typed_}) {
        if (gatherer->open())
            next = next ? std::min(*next, gatherer->quietDeadline()) : gatherer->quietDeadline();
    }
    return next;
}

// The callback holds a reference to out, so it must not outlive that string.
LineGatherer::Emit SessionLogFormatter::receivedInto(std::string& out) const {
    return [this, &out](const GatheredLine& l) { gathered(l, receivedPort_, "< ", out); };
}

LineGatherer::Emit SessionLogFormatter::typedInto(std::string& out) const {
    return [this, &out](const GatheredLine& l) { gathered(l, typedPort_, "> typed: ", out); };
}

void SessionLogFormatter::gathered(const GatheredLine& line, std::string_view port,
                                   std::string_view marker, std::string& out) const {
    // Stamped with the time the line began, not when it is written out.
    startLine(out, line.began, port);
    out += marker;
    appendLogText(
        out, page_,
        std::span(reinterpret_cast<const std::uint8_t*>(line.bytes.data()), line.bytes.size()));
    out += '\n';
}

} // namespace vemra

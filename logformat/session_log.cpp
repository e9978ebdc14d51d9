/*
 * Builds the session log's text by appending to the caller's string. Received and typed bytes each
 * have a stream that may hold an open line between calls, and every new event first gives out the
 * lines whose quiet time has run out. The steady time drives that quiet, while the wall time
 * becomes the stamp. nextDeadline() tells the caller when expire() will next have a line to give
 * out.
 */
#include "logformat/session_log.h"

#include <algorithm>

namespace vemra {

void SessionLogFormatter::line(WallTime began, SteadyTime steady, std::string_view port,
                               std::string_view text, std::string& out) {
    expire(steady, out);
    startLine(out, began, port);
    // The text goes in as it is, so it must hold no line end, or one event would become two lines.
    out += text;
    out += '\n';
}

void SessionLogFormatter::received(WallTime wall, SteadyTime steady, std::string_view port,
                                   std::span<const std::uint8_t> bytes, std::string& out) {
    feed(received_, wall, steady, port, bytes, out);
}

void SessionLogFormatter::typed(WallTime wall, SteadyTime steady, std::string_view port,
                                std::span<const std::uint8_t> bytes, std::string& out) {
    feed(typed_, wall, steady, port, bytes, out);
}

void SessionLogFormatter::expire(SteadyTime now, std::string& out) {
    // The order is fixed: when both lines are due, the received one is written first, whichever
    // began earlier.
    for (Stream* stream : {&received_, &typed_})
        stream->gatherer.expire(now, into(*stream, out));
}

void SessionLogFormatter::finish(std::string& out) {
    for (Stream* stream : {&received_, &typed_})
        stream->gatherer.finish(into(*stream, out));
}

std::optional<SteadyTime> SessionLogFormatter::nextDeadline() const noexcept {
    std::optional<SteadyTime> next;
    for (const Stream* stream : {&received_, &typed_}) {
        if (stream->gatherer.open()) {
            const SteadyTime deadline = stream->gatherer.quietDeadline();
            next = next ? std::min(*next, deadline) : deadline;
        }
    }
    return next;
}

void SessionLogFormatter::feed(Stream& stream, WallTime wall, SteadyTime steady,
                               std::string_view port, std::span<const std::uint8_t> bytes,
                               std::string& out) {
    expire(steady, out);
    if (port != stream.port) { // the open line was the other port's
        // Must come before the port is replaced: the emitter reads stream.port only when a line
        // goes out, so the old line would otherwise be written under the new port.
        stream.gatherer.finish(into(stream, out));
        stream.port = port;
    }
    stream.gatherer.feed(bytes, wall, steady, into(stream, out));
}

void SessionLogFormatter::startLine(std::string& out, WallTime began, std::string_view port) {
    timestamps_.append(out, began);
    out += ' ';
    if (!port.empty()) {
        out += port;
        out += ' ';
    }
}

LineGatherer::Emit SessionLogFormatter::into(const Stream& stream, std::string& out) {
    // The callback refers to the stream and to `out` without owning them, so it must not be kept
    // beyond the call it is made for.
    return [this, &stream, &out](const GatheredLine& line) {
        startLine(out, line.began, stream.port);
        out += stream.marker;
        appendLogText(
            out, page_,
            std::span(reinterpret_cast<const std::uint8_t*>(line.bytes.data()), line.bytes.size()));
        out += '\n';
    };
}

} // namespace vemra

/*
 * Renders raw bytes as log text and cuts a byte stream into timed lines. A line runs from its
 * first byte until its line end, the size limit, a quiet spell or finish(); each of these goes
 * through emitLine().
 */
#include "exercise/log_text.h"

namespace vemra {

void appendLogText(std::string& out, CodePage page, std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const std::uint8_t byte : bytes) {
        // Doubled so that a backslash in the data cannot be mistaken for the start of a \xNN
        // escape.
        if (byte == '\\') {
            out += "\\\\";
        } else if (const char16_t c = characterOf(page, byte); c != 0) {
            appendUtf8(out, c);
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
}

std::string logText(CodePage page, std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    appendLogText(out, page, bytes);
    return out;
}

std::string logText(CodePage page, std::string_view bytes) {
    return logText(page,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void LineGatherer::feed(std::span<const std::uint8_t> bytes, WallTime wall, SteadyTime steady,
                        const Emit& emit) {
    // Must come first: a line that was quiet too long is given out before new bytes could join it.
    expire(steady, emit);
    for (const std::uint8_t byte : bytes) {
        if (!open_) {
            open_ = true;
            began_ = wall;
        }
        if (ending_ == Ending::AfterLineFeed && byte == '\n') {
            // Works also when the carriage return came in an earlier feed(), since line_ outlives
            // the call.
            if (!line_.empty() && line_.back() == '\r')
                line_.pop_back();
            emitLine(emit);
        } else if (ending_ == Ending::AtCarriageReturn && byte == '\r') {
            emitLine(emit);
        } else {
            line_ += static_cast<char>(byte);
            if (line_.size() == kMaxLineBytes)
                emitLine(emit);
        }
    }
    last_ = steady;
}

void LineGatherer::expire(SteadyTime now, const Emit& emit) {
    if (open_ && now >= quietDeadline())
        emitLine(emit);
}

void LineGatherer::finish(const Emit& emit) {
    if (open_)
        emitLine(emit);
}

void LineGatherer::emitLine(const Emit& emit) {
    emit(GatheredLine{began_, line_});
    line_.clear();
    // The next byte then opens a new line and sets began_ afresh.
    open_ = false;
}

} // namespace vemra

/*
 * Makes received bytes readable in the log and groups them into lines. appendLogText() writes
 * bytes as UTF-8 by their code page, with a hex escape for those without a character. LineGatherer
 * holds one unfinished line between calls to feed(); a line leaves it at its ending, at
 * kMaxLineBytes, after a quiet time through expire(), or through finish(). The views it gives
 * point into the input or line_ and hold only during the call, so a receiver that keeps a line
 * must copy it.
 */
#include "logformat/log_text.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vemra {

namespace {

// Printable ASCII other than the backslash: the same character in every code page.
bool writtenAsItIs(std::uint8_t byte) noexcept {
    return byte >= 0x20 && byte < 0x7F && byte != '\\';
}

} // namespace

void appendLogText(std::string& out, CodePage page, std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (auto next = bytes.begin(); next != bytes.end();) {
        // Most of a log is plain text: take each run of it whole.
        const auto plainEnd = std::find_if_not(next, bytes.end(), writtenAsItIs);
        out.append(reinterpret_cast<const char*>(std::to_address(next)),
                   static_cast<std::size_t>(plainEnd - next));
        if (plainEnd == bytes.end())
            break;
        const std::uint8_t byte = *plainEnd;
        next = plainEnd + 1;
        // Doubled so that a received backslash followed by x41 cannot be taken for the escape of
        // byte 0x41.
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
                        const Emit& give) {
    // A line left open past its deadline is given first, so that bytes after a pause start a new
    // line with their own time.
    expire(steady, give);
    const char lineEnd = ending_ == Ending::AfterLineFeed ? '\n' : '\r';
    const char* next = reinterpret_cast<const char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        if (!open_) {
            open_ = true;
            began_ = wall;
        }
        // Up to the line end or to the longest line, whichever comes first.
        const std::size_t room = kMaxLineBytes - line_.size();
        // room is above 0 here, since a line that reaches kMaxLineBytes is given at once below;
        // with 0 the loop would not advance.
        const std::size_t span = std::min(left, room);
        if (const auto* end = static_cast<const char*>(std::memchr(next, lineEnd, span))) {
            // A line that is all in these bytes is given as it is, not copied first.
            std::string_view line(next, static_cast<std::size_t>(end - next));
            if (!line_.empty()) {
                line_.append(next, end);
                line = line_;
            }
            left -= static_cast<std::size_t>(end - next) + 1;
            next = end + 1;
            std::string_view ending = ending_ == Ending::AfterLineFeed ? "\n" : "\r";
            // The "\r" may have come with an earlier feed(): "ab\r" and then "\n" still gives "ab"
            // with the ending "\r\n".
            if (ending_ == Ending::AfterLineFeed && !line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
                ending = "\r\n";
            }
            give(GatheredLine{began_, line, ending});
            line_.clear();
            open_ = false;
        } else {
            line_.append(next, span);
            next += span;
            left -= span;
            if (line_.size() == kMaxLineBytes)
                emitLine(give);
        }
    }
    last_ = steady;
}

void LineGatherer::expire(SteadyTime now, const Emit& give) {
    if (open_ && now >= quietDeadline())
        emitLine(give);
}

void LineGatherer::finish(const Emit& give) {
    if (open_)
        emitLine(give);
}

void LineGatherer::emitLine(const Emit& give) {
    // The empty ending tells the receiver that no line end came.
    give(GatheredLine{began_, line_, {}});
    line_.clear();
    open_ = false;
}

} // namespace vemra

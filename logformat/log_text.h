#pragma once
// How bytes become the text of a session log line, and how a stream of bytes is cut into lines.
//
// - logText(): every byte appears, and a control byte is never taken for a character. A byte
//   with a character of its own in the code page (base/code_page.h: from 0x20 up, not 0x7F,
//   not undefined, not one that draws nothing) is written as that character in UTF-8; a
//   backslash as "\\"; every other byte, control bytes included, as "\xNN" (upper-case hex).
// - LineGatherer collects bytes into lines, each with the time of its first byte:
//     received bytes  a line ends after each LF; the LF and a CR just before it are not part
//                     of it; a line still open after 0.5 s of quiet is given out as it is,
//                     and what follows starts a new line;
//     typed bytes     a CR ends the line and is not part of it; so does 1 s without typing.
//   A line longer than kMaxLineBytes is given out at that length and continued on a new line,
//   so a stream without line ends cannot grow one without bound.

#include "base/code_page.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vemra {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Appends `bytes` as log text.
void appendLogText(std::string& out, CodePage page, std::span<const std::uint8_t> bytes);
std::string logText(CodePage page, std::span<const std::uint8_t> bytes);
std::string logText(CodePage page, std::string_view bytes);

// One gathered line: its bytes (without the line end that ended it), its first byte's time, and
// the line end that ended it ("\r\n", "\n", "\r"; empty for a line given out by quiet, by its
// length or at the end), so that a reader who wants every byte has them all. The bytes are
// valid while the line is being given out.
struct GatheredLine {
    WallTime began;
    std::string_view bytes;
    std::string_view ending = {};
};

class LineGatherer {
public:
    enum class Ending { AfterLineFeed, AtCarriageReturn };
    static constexpr std::size_t kMaxLineBytes = 4096;

    using Emit = std::function<void(const GatheredLine&)>;

    LineGatherer(Ending ending, std::chrono::milliseconds quiet) noexcept
        : ending_(ending)
        , quiet_(quiet) {}

    static LineGatherer forReceived() { return {Ending::AfterLineFeed, kReceivedQuiet}; }
    static LineGatherer forTyped() { return {Ending::AtCarriageReturn, kTypedQuiet}; }

    // Bytes that came at `wall` / `steady`. A line that had been quiet for long enough before
    // them is given out first.
    void feed(std::span<const std::uint8_t> bytes, WallTime wall, SteadyTime steady,
              const Emit& give);
    // Gives out the open line if it has been quiet for long enough by `now`.
    void expire(SteadyTime now, const Emit& give);
    // Gives out the open line, quiet or not (the end of the run).
    void finish(const Emit& give);

    bool open() const noexcept { return open_; }
    // The open line's bytes so far (empty while none is open).
    std::string_view pending() const noexcept { return line_; }
    // When the open line will have been quiet for long enough.
    SteadyTime quietDeadline() const noexcept { return last_ + quiet_; }

private:
    static constexpr std::chrono::milliseconds kReceivedQuiet{500};
    static constexpr std::chrono::milliseconds kTypedQuiet{1000};

    void emitLine(const Emit& give);

    Ending ending_;
    std::chrono::milliseconds quiet_;
    std::string line_;
    bool open_ = false;
    WallTime began_{};
    SteadyTime last_{};
};

} // namespace vemra

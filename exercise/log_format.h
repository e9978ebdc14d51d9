#pragma once
// The session log's vocabulary: every mark and every fixed word of its lines, in one place. The
// writer builds each line with the functions here, and whatever reads a log (the tests, the
// report) takes lines apart with parseLine() and the same constants. doc/log-format.md
// describes the format for people; a change to a line goes with a new kVersion there and here.
//
// A line is "<local date and time to the ms> [<port> ]<mark> <text>\n":
//   2026-12-22 06:38:30.331 COM2 > HELP                      a command the cycle sent
//   2026-12-22 06:38:30.402 COM2 < HELP: INFO ERRORS         what arrived
//   2026-12-22 06:38:31.020 COM2 > typed: привет             keys typed into the panel
//   2026-12-22 06:38:34.331 COM2 ! no reply to HELP within 2.0 s
//   2026-12-22 06:38:34.400 x '4.5' is not a valid integer value.
//   2026-12-22 06:38:35.000 = COM2 speed 300                 the run's own events

#include "exercise/command_table.h"
#include "exercise/run_counts.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::logformat {

// The format's version, given in the run's first line ("log format 2"). Version 1 had no
// judged replies, line state or reply rules (doc/log-format.md says what came in 2).
inline constexpr int kVersion = 2;

// The marks, each followed by a blank.
inline constexpr char kSent = '>';
inline constexpr char kReceived = '<';
inline constexpr char kSilent = '!';
inline constexpr char kFailure = 'x';
inline constexpr char kNote = '=';

// Fixed words after a mark.
inline constexpr std::string_view kTyped = "typed: ";        // > typed: ...
inline constexpr std::string_view kNoReply = "no reply to "; // ! no reply to HELP ...
inline constexpr std::string_view kWithin = "within ";       //   ... within 2.0 s
inline constexpr std::string_view kBeforeNext = "before the next command";
inline constexpr std::string_view kRunStart = "run start: ";    // = run start: ...
inline constexpr std::string_view kFormatField = "log format "; //   its fields
inline constexpr std::string_view kFolderField = "folder ";
inline constexpr std::string_view kOptionsField = "options: ";
inline constexpr std::string_view kNoOptions = "none";
inline constexpr std::string_view kCodePageField = "code page ";
inline constexpr std::string_view kReplyTimeoutField = "reply timeout ";
inline constexpr std::string_view kReplyCheckOff = "off";
inline constexpr std::string_view kLocalTimeField = "local time ";
inline constexpr std::string_view kOpenAt = ": open at "; // = COM2 = DEVICE: open at ...
inline constexpr std::string_view kClosed = ": closed ("; // = COM2: closed (released)
inline constexpr std::string_view kSpeed = " speed ";     // = COM2 speed 300
inline constexpr std::string_view kSendingOn = "sending on";
inline constexpr std::string_view kSendingOff = "sending off";
inline constexpr std::string_view kSummary = "summary "; // = summary HELP sent ...
inline constexpr std::string_view kLastSilent = ", last silent ";
inline constexpr std::string_view kTotal = "total ";     // = total 21.4s, ...
inline constexpr std::string_view kRunEnd = "run end: "; // = run end: ...; verdict 0, ...
inline constexpr std::string_view kVerdict = "; verdict ";
inline constexpr std::string_view kLogNote = "log: "; // = log: ...
inline constexpr std::string_view kReply = "reply ";  // = reply INFO good, ...
inline constexpr std::string_view kFirstByte = "first byte ";
inline constexpr std::string_view kComplete = "complete ";
inline constexpr std::string_view kTypedInto = "keys typed into it";
inline constexpr std::string_view kReplyTo = " reply to ";        // ! wrong reply to INFO: ...
inline constexpr std::string_view kLines = " lines: ";            // = COM2 lines: CTS on, ...
inline constexpr std::string_view kLineErrors = " line errors: "; // = COM2 line errors: ...
inline constexpr std::string_view kLineSummary = "line ";         // = line COM2 frame 0 ...
inline constexpr std::string_view kPromptField = "prompt ";       // run start: ..., prompt '> '
inline constexpr std::string_view kExpectField = "expect ";       //   ..., expect INFO /.../
inline constexpr std::string_view kStrictField = "strict";

// Why a port closed, as the closing line says it.
inline constexpr std::string_view kClosedHungUp = "device hung up";
inline constexpr std::string_view kClosedNumberChanged = "another port was chosen";
inline constexpr std::string_view kClosedReleased = "released";

// A line taken apart. The views point into the line given to parseLine().
struct Line {
    std::string_view time; // "2026-12-22 06:38:30.331"
    std::string_view port; // "COM2", or empty
    char mark = 0;
    std::string_view text; // after the mark and its blank
};

// The parts of one line (without its line end), or nothing when it is no log line.
std::optional<Line> parseLine(std::string_view line) noexcept;

// The log text of received or typed bytes back to the bytes: "\\" and "\xNN" undone, every
// other character as its UTF-8 bytes.
std::string unescaped(std::string_view text);

// Text from outside the program (paths, options, pause texts, messages that quote them) as a
// line shows it: valid UTF-8 as it is, but control characters (C0, DEL, C1), the backslash and
// bytes that are no UTF-8 as "\xNN" ("\\" for the backslash), so that nothing from outside can
// end a line or start one. Every builder below writes its fields this way.
std::string outside(std::string_view text);

// ---- The lines' texts, as written after the time and the port: the mark, a blank, the text ----

struct RunStart {
    std::string program; // name and version
    std::string version;
    std::string folder;
    std::string options; // as given; empty: none
    std::string codePage;
    std::optional<std::chrono::nanoseconds> replyTimeout; // nothing: the reply check is off
    std::string localTime;                                // "UTC+03:00"
    // The reply rules in force, when any: the prompt as typed (escapes), each command's
    // pattern, whether line errors fail the run.
    std::optional<std::string> prompt;
    std::vector<std::pair<std::string, std::string>> patterns;
    bool strict = false;
};
std::string runStart(const RunStart& start);

// A note of the run's own: "= " and the text.
std::string note(std::string_view text);

// The port lines, also written to standard error as they are (without the mark).
std::string portOpened(std::string_view port, std::string_view device, std::string_view line);
std::string portClosed(std::string_view port, std::string_view reason);
std::string speedSet(std::string_view port, std::int32_t baud);

std::string sending(bool on);
std::string commandSent(Command command);
// The prefixes of gathered received and typed lines, their bytes' log text following.
inline constexpr std::string_view kReceivedPrefix = "< ";
inline constexpr std::string_view kTypedPrefix = "> typed: ";
// A silent command: no reply within `timeout`, or (nothing) before the next command.
std::string silent(Command command, std::optional<std::chrono::nanoseconds> timeout);
// A failure with the text its error box shows; `shown` false when no box showed it because
// another was open.
std::string failure(std::string_view message, bool shown = true);
inline constexpr std::string_view kNotShown = " (not shown: a box was open)";

// The summary: one line per command that was sent or failed, then one per port's line, then the
// total; also what standard error gets at the end of a run (without the mark).
//   summary HELP sent 120 answered 118 silent 1 open 1 failed 2, last silent <time>, good 117
//     wrong 1 garbled 0 incomplete 0, first byte p50 X ms p95 X ms p99 X ms max X ms, complete
//     p50 X ms ..., longest silent streak 1
//   line COM2 frame 0 parity 0 ...
//   total <length>, received N bytes, sent M bytes
// With the reply check off only sent and failed; "first byte" only when something was answered,
// "complete" only with a prompt.
std::vector<std::string> summaryLines(const RunCounts& counts, bool replyCheck, bool prompt,
                                      std::chrono::nanoseconds length);

// How a run ended, in the words both programs use.
inline constexpr std::string_view kEndWindowClosed = "the window was closed";
inline constexpr std::string_view kEndDisplayGone = "the display went away";
inline constexpr std::string_view kEndNotMade = "the window could not be made";
std::string endBySignal(int signal);                        // "SIGTERM"
std::string endByDuration(std::chrono::nanoseconds length); // "its duration (1m 00s) has passed"
std::string endByMaxSilent(std::uint64_t count);            // "5 silent commands in a row (...)"
std::string endNotOpened(std::string_view port, std::string_view target);

// A judged reply: "= reply INFO good, first byte 12.3 ms, complete 40.1 ms", with ", keys typed
// into it", ", judged on its first 64 KiB (N bytes more)" and ", cut by the run's end" where they
// apply.
std::string replyJudged(Command command, ReplyOutcome outcome, std::chrono::nanoseconds firstByte,
                        std::optional<std::chrono::nanoseconds> complete, bool typedInto,
                        std::uint64_t beyond, bool cutByTheEnd = false);
inline constexpr std::string_view kCutByTheEnd = "cut by the run's end";
// A bad reply: "! wrong reply to INFO: <detail>" (the reply as received bytes are written, cut to
// kReplyShown characters; or why the match gave up), "! garbled reply to INFO: byte 0x01 at 12",
// "! incomplete reply to INFO: no prompt within 2.0 s of quiet".
inline constexpr std::size_t kReplyShown = 120;
std::string badReply(Command command, ReplyOutcome outcome, std::string_view detail);
// The detail of an incomplete reply: "no prompt within 2.0 s of quiet", or "no prompt before
// the next command".
std::string noPrompt(std::optional<std::chrono::nanoseconds> quiet);
// `text` cut to `characters` UTF-8 characters, "…" after it when it was cut.
std::string cut(std::string_view text, std::size_t characters);

// The line's state: "= COM2 lines: CTS on, DSR on (3 changes), DCD off, RI off" (an input that
// changed more than once since the reading before says how often); "= COM2 line errors: frame 2,
// overrun 1 (since open: frame 5, overrun 1)"; what a device cannot tell.
std::string lines(std::string_view port, const ModemInputs& inputs, const LineCounts& transitions);
std::string lineErrors(std::string_view port, const LineCounts& added, const LineCounts& sinceOpen);
std::string noLineErrors(std::string_view port);
std::string noModemLines(std::string_view port);
// New line errors as a garbled reply's reason: "2 frame errors, 1 overrun".
std::string lineErrorWhy(const LineCounts& added);
// The run's line counts of a port, for the end: "line COM2 frame 0 parity 0 overrun 0 break 0
// buffer 0, CTS changes 0, DSR changes 0, DCD changes 0, RI changes 0", or "line COM2 not
// counted by the device"; standard error gets them too.
std::string lineSummary(const PortLineCounts& port);
// "12.3 ms".
std::string milliseconds(std::chrono::nanoseconds time);

// "run end: <how>", and for a run with a verdict "run end: <how>; verdict <code>, <its words>".
std::string runEnd(std::string_view how);
std::string runEnd(std::string_view how, int code, std::string_view verdict);

// The log's notes on itself. dropped() is the line; droppedText() its words, which standard
// error gets after the names of the files concerned.
std::string dropped(std::uint64_t events, std::uint64_t bytes);
std::string droppedText(std::uint64_t events, std::uint64_t bytes);
std::string reopenFailed(std::string_view path, std::string_view error);
std::string reopened();

} // namespace vemra::logformat

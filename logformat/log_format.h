#pragma once
// The session log's lines, built: the writer makes each one with the functions here, in the
// words of log_vocabulary.h (which whatever reads a log takes lines apart with). They take plain
// values (a command by its name, a reply's outcome by its word), so that the format knows
// nothing of the program that writes it; the summary of a run's counts is built beside the counts
// (exercise/run_summary.h).

#include "base/line_state.h"
#include "logformat/log_vocabulary.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::logformat {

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
    // The machine's name (gethostname): runs of bays on several machines stay apart. Written
    // last; empty: not written.
    std::string host = {};
};
std::string runStart(const RunStart& start);

// A note of the run's own: "= " and the text.
std::string note(std::string_view text);

// The port lines, also written to standard error as they are (without the mark).
std::string portOpened(std::string_view port, std::string_view device, std::string_view line);
std::string portClosed(std::string_view port, std::string_view reason);
std::string speedSet(std::string_view port, std::int32_t baud);

std::string sending(bool on);
// A command the cycle sent, by its name: "> HELP".
std::string commandSent(std::string_view command);
// A silent command: no reply within `timeout`, or (nothing) before the next command.
std::string silent(std::string_view command, std::optional<std::chrono::nanoseconds> timeout);
// A failure with the text its error box shows; `shown` false when no box showed it because
// another was open. Its line names the port it concerns, when it concerns one.
std::string failure(std::string_view message, bool shown = true);
// Failures like the one before, folded into one line when something changes: "COM2: the same
// failure 10 more times, until 14:37:06.310" (a note's text).
std::string sameFailure(std::string_view port, std::uint64_t times,
                        std::chrono::system_clock::time_point until);
// An outage that ended, as a note's text: "COM2 away from 14:36:51.120 to 14:37:06.310 (15.2 s),
// 7 commands not sent".
std::string portAway(std::string_view port, std::chrono::system_clock::time_point from,
                     std::chrono::system_clock::time_point to, std::chrono::nanoseconds length,
                     std::uint64_t notSent);
// "14:36:51.120": a local clock time to the millisecond.
std::string clockTime(std::chrono::system_clock::time_point time);

// How a run ended, in the words both programs use (the fixed ones: log_vocabulary.h).
std::string endBySignal(int signal);                        // "SIGTERM"
std::string endByDuration(std::chrono::nanoseconds length); // "its duration (1m 00s) has passed"
std::string endByMaxSilent(std::uint64_t count);            // "5 silent commands in a row (...)"
std::string endNotOpened(std::string_view port, std::string_view target);

// A judged reply: "= reply INFO good, first byte 12.3 ms, complete 40.1 ms", with ", keys typed
// into it" and ", judged on its first 64 KiB (N bytes more)" where they apply; a reply the run's
// end cut short is "= reply INFO cut, first byte 12.3 ms".
// The outcome is its word (kGood, kWrong, kGarbled, kIncomplete, kCut).
std::string replyJudged(std::string_view command, std::string_view outcome,
                        std::chrono::nanoseconds firstByte,
                        std::optional<std::chrono::nanoseconds> complete, bool typedInto,
                        std::uint64_t beyond);
// A bad reply: "! wrong reply to INFO: <detail>" (the reply as received bytes are written, cut to
// kReplyShown characters; or why the match gave up), "! garbled reply to INFO: byte 0x01 at 12",
// "! incomplete reply to INFO: no prompt within 2.0 s of quiet".
inline constexpr std::size_t kReplyShown = 120;
std::string badReply(std::string_view command, std::string_view outcome, std::string_view detail);
// The detail of an incomplete reply: "no prompt within 2.0 s of quiet", or "no prompt before
// the next command".
std::string noPrompt(std::optional<std::chrono::nanoseconds> quiet);
// `text` cut to `characters` UTF-8 characters, "…" after it when it was cut.
std::string cut(std::string_view text, std::size_t characters);

// The line's state: "= COM2 lines: CTS on, DSR on (3 changes), DCD off, RI off" (an input that
// changed more than once since the reading before says how often); "= COM2 line errors: frame 2,
// overrun 1 (since open: frame 5, overrun 1)"; what a device cannot tell.
std::string lines(std::string_view port, const ModemInputs& inputs, const LineCounts& transitions);
// The inputs as that line names them: "CTS on, DSR on, DCD off, RI off".
std::string modemInputsText(const ModemInputs& inputs, const LineCounts& transitions);
std::string lineErrors(std::string_view port, const LineCounts& added, const LineCounts& sinceOpen);
std::string noLineErrors(std::string_view port);
std::string noModemLines(std::string_view port);
// New line errors as a garbled reply's reason: "2 frame errors, 1 overrun".
std::string lineErrorWhy(const LineCounts& added);
// "12.3 ms".
std::string milliseconds(std::chrono::nanoseconds time);

// "run end: <how>", and for a run with a verdict "run end: <how>; verdict <code>, <its reasons>"
// (the first, then "; also " and each further one).
std::string runEnd(std::string_view how);
std::string runEnd(std::string_view how, int code, const std::vector<std::string>& reasons);
// The reasons as one text: "7 commands could not be sent (...); also 1 silent command".
std::string reasonsText(const std::vector<std::string>& reasons);
// When the run ends inside a silent streak, what follows the run end line's words: "; the device
// last answered at 14:31:02.447 (5 silent in a row since)", or "; the device never answered (5
// silent in a row since)"; nothing outside a streak.
std::string sinceLastAnswered(std::optional<std::chrono::system_clock::time_point> lastAnswered,
                              std::uint64_t silentInARow);

// The log's notes on itself. dropped() is the line; droppedText() its words, which standard
// error gets after the names of the files concerned.
std::string dropped(std::uint64_t events, std::uint64_t bytes);
std::string droppedText(std::uint64_t events, std::uint64_t bytes);
// The capture's writer fell behind: "= capture: N bytes were dropped while writing fell behind";
// its words, which standard error gets after the capture's name.
std::string captureDropped(std::uint64_t bytes);
std::string captureDroppedText(std::uint64_t bytes);
// A reply beyond the log's bound: "= COM2: N bytes of the reply to HELP were left out of the
// log, which keeps 1 MiB of a reply (--log-reply-limit)"; before any command "of what came
// before the first command".
std::string leftOut(std::string_view port, std::optional<std::string_view> command,
                    std::uint64_t bytes, std::uint64_t limit);
// "1 MiB", "64 KiB", "1000 bytes".
std::string sizeText(std::uint64_t bytes);
std::string reopenFailed(std::string_view path, std::string_view error);
std::string reopened();

// Who the run is: "= run identity: name bay1, port COM2, device /dev/pts/3 (via COM2 in DIR),
// options: --name bay1 ..." (options as the first line gives them).
struct RunIdentity {
    std::string name;
    std::string port;
    std::string device;
    std::string options;
};
std::string runIdentity(const RunIdentity& identity);

// A port that could not be opened at the start, waited for, as notes: "waiting up to 1m 30s
// for COM2 = DEVICE (HOW)", then "waited 4.2s for COM2" once it opened, or "waited 1m 30s for
// COM2, in vain".
std::string waitingFor(std::string_view port, std::string_view target,
                       std::chrono::nanoseconds length);
std::string waited(std::string_view port, std::chrono::nanoseconds length, bool found);

} // namespace vemra::logformat

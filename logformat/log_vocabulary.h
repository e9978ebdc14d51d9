#pragma once
// The session log's words: its version, every mark and fixed word of its lines, and the reading
// of a line, in plain C++ (no Qt), so that whatever reads a log (the tests, the report, a fuzz
// target) takes lines apart with the very constants the writer (log_format.h) builds them
// with. doc/log-format.md describes the format for people; a change to a line goes with a new
// kVersion there and here.
//
// A line is "<local date and time to the ms> [<port> ]<mark> <text>\n":
//   2026-12-22 06:38:30.331 COM2 > HELP                      a command the cycle sent
//   2026-12-22 06:38:30.402 COM2 < HELP: INFO ERRORS         what arrived
//   2026-12-22 06:38:31.020 COM2 > typed: привет             keys typed into the panel
//   2026-12-22 06:38:34.331 COM2 ! no reply to HELP within 2.0 s
//   2026-12-22 06:38:34.400 x '4.5' is not a valid integer value.
//   2026-12-22 06:38:35.000 = COM2 speed 300                 the run's own events

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemra::logformat {

// The format's version, given in the run's first line ("log format 3"). Version 1 had no
// judged replies, line state or reply rules; version 2 no outages, cut replies, ports on failure
// lines or verdict reasons (doc/log-format.md says what came in each).
inline constexpr int kVersion = 3;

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
inline constexpr std::string_view kReplyTo = " reply to "; // ! wrong reply to INFO: ...
inline constexpr std::string_view kLines = " lines: ";     // = COM2 lines: CTS on, ...
inline constexpr std::string_view kNoModemLines = "the device reports no modem lines";
inline constexpr std::string_view kLineErrors = " line errors: "; // = COM2 line errors: ...
inline constexpr std::string_view kLineSummary = "line ";         // = line COM2 frame 0 ...
inline constexpr std::string_view kPromptField = "prompt ";       // run start: ..., prompt '> '
inline constexpr std::string_view kExpectField = "expect ";       //   ..., expect INFO /.../
inline constexpr std::string_view kStrictField = "strict";
// The first line's last field: the host the run was on ("..., host bench1").
inline constexpr std::string_view kHostField = "host ";
// vemra-soak with --name: who the run is, after its first line and again after each rotation.
inline constexpr std::string_view kRunIdentity = "run identity: "; // = run identity: name ...
inline constexpr std::string_view kNameField = "name ";
inline constexpr std::string_view kPortField = "port ";
inline constexpr std::string_view kDeviceField = "device ";
// vemra-soak with --wait-port: a port not there at the start.
inline constexpr std::string_view kWaitingFor = "waiting up to "; // = waiting up to 1m 30s for ...
inline constexpr std::string_view kWaited = "waited ";            // = waited 4.2s for COM2
inline constexpr std::string_view kInVain = ", in vain";

// Version 3: a port's outage, "= COM2 away from 14:36:51.120 to 14:37:06.310 (15.2 s), 7
// commands not sent", and a failure that repeated while nothing changed, folded: "= COM2: the
// same failure 10 more times, until 14:37:06.310".
inline constexpr std::string_view kAwayFrom = " away from ";
inline constexpr std::string_view kAwayTo = " to ";
inline constexpr std::string_view kNotSent = " commands not sent";
inline constexpr std::string_view kNotSentOne = " command not sent";
inline constexpr std::string_view kSameFailure = ": the same failure ";
inline constexpr std::string_view kMoreTimes = " more times, until ";
inline constexpr std::string_view kMoreTime = " more time, until ";
// Version 3: the verdict's further reasons after its first, and when the device last answered
// when the run ended inside a silent streak: "run end: ...; verdict 7, 7 commands could not be
// sent (port away 15.2 s in 1 outage); also 1 silent command; the device last answered at
// 14:31:02.447 (5 silent in a row since)".
inline constexpr std::string_view kAlso = "; also ";
inline constexpr std::string_view kLastAnswered = "; the device last answered at ";
inline constexpr std::string_view kNeverAnswered = "; the device never answered (";
inline constexpr std::string_view kSilentSince = " silent in a row since)";
// Version 3: what the log left out by design. The capture's writer fell behind: "= capture: N
// bytes were dropped while writing fell behind"; a reply beyond the log's bound: "= COM2: N bytes
// of the reply to HELP were left out of the log, which keeps 1 MiB of a reply
// (--log-reply-limit)".
inline constexpr std::string_view kCaptureNote = "capture: ";
inline constexpr std::string_view kCaptureDropped = " bytes were dropped while writing fell behind";
inline constexpr std::string_view kLeftOut = " bytes of ";
inline constexpr std::string_view kLeftOutOfTheLog = " were left out of the log, which keeps ";

inline constexpr std::string_view kLeadsTo = " = "; // = COM2 = /dev/pts/3 (...): open at ...

// A judged reply's outcomes, as its lines and the summary name them.
inline constexpr std::string_view kGood = "good";
inline constexpr std::string_view kWrong = "wrong";
inline constexpr std::string_view kGarbled = "garbled";
inline constexpr std::string_view kIncomplete = "incomplete";
inline constexpr std::string_view kCut = "cut"; // version 3: a reply the run's end cut short

// The summary's counts, each its word, a blank and the number: "sent 12 answered 11 ...".
inline constexpr std::string_view kSentCount = "sent";
inline constexpr std::string_view kAnsweredCount = "answered";
inline constexpr std::string_view kSilentCount = "silent";
inline constexpr std::string_view kOpenCount = "open";
inline constexpr std::string_view kFailedCount = "failed";
inline constexpr std::string_view kLongestSilentStreak = "longest silent streak ";
// Its reply times: "first byte p50 12.3 ms p95 ... max 40.1 ms", the quantiles in this order.
struct Quantile {
    std::string_view name;
    double fraction;
};
inline constexpr Quantile kQuantiles[] = {{"p50", 0.50}, {"p95", 0.95}, {"p99", 0.99}};
inline constexpr std::string_view kMaxField = "max";
inline constexpr std::string_view kMilliseconds = " ms";
// The total's fields: "total 4.2s, received 914 bytes, sent 30 bytes".
inline constexpr std::string_view kReceivedField = ", received ";
inline constexpr std::string_view kSentField = ", sent ";
inline constexpr std::string_view kBytes = " bytes";
// Version 3, after them: ", port away 15.2 s in 1 outage" and, with the reply check, the run's
// own ", longest silent streak 5" (silent commands in a row, whichever they were).
inline constexpr std::string_view kPortAwayField = ", port away ";
inline constexpr std::string_view kInOutages = " in ";
inline constexpr std::string_view kOutage = " outage";
// The writer's note on events it dropped: "log: 3 events with 120 bytes were dropped ...".
inline constexpr std::string_view kDroppedEvents = " events with ";
inline constexpr std::string_view kDroppedBytes = " bytes were dropped while writing fell behind";

// How a run ended, in the words both programs use: the fixed ones (log_format.h builds the
// others).
inline constexpr std::string_view kEndWindowClosed = "the window was closed";
inline constexpr std::string_view kEndDisplayGone = "the display went away";
inline constexpr std::string_view kEndNotMade = "the window could not be made";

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
// How many bytes unescaped(text) gives, without building them.
std::size_t unescapedSize(std::string_view text) noexcept;

// Text from outside the program (paths, options, pause texts, messages that quote them) as a
// line shows it: valid UTF-8 as it is, but control characters (C0, DEL, C1), the backslash and
// bytes that are no UTF-8 as "\xNN" ("\\" for the backslash), so that nothing from outside can
// end a line or start one. Every builder of log_format.h writes its fields this way.
std::string outside(std::string_view text);
// A message for one line of a terminal: control characters (C0, DEL, C1) as outside() writes
// them, everything else (backslashes, bytes that are no UTF-8) as it is.
std::string controlsEscaped(std::string_view text);

// The time a port was away: "15.2 s" below a minute, then as a run's length ("1m 05s", "8h 00m
// 03s"); with its outages, "15.2 s in 1 outage", "0.0 s in 0 outages".
std::string awayLength(std::chrono::nanoseconds length);
std::string awayText(std::chrono::nanoseconds length, std::uint64_t outages);

// The prefixes of gathered received and typed lines, their bytes' log text following.
inline constexpr std::string_view kReceivedPrefix = "< ";
inline constexpr std::string_view kTypedPrefix = "> typed: ";
inline constexpr std::string_view kNotShown = " (not shown: a box was open)";
// Version 2 only: a judged reply the run's end cut short (version 3 counts it cut).
inline constexpr std::string_view kCutByTheEnd = "cut by the run's end";

} // namespace vemra::logformat

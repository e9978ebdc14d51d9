#pragma once
// What the report knows of one run of a log, as the log reader (log_reader.h) gathers it: the
// run's setup from its first line, who it is (its host and name), its ports, how it ended, per
// command what its summary says and what its lines show, and its events over time. Everything is
// bounded: the series and bins of time_series.h, the few texts worth showing in full, each once
// however often it came (folded, with its count and its first and last time).

#include "logformat/latency_histogram.h"
#include "report/time_series.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vemra::report {

// How many of a kind are kept in full: the distinct bad replies, failures and lines that are not
// log lines (each with how often it came), the first outages, and how much of a bad reply's
// received text.
inline constexpr std::size_t kBadRepliesKept = 20;
inline constexpr std::size_t kFirstOutages = 20;
inline constexpr std::size_t kFailuresKept = 10;
inline constexpr std::size_t kStrayLinesKept = 5;
inline constexpr std::size_t kReplyTextKept = 1024;
inline constexpr std::size_t kStrayTextKept = 160;
// A log names four commands and one port or two; beyond these many names a line's command or
// port is not followed (a log no program wrote), so memory stays bounded.
inline constexpr std::size_t kNamesKept = 16;

// Reply times as a summary line gives them, in ms.
struct Quantiles {
    double p50 = 0;
    double p95 = 0;
    double p99 = 0;
    double max = 0;
};

// A command's summary line, as far as the log's version and the reply check wrote it.
struct SummaryFigures {
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
    bool replyCheck = false; // answered, silent and open were written
    std::uint64_t answered = 0;
    std::uint64_t silent = 0;
    std::uint64_t open = 0;
    std::string lastSilent;
    bool judged = false; // version 2: the outcomes and the longest silent streak
    std::uint64_t good = 0;
    std::uint64_t wrong = 0;
    std::uint64_t garbled = 0;
    std::uint64_t incomplete = 0;
    std::optional<std::uint64_t> cut; // version 3
    std::uint64_t longestSilentStreak = 0;
    std::optional<Quantiles> firstByte;
    std::optional<Quantiles> complete;
};

struct RunCommand {
    std::string name;
    // What its lines show.
    std::uint64_t sent = 0;
    std::uint64_t silent = 0;
    std::uint64_t good = 0;
    std::uint64_t wrong = 0;
    std::uint64_t garbled = 0;
    std::uint64_t incomplete = 0;
    std::uint64_t cut = 0;
    std::uint64_t silentStreak = 0;
    std::uint64_t longestSilentStreak = 0;
    LatencyHistogram firstByteTimes;
    LatencyHistogram completeTimes;
    ReplySeries firstByte;
    ReplySeries complete;
    // What its summary line says, when the run wrote one.
    std::optional<SummaryFigures> summary;

    std::uint64_t answered() const noexcept { return good + wrong + garbled + incomplete + cut; }
};

struct RunPort {
    std::string name;   // "COM2", or the device path vemra-soak was given
    std::string device; // what it led to at its last opening, and how it was found
    std::uint64_t openings = 0;
    std::uint64_t closings = 0;
    std::uint64_t hangUps = 0;
    std::string lineSummary; // the run's end line of its line counts, after the port's name
};

// Bad replies that the log says alike (the same command, outcome and words), once.
struct BadReply {
    std::string command;
    std::string outcome;
    std::string detail; // what the "!" line says after the command's name
    std::string reply;  // the received lines after the first one's command, as the log writes them
    std::uint64_t count = 0;
    std::string first; // the commands' times, as their lines give them
    std::string last;
};

// A failure's text, once, however often it came.
struct FailureText {
    std::string text; // as the "x" line gives it, cut
    std::uint64_t count = 0;
    std::string first; // the lines' times ("the same failure" notes count to their "until")
    std::string last;
};

// An outage of a port, as its line (version 3) gives it: from and to as local clock times, its
// length, the commands not sent meanwhile; and where it lies in the run (ms from its start).
struct Outage {
    std::string port;
    std::string from; // "14:36:51.120"
    std::string to;
    std::string length; // "15.2 s"
    std::uint64_t notSent = 0;
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
};

// Lines that are not log lines, alike in their beginning, once: with their numbers in their file.
struct StrayLine {
    std::string text; // as outside text (logformat::outside), cut
    std::uint64_t count = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

enum class EventKind : std::size_t {
    Silent,
    BadReply,
    Failure,
    PortClosed,
    HangUp,
    LineErrors,
    SendingOn,
    SendingOff, // the last
};
inline constexpr std::size_t kEventKinds = static_cast<std::size_t>(EventKind::SendingOff) + 1;

// A run's events per interval: the timeline's rows, and received bytes per minute.
inline constexpr std::int64_t kEventWidthMs = 100;
inline constexpr std::size_t kEventBins = 1024;
inline constexpr std::int64_t kMinuteMs = 60'000;

// Bins for each kind of event, kEventBins of kEventWidthMs.
inline std::array<TimeBins, kEventKinds> eventBins() {
    return []<std::size_t... Kind>(std::index_sequence<Kind...>) {
        return std::array<TimeBins, kEventKinds>{
            ((void)Kind, TimeBins(kEventWidthMs, kEventBins))...};
    }
    (std::make_index_sequence<kEventKinds>());
}

struct Run {
    std::string file;          // the log as given on the command line, or as found in a folder
    std::size_t runInFile = 0; // from 1
    std::uint64_t firstLine = 0;
    // Its last line, in the same file, or in a later one of its log's files (a run its log's
    // rotation split: its start in bay1.log.1, its end in bay1.log).
    std::string lastFile;
    std::uint64_t lastLine = 0;

    // Its first line's fields; without the line (a log opened again, lines after a run's end)
    // nothing of them is known.
    bool startSeen = false;
    int version = 0; // of the format; 1 for a first line without the field
    std::string program;
    std::string programVersion;
    std::string folder;
    std::string options;
    std::string codePage;
    std::string replyTimeout; // "2.0 s", "off"
    std::string localTime;
    std::string prompt;               // as typed, with its escapes; empty: none
    std::vector<std::string> expects; // "HELP /^Commands/"
    bool strict = false;
    std::string host; // the machine it ran on (from 1.2.0); empty: not said
    // vemra-soak with --name: who the run is (its identity line).
    std::string name;
    std::string identityPort; // the port as given
    // The port of its first command, the one it exercised.
    std::string commandPort;

    std::string startText; // the first and last lines' times
    std::string endText;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    std::optional<std::string> howEnded; // the run end line's words
    std::optional<int> verdict;
    std::string verdictWords;
    std::vector<std::string> verdictReasons; // every reason, worst first (version 3: several)
    // Ended inside a silent streak (version 3): when the device last answered ("14:31:02.447";
    // empty when it never did) and how many were silent in a row since.
    std::optional<std::uint64_t> silentAtTheEnd;
    std::string lastAnswered;
    bool summarySeen = false;
    bool totalSeen = false; // the run's last line: it ended as a run ends
    std::string length;     // the total's
    std::uint64_t bytesReceived = 0;
    std::uint64_t bytesSent = 0;
    std::string portAway; // the total's "15.2 s in 1 outage" (version 3)
    std::optional<std::uint64_t> longestSilentInARow; // the total's: the run's own streak
    // The same from its lines (silences in a row, whichever command), and when the device last
    // answered by them: for a run without its total.
    std::uint64_t silentInARowSeen = 0;
    std::uint64_t longestSilentInARowSeen = 0;
    std::string lastAnsweredSeen; // the answered command's time

    std::vector<RunCommand> commands; // in the order first seen
    std::vector<RunPort> ports;

    std::array<TimeBins, kEventKinds> events = eventBins();
    TimeBins received{kMinuteMs, kEventBins}; // bytes of "<" lines, a line feed each
    ReplySeries replies;                      // every command's first-byte times together
    LatencyHistogram firstByteTimes;          // the same, for the run's quantiles

    std::uint64_t badReplies = 0;
    std::vector<BadReply> foldedBadReplies;
    // The port's outages as their lines give them, the first few in full; the time away per
    // interval (ms in each of the events' intervals), for bands across the charts.
    std::uint64_t outages = 0;
    std::uint64_t notSent = 0;
    std::int64_t awayMs = 0;
    std::vector<Outage> firstOutages;
    TimeBins away{kEventWidthMs, kEventBins};
    // What the log left out by design: bytes the capture dropped, bytes of replies beyond the
    // log's bound.
    std::uint64_t captureDroppedBytes = 0;
    std::uint64_t leftOutBytes = 0;
    std::uint64_t failures = 0; // failure lines, and the repeats folded into one
    std::vector<FailureText> foldedFailures;
    std::uint64_t lineErrors = 0;    // the new errors the "line errors" lines count
    std::uint64_t droppedEvents = 0; // the writer fell behind
    std::uint64_t logLines = 0;
    std::uint64_t strayLines = 0; // lines within the run that are not log lines
    std::uint64_t unfollowed = 0; // log lines of commands or ports beyond kNamesKept
    std::vector<StrayLine> foldedStrayLines;

    TimeBins& eventsOf(EventKind kind) { return events[static_cast<std::size_t>(kind)]; }
    const TimeBins& eventsOf(EventKind kind) const {
        return events[static_cast<std::size_t>(kind)];
    }
    // The command or port named `name`, made when first met; nothing beyond kNamesKept names.
    RunCommand* command(std::string_view name);
    RunPort* port(std::string_view name);
    // Killed or cut: the log ends before the run's last line.
    bool cutShort() const noexcept { return !totalSeen; }
};

// What the reader found in a file beside its runs.
struct FileRead {
    std::string file;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    std::uint64_t logLines = 0;
    std::size_t runs = 0;         // that began in it
    std::uint64_t strayLines = 0; // outside any run
    std::vector<StrayLine> foldedStrayLines;
    std::optional<std::uint64_t> cutLine; // the file ends inside this line, which is not read
};

} // namespace vemra::report

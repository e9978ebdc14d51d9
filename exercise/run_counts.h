#pragma once
// What a run did, per command: sent (the block went out whole) = answered + silent + open (its
// reply window was still open when the run ended), and failed apart (the send raised an error:
// the command could not go out); answered = good + wrong + garbled + incomplete + cut (a reply
// the run's end cut short), with the replies' times. Also the time of the last silent command,
// the longest run of silent ones, the bytes each way, per port what the device counted of its
// line, and for the run as a whole its longest run of silent commands (whichever they were),
// when the device last answered, and the time the port was away (its outages). The summary
// lines built from them are the log's (run_summary.h).

#include "base/line_state.h"
#include "exercise/command_table.h"
#include "exercise/reply_rules.h"
#include "logformat/duration_text.h"
#include "logformat/latency_histogram.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vemra {

struct CommandCounts {
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::uint64_t silent = 0;
    std::uint64_t open = 0;
    std::uint64_t failed = 0;
    std::optional<std::chrono::system_clock::time_point> lastSilent;
    std::uint64_t good = 0;
    std::uint64_t wrong = 0;
    std::uint64_t garbled = 0;
    std::uint64_t incomplete = 0;
    std::uint64_t cut = 0;
    std::uint64_t silentStreak = 0; // silent ones since the last answered one
    std::uint64_t longestSilentStreak = 0;
    LatencyHistogram firstByte;
    LatencyHistogram complete;

    // Counts an answered reply, judged or cut: it ends the command's silent streak.
    void judged(ReplyOutcome outcome) noexcept;
    std::uint64_t bad() const noexcept { return wrong + garbled + incomplete; }
};

// What the device counted of one port's line over the run (all its openings), or that it
// cannot tell.
struct PortLineCounts {
    std::string port;
    bool counted = false; // the device counts its line errors
    LineCounts counts;
};

// The time the port was away over the run: an outage runs from the hang-up or the failed
// opening that began it to the next opening, or to the run's end.
struct PortAway {
    std::uint64_t outages = 0;                                  // ended, and the one under way
    std::chrono::nanoseconds ended{0};                          // of the outages that have ended
    std::optional<std::chrono::steady_clock::time_point> since; // the one under way

    // All of it by `now`, the outage under way too.
    std::chrono::nanoseconds total(std::chrono::steady_clock::time_point now) const noexcept;
};

struct RunCounts {
    PerCommand<CommandCounts> commands;
    std::uint64_t bytesReceived = 0;
    std::uint64_t bytesSent = 0;
    std::vector<PortLineCounts> lines; // in the order the ports first opened
    // Silent commands in a row, whichever they were: since the last answered one, and the most.
    std::uint64_t silentInARow = 0;
    std::uint64_t longestSilentInARow = 0;
    std::optional<std::chrono::system_clock::time_point> lastAnswered; // its command's time
    PortAway away;

    std::uint64_t totalSent() const noexcept;
    std::uint64_t totalSilent() const noexcept;
    std::uint64_t totalAnswered() const noexcept;
    std::uint64_t totalBad() const noexcept;
    std::uint64_t totalCut() const noexcept;
    std::uint64_t totalFailed() const noexcept;
    std::uint64_t totalLineErrors() const noexcept;
    // The port's line counts, made when first asked for.
    PortLineCounts& lineOf(const std::string& port);

private:
    // The sum over the commands of what `of` takes from each.
    std::uint64_t total(std::uint64_t (*of)(const CommandCounts&)) const noexcept;
};

} // namespace vemra

/*
 * Keeps the tallies of a run and adds them up over commands and ports. CommandCounts::judged()
 * files each answered reply under its outcome, and the totals are summed afresh from the
 * per-command counts at every call, so there is no second copy to keep in step. Line errors are
 * kept by port, in entries that lineOf() makes on demand.
 */
#include "exercise/run_counts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace vemra {

// `of` is a plain function pointer, so the lambdas passed to it cannot capture anything.
std::uint64_t RunCounts::total(std::uint64_t (*of)(const CommandCounts&)) const noexcept {
    std::uint64_t total = 0;
    for (const CommandCounts& c : commands)
        total += of(c);
    return total;
}

std::uint64_t RunCounts::totalSent() const noexcept {
    return total([](const CommandCounts& c) { return c.sent; });
}

std::uint64_t RunCounts::totalSilent() const noexcept {
    return total([](const CommandCounts& c) { return c.silent; });
}

std::uint64_t RunCounts::totalAnswered() const noexcept {
    return total([](const CommandCounts& c) { return c.answered; });
}

// Cut replies are not in this sum though they are in totalAnswered(): good ones are answered less
// bad less cut.
std::uint64_t RunCounts::totalBad() const noexcept {
    return total([](const CommandCounts& c) { return c.bad(); });
}

std::uint64_t RunCounts::totalCut() const noexcept {
    return total([](const CommandCounts& c) { return c.cut; });
}

std::uint64_t RunCounts::totalFailed() const noexcept {
    return total([](const CommandCounts& c) { return c.failed; });
}

// With 5 s ended and an outage begun at 10 s, a `now` of 12 s gives 7 s. A `now` before the outage
// began adds nothing, not a negative time.
std::chrono::nanoseconds PortAway::total(std::chrono::steady_clock::time_point now) const noexcept {
    return ended + (since ? std::max(now - *since, std::chrono::steady_clock::duration::zero())
                          : std::chrono::steady_clock::duration::zero());
}

std::uint64_t RunCounts::totalLineErrors() const noexcept {
    std::uint64_t total = 0;
    for (const PortLineCounts& port : lines)
        total += port.counts.errors();
    return total;
}

// The reference holds only until another port is added, since the vector may then move its
// entries.
PortLineCounts& RunCounts::lineOf(const std::string& port) {
    for (PortLineCounts& known : lines) {
        if (known.port == port)
            return known;
    }
    return lines.emplace_back(PortLineCounts{port, false, {}});
}

// Leaves longestSilentStreak alone, so that has to be raised while the streak grows: its length is
// lost here. The run-wide streak and lastAnswered in RunCounts are not touched either.
void CommandCounts::judged(ReplyOutcome outcome) noexcept {
    ++answered;
    silentStreak = 0;
    switch (outcome) {
    case ReplyOutcome::Good:
        ++good;
        break;
    case ReplyOutcome::Wrong:
        ++wrong;
        break;
    case ReplyOutcome::Garbled:
        ++garbled;
        break;
    case ReplyOutcome::Incomplete:
        ++incomplete;
        break;
    case ReplyOutcome::Cut:
        ++cut;
        break;
    }
}

} // namespace vemra

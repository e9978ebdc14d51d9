#pragma once
// The verdict of a run without a window, as its exit code: the first that applies of
//   2  bad options (nothing was opened)
//   1  the port could not be opened when the run began (the run did not start)
//   4  not one command went out during the whole run
//   3  at least one command was silent (also a run ended early by --max-silent), or commands
//      went out and not one was answered (a run whose only command is still open at its end),
//      or, with the reply check on, replies came but not one was judged whole (each was cut by
//      the run's end)
//   7  at least one command was due and could not be sent (the port away, an opening that
//      failed, a refused write)
//   5  a reply was wrong, garbled or incomplete, when replies are judged by their text (a
//      prompt or a pattern is given)
//   6  the device counted line errors, with --strict
//   8  the run's record is not whole: the log, the JUnit report or the metrics could not be
//      written (a write error, a full disk, a folder gone), or the log dropped lines
//   0  commands went out and every one was answered
// With the reply check off nothing is judged, so the codes are 2, 1, 4, 7, 8 or 0.
//
// The exit code is one number, but the words name every reason that applies, worst first:
// "7 commands could not be sent (port away 15.2 s in 1 outage); also 1 silent command".
//
// Plain C++ beside the log's words, whose run end line gives these reasons: vemra-report judges
// a run of the window (or a run cut short) by these same rules, saying what it would be.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::soak {

enum class Verdict : int {
    Answered = 0,
    PortNotOpened = 1,
    BadOptions = 2,
    Silent = 3,
    NothingSent = 4,
    BadReplies = 5,
    LineErrors = 6,
    NotSent = 7,
    RecordNotWhole = 8,
};

struct RunOutcome {
    bool badOptions = false;
    bool portOpenedAtStart = true;
    std::uint64_t sent = 0;     // commands whose block went out whole
    std::uint64_t silent = 0;   // of which no reply came
    std::uint64_t answered = 0; // of which a reply came
    std::uint64_t bad = 0;      // of whose replies were wrong, garbled or incomplete
    std::uint64_t lineErrors = 0;
    bool replyCheck = true;
    bool judgesText = false; // a prompt or a pattern is given
    bool strict = false;
    std::uint64_t cut = 0;     // answered replies the run's end cut short (judged neither way)
    std::uint64_t notSent = 0; // commands due that could not go out (failed)
    std::uint64_t outages = 0; // of the port
    std::chrono::nanoseconds away{0};
    // What of the run's record was lost, and why: "the log (/dev/full: No space left on device,
    // from 14:20:01.002)"; empty while it is whole.
    std::vector<std::string> recordLost = {};
};

// Every verdict that applies, worst (the exit code's) first; Answered when none does.
std::vector<Verdict> verdictsOf(const RunOutcome& outcome);
Verdict verdictOf(const RunOutcome& outcome);

constexpr int exitCodeOf(Verdict verdict) noexcept {
    return static_cast<int>(verdict);
}

// A verdict in general words, as the README's table and --help give it: "at least one command
// could not be sent".
std::string_view verdictText(Verdict verdict, const RunOutcome& outcome) noexcept;
// The reason of one verdict in this run's counts: "7 commands could not be sent (port away
// 15.2 s in 1 outage)", "1 silent command".
std::string reasonText(Verdict verdict, const RunOutcome& outcome);
// Every reason that applies, worst first: the run end line's words after its code.
std::vector<std::string> reasonsOf(const RunOutcome& outcome);

} // namespace vemra::soak

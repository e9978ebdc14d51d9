#pragma once
// The verdict of a run without a window, as its exit code: the first that applies of
//   2  bad options (nothing was opened)
//   1  the port could not be opened when the run began (the run did not start)
//   4  not one command went out during the whole run
//   3  at least one command was silent (also a run ended early by --max-silent), or commands
//      went out and not one was answered (a run whose only command is still open at its end)
//   5  a reply was wrong, garbled or incomplete, when replies are judged by their text (a
//      prompt or a pattern is given)
//   6  the device counted line errors, with --strict
//   0  commands went out and every one was answered
// With the reply check off nothing is judged, so the codes are 2, 1, 4 or 0.

#include <cstdint>
#include <string_view>

namespace vemra::soak {

enum class Verdict : int {
    Answered = 0,
    PortNotOpened = 1,
    BadOptions = 2,
    Silent = 3,
    NothingSent = 4,
    BadReplies = 5,
    LineErrors = 6,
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
};

Verdict verdictOf(const RunOutcome& outcome) noexcept;

constexpr int exitCodeOf(Verdict verdict) noexcept {
    return static_cast<int>(verdict);
}

// "every command that went out was answered", for the log's and standard error's last lines.
std::string_view verdictText(Verdict verdict, const RunOutcome& outcome) noexcept;

} // namespace vemra::soak

#pragma once
// The verdict of a run without a window, as its exit code: the first that applies of
//   2  bad options (nothing was opened)
//   1  the port could not be opened when the run began (the run did not start)
//   4  not one command went out during the whole run
//   3  at least one command was silent (also a run ended early by --max-silent)
//   0  commands went out and every one was answered
// With the reply check off nothing is silent, so the codes are 2, 1, 4 or 0.

#include <cstdint>
#include <string_view>

namespace vemra::soak {

enum class Verdict : int {
    Answered = 0,
    PortNotOpened = 1,
    BadOptions = 2,
    Silent = 3,
    NothingSent = 4,
};

struct RunOutcome {
    bool badOptions = false;
    bool portOpenedAtStart = true;
    std::uint64_t sent = 0;   // commands whose block went out whole
    std::uint64_t silent = 0; // of which no reply came
    bool replyCheck = true;
};

Verdict verdictOf(const RunOutcome& outcome) noexcept;

constexpr int exitCodeOf(Verdict verdict) noexcept {
    return static_cast<int>(verdict);
}

// "every command was answered", for the log's and standard error's last lines.
std::string_view verdictText(Verdict verdict, bool replyCheck) noexcept;

} // namespace vemra::soak

#pragma once
// Processes a test or a benchmark starts, and only those: they are the only ones it signals.
// - ChildProcess: a program started with posix_spawn, its standard output and error captured
//   to files, waited for with a timeout, and killed by its PID if it is still running at the
//   end of scope.
// - runCommand: a short command run to its end for its standard output.
// - runInChild: a piece of the test's own code run in a forked child (to kill it, or to run it
//   as another user), waited for.

#include "temp_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

namespace vemra::test {

class ChildProcess {
public:
    // `environment` entries replace or add to the test's own environment; an empty value
    // removes the variable. `descriptors` hands the child descriptors of the caller's, by the
    // number the child sees: {3, pipeEnd} gives it a pipe as descriptor 3, and one given for
    // standard output or error (a pipe the caller reads, /dev/null) stands instead of the file.
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> environment = {},
                 std::filesystem::path workingDirectory = {}, std::map<int, int> descriptors = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The exit code once the program has ended within `timeout` (128 + n for a signal n).
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    bool running();
    void signal(int number);

    // The CPU time (user and system) the program has used: while it runs, that of its threads
    // now; once waitExit has seen its end, all of it, as the kernel accounted it then.
    std::chrono::nanoseconds cpuTime() const;
    // The most memory the program held resident, in KiB, as the kernel accounted it at its end
    // (the wait's rusage); -1 before waitExit has seen the end.
    long peakResidentKiB() const { return exitCode_ ? peakAtExit_ : -1; }

    // What the program has written so far.
    std::string output() const;
    std::string errors() const;

    // Waits until the standard output holds `text`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    TempDir scratch_; // the captured output and errors
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::chrono::nanoseconds cpuAtExit_{0};
    long peakAtExit_ = -1;
};

// Runs a short command to its end and returns its standard output (or nothing on failure).
std::optional<std::string> runCommand(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& environment = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs `body` in a forked child and returns its wait status (WIFEXITED, WEXITSTATUS). The child
// ends with _exit, so it runs none of the parent's exit handlers.
int runInChild(const std::function<int()>& body);

} // namespace vemra::test

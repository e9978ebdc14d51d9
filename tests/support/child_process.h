#pragma once
// A program run by a test: started with posix_spawn, its standard output and error captured to
// files, waited for with a timeout, and killed by its PID if it is still running at the end of
// scope. Only processes the test started are ever signalled.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vemra::test {

class ChildProcess {
public:
    // `environment` entries replace or add to the test's own environment; an empty value
    // removes the variable.
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> environment = {},
                 std::filesystem::path workingDirectory = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The exit code once the program has ended within `timeout` (128 + n for a signal n).
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    bool running();
    void signal(int number);

    // What the program has written so far.
    std::string output() const;
    std::string errors() const;

    // Waits until the standard output holds `text`.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::filesystem::path outputFile_;
    std::filesystem::path errorFile_;
};

// Runs a short command to its end and returns its standard output (or nothing on failure).
std::optional<std::string> runCommand(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& environment = {},
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace vemra::test

#pragma once
// The simulated repeater (vemra-repeater) and the test's side of its lines.
// - RepeaterProcess: the simulator as a process of the test's. Its standard output comes through
//   a pipe and is read line by line (a log written faster than it is read fills the pipe, as it
//   would on a terminal). Killed by its PID at the end if the test has not stopped it.
// - Line: the other end of one of its lines, non-blocking: a COMn link opened as Vemra opens a
//   serial port (raw), or a TCP connection to one of its listeners on 127.0.0.1.
// - The small waits they share: reading what a non-blocking descriptor has, and a pipe.
// - RepeaterFixture: a test fixture's simulator on a temporary folder of its own.
// - freeLoopbackBlock(): consecutive loopback ports nobody has bound, for --listen KIND:FIRST-LAST.
// - simulator(): the simulator as a plain ChildProcess on COMn links in a folder, ready.

#include "child_process.h"
#include "temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::test {

// Generous: the machine may be busy with other tests.
inline constexpr std::chrono::seconds kSimulatorWait{10};

// Milliseconds left until `deadline`, 0 once it has passed: a timeout for poll.
int remainingMs(std::chrono::steady_clock::time_point deadline);

// Appends what `fd` (non-blocking) has to `into`, waiting up to `deadline` for something.
// Returns false at end of file.
bool readSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline);

// A pipe, both ends closed at the end of scope.
struct Pipe {
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int ends[2] = {-1, -1};
};

class RepeaterProcess {
public:
    RepeaterProcess(const std::filesystem::path& program, const std::vector<std::string>& args);

    pid_t pid() const { return process_.pid(); }

    // The next line of standard output, without its line feed.
    std::optional<std::string> line(std::chrono::milliseconds timeout = kSimulatorWait);

    // The next line for which `wanted` holds, skipping others, or nothing if none came.
    template <class Predicate>
    std::optional<std::string> lineWhere(Predicate&& wanted,
                                         std::chrono::milliseconds timeout = kSimulatorWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto next = line(std::chrono::ceil<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()))) {
            if (wanted(*next))
                return next;
        }
        return std::nullopt;
    }

    // The lines before "ready", or nothing if it never came.
    std::optional<std::vector<std::string>> waitReady();

    // The exit code once the process has ended, or nothing if it is still running.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = kSimulatorWait) {
        return process_.waitExit(timeout);
    }

    std::string errorText() const { return process_.errors(); }

    // CPU time the process has used so far.
    std::chrono::nanoseconds cpuTime() const { return process_.cpuTime(); }

private:
    Pipe output_;
    ChildProcess process_;
    std::string out_;
};

class Line {
public:
    explicit Line(const std::filesystem::path& port); // a COMn link, opened raw at 9600
    // A connection to 127.0.0.1:`port`; `receiveBuffer` above 0 fixes the socket's buffer for
    // what comes in (the kernel would let it grow), so a client that stops reading holds little.
    static Line connect(std::uint16_t port, int receiveBuffer = 0);
    ~Line();
    Line(Line&& other) noexcept;
    Line& operator=(Line&&) = delete;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    int fd() const { return fd_; }

    // Writes all of `bytes`, waiting while the other side does not take them (throws after
    // kSimulatorWait).
    void send(std::string_view bytes) const;
    // A connection's end of sending (shutdown for writing): the other side reads its end.
    void endSending() const;

    // What arrives until it holds `prompts` complete replies (each ends with CR LF and "> ").
    std::string replies(int prompts = 1);
    // What arrives until `deadline`.
    std::string until(std::chrono::steady_clock::time_point deadline);
    // What arrives until `enough` holds for all that came, the other side ends the line, or
    // kSimulatorWait has passed.
    template <class Enough> std::string until(Enough&& enough) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + kSimulatorWait;
        while (!enough(got) && !ended_ && std::chrono::steady_clock::now() < deadline)
            take(got, deadline);
        return got;
    }
    // All that arrives until the other side ends the line (or kSimulatorWait has passed).
    std::string toEnd() {
        return until([](const std::string&) { return false; });
    }
    // Reads and discards until nothing has come for `quiet`; returns how much that was.
    std::size_t drain(std::chrono::milliseconds quiet);

    // The other side has ended the line (closed the connection, or reset it).
    bool ended() const { return ended_; }

    static int countOf(const std::string& text, std::string_view what);

private:
    explicit Line(int fd)
        : fd_(fd) {}
    // Appends what comes by `deadline`, if anything; notes the end of the line.
    void take(std::string& into, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool ended_ = false;
};

// The first of `count` consecutive TCP ports of 127.0.0.1 that nobody had bound a moment ago,
// below the kernel's range for the local ends of connections (32768 on), so no connection made
// meanwhile takes one; 0 when no such block was found.
std::uint16_t freeLoopbackBlock(std::size_t count);

// A fixture's simulator: start() runs `program` with "--dir DIR" (its own temporary folder) and
// `args`, and waits for its ready line; `announced` holds the lines before it.
class RepeaterFixture : public testing::Test {
protected:
    explicit RepeaterFixture(std::filesystem::path program);

    RepeaterProcess& start(std::vector<std::string> args = {});
    // start() with the options `argsFor` makes for a block of `count` free loopback ports
    // (freeLoopbackBlock), whose first port it returns (0 when none was found). Another process
    // may bind one of them between the look and the simulator's bind: a block lost that way is
    // drawn again.
    std::uint16_t
    startOnFreeBlock(std::size_t count,
                     const std::function<std::vector<std::string>(std::uint16_t first)>& argsFor);

    TempDir dir;
    std::optional<RepeaterProcess> repeater;
    std::vector<std::string> announced;

private:
    std::filesystem::path program_;
};

// `program` on `ports` ("--port PORTS") of `dir` ("--dir DIR"), with `more` options, once it
// has said "ready" (a test failure when it did not within 20 s).
std::unique_ptr<ChildProcess> simulator(const std::filesystem::path& program,
                                        const std::filesystem::path& dir, const std::string& ports,
                                        std::vector<std::string> more = {});

} // namespace vemra::test

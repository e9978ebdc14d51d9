#pragma once
// Helpers shared by the serial tests: a listener that records what the port tells it, and a
// probe that looks at a pseudo-terminal from the program's side, as the device driver sees it.

#include "serial/comm_port.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <termios.h>
#include <vector>

namespace vemra::test {

// A real listener, as the terminal panel is one: it records openings and closings, takes what
// it is told about (or only `takeAtMost` bytes of each batch) and checks that the count it is
// told matches what waits.
class RecordingReader : public PortReader {
public:
    void readerLinked(TApdComPort& port) override;
    void readerUnlinked(TApdComPort& port) override;
    void bytesWaiting(TApdComPort& port, std::size_t count) override;

    std::vector<std::string> events; // "opened", "closed"
    std::vector<std::size_t> announced;
    std::string received;
    std::size_t takeAtMost = static_cast<std::size_t>(-1);
    bool countMismatch = false; // told a count that InBuffUsed did not show
};

// A descriptor on the slave side of a pty, opened by the test itself (before the port takes
// the terminal exclusively). The line state is the terminal's, so it reads what the port set.
class TerminalProbe {
public:
    explicit TerminalProbe(const std::filesystem::path& slave);
    ~TerminalProbe();
    TerminalProbe(const TerminalProbe&) = delete;
    TerminalProbe& operator=(const TerminalProbe&) = delete;

    int fd() const { return fd_; }
    termios line() const;
    void setLine(const termios& line) const;
    // The output speed in bits per second, as the kernel keeps it (also for arbitrary speeds).
    std::uint32_t speed() const;
    void setSpeed(speed_t code) const;
    // Whether received bytes wait in the terminal's input queue, that nobody has read yet.
    bool inputWaiting() const;

private:
    int fd_ = -1;
};

// Defined in line_speed_probe.cpp: the termios2 view of a terminal's output speed.
std::uint32_t kernelOutputSpeed(int fd);

// The class name of the port error `action` raised, or "" when it raised none. Also checks that
// the message is the one of that class (with a detail after ": " where it has one).
std::string raisedBy(const std::function<void()>& action);

// All 256 byte values, `rounds` times.
std::string everyByteValue(int rounds = 1);

} // namespace vemra::test

/*
 * The reader keeps what a port tells it, the probe looks at and changes the terminal's line
 * through a second descriptor, and raisedBy turns a port error into a name to compare. The reader
 * notes a mismatch in a flag or an event text for the test to assert on later, while the probe
 * throws when a terminal call fails.
 */
#include "port_fixture.h"

#include "base/errors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vemra::test {

// The port is told of an opening last, when it is open, and of a closing first, while it
// still is; anything else shows in the record.
void RecordingReader::readerLinked(TApdComPort& port) {
    events.push_back(port.Open() ? "opened" : "opened before the port was open");
}

void RecordingReader::readerUnlinked(TApdComPort& port) {
    events.push_back(port.Open() ? "closed" : "closed after the port had closed");
}

void RecordingReader::bytesWaiting(TApdComPort& port, std::size_t count) {
    announced.push_back(count);
    // Compared before anything is taken, since taking bytes changes what waits.
    if (port.InBuffUsed() != count)
        countMismatch = true;
    // With takeAtMost at 3 and 10 bytes announced, only 3 are asked for; the default, the largest
    // size_t, asks for the whole batch.
    std::vector<std::uint8_t> chunk(std::min(count, takeAtMost));
    const std::size_t got = port.GetBlock(chunk);
    received.append(reinterpret_cast<const char*>(chunk.data()), got);
}

// O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK keeps the
// open from waiting for a carrier.
TerminalProbe::TerminalProbe(const std::filesystem::path& slave)
    : fd_(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "open " + slave.string());
}

TerminalProbe::~TerminalProbe() {
    ::close(fd_);
}

termios TerminalProbe::line() const {
    termios line{};
    if (tcgetattr(fd_, &line) != 0)
        throw std::system_error(errno, std::generic_category(), "tcgetattr");
    return line;
}

void TerminalProbe::setLine(const termios& line) const {
    if (tcsetattr(fd_, TCSANOW, &line) != 0)
        throw std::system_error(errno, std::generic_category(), "tcsetattr");
}

std::uint32_t TerminalProbe::speed() const {
    return kernelOutputSpeed(fd_);
}

// Starts from the present line state, so that only the two speeds change. `code` is a termios
// constant such as B9600, not a number of bits per second.
void TerminalProbe::setSpeed(speed_t code) const {
    termios changed = line();
    cfsetispeed(&changed, code);
    cfsetospeed(&changed, code);
    setLine(changed);
}

bool TerminalProbe::inputWaiting() const {
    // poll also moves bytes the other side has written into the input queue before it looks.
    pollfd state{fd_, POLLIN, 0};
    // The zero timeout makes this a look, not a wait. POLLIN is tested by itself because a hangup
    // also makes poll return a positive count.
    return ::poll(&state, 1, 0) > 0 && (state.revents & POLLIN) != 0;
}

// Only an Exception is turned into a name; an error of another type passes on to the caller.
std::string raisedBy(const std::function<void()>& action) {
    static const std::map<std::string, std::string> messages = {
        {"EBadId", "Specified comport does not exist (ie_BadId)"},
        {"EHardware", "Specified comport is already in use (ie_Hardware)"},
        {"EAlreadyOpen", "ie_Open - device already open"},
        {"EMemory", "ie_Memory - unable to allocate queues"},
        {"EDefault", "ie_Default - error in default parameters"},
        {"ENotSupported", "Function not supported by driver"},
        {"EOutputBufferTooSmall", "Output buffer too small for block"},
        {"EPutBlockFail", "Failed to put entire block"},
        {"EBadArgument", "Bad argument passed to function"},
        {"EAccessDenied", "Access to the comport is denied (ie_Access): the user needs read and "
                          "write permission, usually membership of the dialout group"},
    };
    try {
        action();
    } catch (const Exception& error) {
        const auto message = messages.find(error.className());
        // EXPECT lets the function go on after a failure, so the caller still gets the class name.
        EXPECT_NE(message, messages.end()) << "unexpected class " << error.className();
        // The class's own text, and a detail after it where the failure names more (a server).
        if (message != messages.end() && error.message() != message->second) {
            // The 2 is the length of ": ". The 26 characters of "Failed to put entire block" make
            // 28 to compare, so a longer text that merely begins the same way fails.
            EXPECT_EQ(error.message().substr(0, message->second.size() + 2), message->second + ": ")
                << error.className();
        }
        return error.className();
    }
    return "";
}

// Counts from 0 to 255 in each round, so two rounds give 512 bytes and the byte at index i is i
// modulo 256.
std::string everyByteValue(int rounds) {
    std::string bytes;
    for (int round = 0; round < rounds; ++round) {
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

} // namespace vemra::test

#pragma once
// A comm driver that records every call the port makes, for what a pseudo-terminal cannot
// show: the modem lines, the flushes, the order of the steps, and refusals a pty never gives.
//
// The test owns a DriverScript and hands the port a RecordingCommDriver on it; the script
// must outlive the port (its destruction still closes). The script holds the record, one
// string per call in order ("open COM1", "setLine 9600", "raise DTR", "write \"INFO\r\"",
// ...), and what the driver is to answer: refusals with an errno, mapped to the port's errors
// as the system driver maps them; how much of a write it takes; the bytes already waiting in
// the transmit queue.

#include "serial/comm_driver.h"
#include "serial/comm_port.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vemra::test {

// The driver calls a script can refuse.
enum class Call { Open, SetLine, RaiseDtr, RaiseRts, FlushTransmit, Write };

struct DriverScript {
    // Every call but isOpen (which the port asks all the time), in order, and the notes of
    // NotingReader between them.
    std::vector<std::string> calls;
    // The call fails with this errno, raising what the errno table says for its step (a write
    // takes nothing). An errno the table calls no failure, such as ENOTTY for a modem line,
    // lets the call pass.
    std::map<Call, int> refusals;
    // How many bytes of each write the driver takes; nothing: all of them.
    std::optional<std::size_t> writeTakes;
    // What transmitQueued reports (bytes still waiting to go out). A flush that is not
    // refused empties the queue; written bytes go out at once and never wait in it.
    std::size_t transmitQueued = 0;
    // What hungUp reports.
    bool hungUp = false;
    // Every byte the driver took from writes, in order.
    std::string sent;
    // What the device counts of its line and its modem inputs now (nothing: it cannot tell);
    // asked at every tick, so not written into the record.
    std::optional<LineCounts> lineCounts;
    std::optional<ModemInputs> modemInputs;
    // The time a byte takes on the line.
    std::chrono::nanoseconds perByte{0};

    // The calls without the questions (hungUp, transmitQueued, receiveQueued, describe).
    std::vector<std::string> actions() const;
};

class RecordingCommDriver final : public CommDriver {
public:
    explicit RecordingCommDriver(DriverScript& script)
        : script_(script) {}

    void open(const PortTarget& target) override;
    bool isOpen() const noexcept override { return open_; }
    std::string lineText() const override;
    void setLine(std::int32_t baud) override;
    void raiseModemLine(ModemLine line) override;
    void startWatching(std::function<void()> onActivity) override;
    std::size_t receiveQueued() const noexcept override;
    std::size_t transmitQueued() const noexcept override;
    ReadResult read(std::span<std::uint8_t> into) noexcept override;
    std::size_t write(std::span<const std::uint8_t> bytes) noexcept override;
    void flushTransmit() override;
    bool hungUp() const noexcept override;
    void close() noexcept override;
    std::optional<LineCounts> lineCounts() const noexcept override { return script_.lineCounts; }
    std::optional<ModemInputs> modemInputs() const noexcept override { return script_.modemInputs; }
    std::chrono::nanoseconds transmitTime(std::size_t bytes) const noexcept override {
        return script_.perByte * static_cast<std::int64_t>(bytes);
    }

private:
    // Raises the scripted refusal of `call`, if there is one, as the system driver would.
    void refuseIfScripted(Call call) const;

    DriverScript& script_;
    bool open_ = false;
    std::int32_t baud_ = 0;
};

// A port on a recording driver for `script`.
std::unique_ptr<CommDriver> recordingDriver(DriverScript& script);
// Port numbers resolved to "COMn", described as "fake COMn".
PortResolver fakePorts();

// A listener and observer that write what the port tells them into the script's record, so
// the order between the port's notices and its driver calls shows: "reader: opened",
// "reader: closed", "observer: opened fake COM1: 9600 8N1", "observer: closed Released".
class NotingReader : public PortReader, public PortObserver {
public:
    explicit NotingReader(DriverScript& script)
        : script_(script) {}

    void readerLinked(TApdComPort& port) override;
    void readerUnlinked(TApdComPort& port) override;
    void bytesWaiting(TApdComPort& port, std::size_t count) override;

    void portOpened(const TApdComPort& port, const std::string& target,
                    const std::string& line) override;
    void portClosed(const TApdComPort& port, CloseReason reason) override;
    void portSpeedSet(const TApdComPort& port, std::int32_t baud) override;
    void portReceived(const TApdComPort& port, std::span<const std::uint8_t> bytes) override;
    void portTyped(const TApdComPort& port, std::uint8_t byte) override;

private:
    DriverScript& script_;
};

// What the tests on a recording driver start from: the script, a port on its driver with the
// noting listener, and an opening whose calls the test does not look at.
class RecordedPortTest : public testing::Test {
protected:
    RecordedPortTest() { port->SetReader(&noting); }
    // Opens the port and clears the record.
    void openAndForget() {
        port->Loaded();
        ASSERT_TRUE(port->Open());
        script.calls.clear();
    }

    DriverScript script;
    NotingReader noting{script};
    std::unique_ptr<TApdComPort> port =
        std::make_unique<TApdComPort>(recordingDriver(script), fakePorts());
};

// Bytes as a record shows them: printable ASCII as itself, \r \n \\ and \xHH for the rest.
std::string escaped(std::span<const std::uint8_t> bytes);

} // namespace vemra::test

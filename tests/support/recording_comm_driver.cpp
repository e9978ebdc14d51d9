/*
 * Appends one string per driver call or port notice to the script the test owns, so calls and
 * notices land in a single list in the order they happened. A call is written down before its
 * scripted answer is looked up, which keeps refused calls in the record too. Where a refusal
 * raises an error, refuseIfScripted does so before the driver changes its own state. The driver
 * and NotingReader both hold a reference to the script, which is also how the const methods can
 * add to the record.
 */
#include "recording_comm_driver.h"

#include "base/errors.h"
#include "serial/comm_errors.h"

#include <algorithm>
#include <cstdio>

namespace vemra::test {

namespace {

// The notes of NotingReader start with "reader: " or "observer: ", and "read" is not listed here,
// so all of these stay among the actions.
bool isQuestion(const std::string& call) {
    for (const char* question : {"hungUp", "transmitQueued", "receiveQueued", "lineText"}) {
        if (call.starts_with(question))
            return true;
    }
    return false;
}

CommStep stepOf(Call call) {
    switch (call) {
    case Call::Open:
        return CommStep::Opening;
    case Call::SetLine:
        return CommStep::LineState;
    case Call::RaiseDtr:
    case Call::RaiseRts:
        return CommStep::ModemLines;
    case Call::FlushTransmit:
    case Call::Write: // a refused write raises nothing: it took no byte (see write)
        break;
    }
    return CommStep::Flush;
}

const char* reasonName(CloseReason reason) {
    switch (reason) {
    case CloseReason::NumberChanged:
        return "NumberChanged";
    case CloseReason::HungUp:
        return "HungUp";
    case CloseReason::Released:
        return "Released";
    }
    return "?";
}

} // namespace

// Filters a copy; the full record in calls keeps its questions.
std::vector<std::string> DriverScript::actions() const {
    std::vector<std::string> result;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(result),
                 [](const std::string& call) { return !isQuestion(call); });
    return result;
}

// A backslash in the data is doubled, so a real CR (\r) can be told from the two characters
// backslash and r (\\r).
std::string escaped(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (byte == '\r')
            text += "\\r";
        else if (byte == '\n')
            text += "\\n";
        else if (byte == '\\')
            text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7f)
            text.push_back(static_cast<char>(byte));
        else {
            // Four characters and the terminating zero: the byte 0x1B becomes \x1B.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        }
    }
    return text;
}

// Returns when nothing is scripted for the call, and also when failFromErrno lets the errno pass;
// the caller then carries on as if it had succeeded.
void RecordingCommDriver::refuseIfScripted(Call call) const {
    const auto refusal = script_.refusals.find(call);
    if (refusal != script_.refusals.end())
        failFromErrno(stepOf(call), refusal->second);
}

void RecordingCommDriver::open(const PortTarget& target) {
    script_.calls.push_back("open " + target.device.string());
    if (open_)
        throw EAlreadyOpen();
    // Has to come before open_ is set, so that a refused open leaves isOpen() false.
    refuseIfScripted(Call::Open);
    open_ = true;
}

// Shows the last speed that setLine accepted: "0 8N1" before any, "9600 8N1" after setLine(9600),
// and still that if a later setLine is refused.
std::string RecordingCommDriver::lineText() const {
    script_.calls.push_back("lineText");
    return std::to_string(baud_) + " 8N1";
}

void RecordingCommDriver::setLine(std::int32_t baud) {
    script_.calls.push_back("setLine " + std::to_string(baud));
    refuseIfScripted(Call::SetLine);
    baud_ = baud;
}

void RecordingCommDriver::raiseModemLine(ModemLine line) {
    const bool dtr = line == ModemLine::DTR;
    script_.calls.push_back(dtr ? "raise DTR" : "raise RTS");
    refuseIfScripted(dtr ? Call::RaiseDtr : Call::RaiseRts);
}

// The callback is dropped, so this driver never reports activity by itself; receiveQueued and read
// likewise never offer any bytes.
void RecordingCommDriver::startWatching(std::function<void()>) {
    script_.calls.push_back("startWatching");
}

std::size_t RecordingCommDriver::receiveQueued() const noexcept {
    script_.calls.push_back("receiveQueued");
    return 0;
}

std::size_t RecordingCommDriver::transmitQueued() const noexcept {
    script_.calls.push_back("transmitQueued");
    return script_.transmitQueued;
}

ReadResult RecordingCommDriver::read(std::span<std::uint8_t>) noexcept {
    script_.calls.push_back("read");
    return {};
}

// Being noexcept, it answers a refusal with 0 instead of raising it, and the scripted errno plays
// no part. The record shows all the bytes offered, while sent gets only those taken: with
// writeTakes at 3, "INFO\r" is recorded whole, "INF" is added to sent and 3 is returned.
std::size_t RecordingCommDriver::write(std::span<const std::uint8_t> bytes) noexcept {
    script_.calls.push_back("write \"" + escaped(bytes) + "\"");
    if (script_.refusals.contains(Call::Write))
        return 0;
    const std::size_t taken = std::min(bytes.size(), script_.writeTakes.value_or(bytes.size()));
    script_.sent.append(reinterpret_cast<const char*>(bytes.data()), taken);
    return taken;
}

void RecordingCommDriver::flushTransmit() {
    script_.calls.push_back("flushTransmit");
    refuseIfScripted(Call::FlushTransmit);
    // Reached only when the flush was not refused; otherwise the queue keeps its count.
    script_.transmitQueued = 0;
}

bool RecordingCommDriver::hungUp() const noexcept {
    script_.calls.push_back("hungUp");
    return script_.hungUp;
}

void RecordingCommDriver::close() noexcept {
    script_.calls.push_back("close");
    open_ = false;
}

// Nothing is looked up, so every number resolves: 7 gives the device "COM7".
PortResolver fakePorts() {
    return [](std::uint16_t number) {
        const std::string name = "COM" + std::to_string(number);
        return PortTarget::deviceAt(name, "fake " + name);
    };
}

std::unique_ptr<CommDriver> recordingDriver(DriverScript& script) {
    return std::make_unique<RecordingCommDriver>(script);
}

void NotingReader::readerLinked(TApdComPort&) {
    script_.calls.push_back("reader: opened");
}

void NotingReader::readerUnlinked(TApdComPort&) {
    script_.calls.push_back("reader: closed");
}

// Only notes the count; the bytes are left for the test or the port to deal with.
void NotingReader::bytesWaiting(TApdComPort&, std::size_t count) {
    script_.calls.push_back("reader: " + std::to_string(count) + " bytes wait");
}

void NotingReader::portOpened(const TApdComPort&, const std::string& target,
                              const std::string& line) {
    script_.calls.push_back("observer: opened " + target + ": " + line);
}

void NotingReader::portClosed(const TApdComPort&, CloseReason reason) {
    script_.calls.push_back(std::string("observer: closed ") + reasonName(reason));
}

void NotingReader::portSpeedSet(const TApdComPort&, std::int32_t baud) {
    script_.calls.push_back("observer: speed " + std::to_string(baud));
}

void NotingReader::portReceived(const TApdComPort&, std::span<const std::uint8_t> bytes) {
    script_.calls.push_back("observer: received \"" + escaped(bytes) + "\"");
}

void NotingReader::portTyped(const TApdComPort&, std::uint8_t byte) {
    script_.calls.push_back("observer: typed \"" + escaped(std::span(&byte, 1)) + "\"");
}

} // namespace vemra::test

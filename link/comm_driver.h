#pragma once
// The comm driver: the system's serial port as the port component needs it, behind a small
// interface so that the component holds no system calls. The driver object owns the connection
// (the descriptor, the exclusive lock, the line state it found) from open to close, and its
// destructor closes. Refusals raise the errors of base/errors.h as mapped in comm_errors.h.
//
// The kernel's queues have the sizes the device driver gives them; the component enforces its
// own queue sizes on top (the room check of the block write, the receive buffer).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vemra {

struct ReadResult {
    std::size_t count = 0; // bytes moved into the buffer
    bool hungUp = false;   // the device went away (unplugged, the other side of a pty closed)
};

class CommDriver {
public:
    virtual ~CommDriver() = default;

    // Opens "COM<number>" exclusively. Throws the opening's error; the driver stays closed.
    virtual void open(std::uint16_t number) = 0;
    // What "COM<number>" leads to, for people: the device and how it was found, such as
    // "/dev/ttyUSB0 (via COM2 beside the program)".
    virtual std::string describe(std::uint16_t number) const = 0;
    virtual bool isOpen() const noexcept = 0;

    // Applies the whole line state at once: `baud` bits per second, 8 data bits, no parity,
    // 1 stop bit, raw binary, no hardware or XON/XOFF flow control, modem status ignored.
    // Throws ENotSupported when the device refuses it (and for zero or negative speeds).
    virtual void setLine(std::int32_t baud) = 0;

    // Raises DTR, then RTS. Throws EBadArgument on a refusal; a device without modem lines
    // is not one.
    virtual void raiseModemLines() = 0;

    // From now until close, `onActivity` is called from the event loop whenever received bytes
    // wait or the device hangs up.
    virtual void startWatching(std::function<void()> onActivity) = 0;

    // Bytes waiting in the receive and the transmit queue (0 when the device cannot tell).
    virtual std::size_t receiveQueued() const noexcept = 0;
    virtual std::size_t transmitQueued() const noexcept = 0;

    // Moves what has been received into `into` without waiting: everything waiting, up to
    // the buffer's size.
    virtual ReadResult read(std::span<std::uint8_t> into) noexcept = 0;

    // One write without waiting. Returns how many bytes the driver took; 0 when it took none
    // or refused.
    virtual std::size_t write(std::span<const std::uint8_t> bytes) noexcept = 0;

    // Discards the bytes not yet sent. Throws ENotSupported on a refusal.
    virtual void flushTransmit() = 0;

    // True when the device has gone away while open.
    virtual bool hungUp() const noexcept = 0;

    // Discards unsent bytes, restores the line state found at opening and releases the port.
    // Does nothing when closed.
    virtual void close() noexcept = 0;
};

// The driver of the system the program is built for. "COMn" is looked up in `portDirectory`
// (see comm_port_name.h).
std::unique_ptr<CommDriver> makeSystemCommDriver(std::filesystem::path portDirectory);

} // namespace vemra

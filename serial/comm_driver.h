#pragma once
// The comm driver: the system's serial port as the port component needs it, behind a small
// interface so that the component holds no system calls. The driver object owns the connection
// (the descriptor, the exclusive lock, the line state it found) from open to close, and its
// destructor closes. Refusals raise the errors of base/errors.h as mapped in comm_errors.h.
//
// The kernel's queues have the sizes the device driver gives them; the component enforces its
// own queue sizes on top (the room check of the block write, the receive buffer).

#include "base/line_state.h"
#include "serial/comm_target.h"
#include "serial/descriptor_watch.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vemra {

enum class ModemLine { DTR, RTS };

struct ReadResult {
    std::size_t count = 0; // bytes moved into the buffer
    bool hungUp = false;   // the device went away (unplugged, the other side of a pty closed)
};

class CommDriver {
public:
    virtual ~CommDriver() = default;

    // Opens `target` exclusively. Throws the opening's error; the driver stays closed. A target
    // that leads nowhere (or that this driver does not open) is EBadId. A device that is a system
    // console (ESystemConsole) or that another program has marked as its own with a UUCP lock
    // (EHardware) is refused before anything opens it.
    virtual void open(const PortTarget& target) = 0;
    virtual bool isOpen() const noexcept = 0;
    // The line as it is set, for people: "9600 8N1".
    virtual std::string lineText() const = 0;

    // Applies the whole line state at once: `baud` bits per second, 8 data bits, no parity,
    // 1 stop bit, raw binary, no hardware or XON/XOFF flow control, modem status ignored.
    // Throws ENotSupported when the device refuses it (and for zero or negative speeds).
    virtual void setLine(std::int32_t baud) = 0;

    // Raises one modem line. Throws EBadArgument on a refusal; a device without modem lines
    // is not one.
    virtual void raiseModemLine(ModemLine line) = 0;

    // From now until close, `onActivity` is called from the event loop whenever received bytes
    // wait or the device hangs up.
    virtual void startWatching(std::function<void()> onActivity) = 0;
    // Stops and starts the watching begun by startWatching, for a while; bytes received
    // meanwhile wait in the queue. A driver whose watching cannot pause ignores this.
    virtual void watchReceived(bool /*on*/) noexcept {}

    // Bytes waiting in the receive and the transmit queue (0 when the device cannot tell).
    virtual std::size_t receiveQueued() const noexcept = 0;
    virtual std::size_t transmitQueued() const noexcept = 0;

    // Moves what has been received into `into` without waiting: everything waiting, up to
    // the buffer's size.
    virtual ReadResult read(std::span<std::uint8_t> into) noexcept = 0;

    // One write without waiting. Returns how many bytes the driver took; 0 when it took none
    // or refused.
    virtual std::size_t write(std::span<const std::uint8_t> bytes) noexcept = 0;

    // Discards the bytes not yet sent. Throws ENotSupported on a refusal. The port also calls
    // it before every close.
    virtual void flushTransmit() = 0;

    // True when the device has gone away while open.
    virtual bool hungUp() const noexcept = 0;
    // Why it went, for people, when there is more to say than that it hung up (a port server
    // that broke the protocol); empty otherwise. Asked before the close.
    virtual std::string hangUpCause() const { return {}; }

    // The line's counts since opening, and the modem inputs; nothing when the device cannot
    // tell.
    virtual std::optional<LineCounts> lineCounts() const noexcept { return std::nullopt; }
    virtual std::optional<ModemInputs> modemInputs() const noexcept { return std::nullopt; }
    // How long `bytes` bytes take on the line once written: 10 bits each at the speed on a
    // serial device, nothing where the bytes do not wait for a line (a pty).
    virtual std::chrono::nanoseconds transmitTime(std::size_t /*bytes*/) const noexcept {
        return std::chrono::nanoseconds(0);
    }

    // Discards unsent bytes, restores the line state found at opening and releases the port.
    // Does nothing when closed.
    virtual void close() noexcept = 0;
};

// Where the system driver reads what the rest of the machine says about its devices before it
// opens one (see comm_port_guard.h). Tests point these at files of their own.
struct PortGuardFiles {
    // The kernel's list of its consoles.
    std::filesystem::path consoleList = "/proc/consoles";
    // Where other programs put their UUCP lock files (LCK..<device>).
    std::vector<std::filesystem::path> lockDirectories = {"/run/lock", "/var/lock"};
};

// The driver of the system the program is built for: a device by the system's serial driver, a
// target named by a scheme by its kind's driver (target_schemes.h), whichever each opening's
// target is. Its descriptors are watched by `watches` (descriptor_watch.h), or by socket
// notifiers of its own.
std::unique_ptr<CommDriver> makeSystemCommDriver(PortGuardFiles guards = {},
                                                 DescriptorWatchMaker watches = {});
// Local devices only.
std::unique_ptr<CommDriver> makeDeviceCommDriver(PortGuardFiles guards = {},
                                                 const DescriptorWatchMaker& watches = {});

} // namespace vemra

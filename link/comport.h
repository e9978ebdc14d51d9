#pragma once
// TApdComPort: the serial-port component. It owns the connection to one port through the comm
// driver and is the only code that opens, configures or closes it.
//
// How it works
// - The port is named "COM" + ComNumber and found beside the executable (see port_name.h).
// - Opening: driver open with InSize/OutSize queues, line settings (Baud, 8N1, raw binary, no
//   handshake, no XON/XOFF), start watching for received bytes, raise DTR then RTS, mark Open
//   and tell the listener (the terminal panel), which links itself.
// - AutoOpen: FlushOutBuffer and PutBlock open a closed port first; a failed opening is what
//   they raise, and they are then not carried out.
// - Closing: tell the listener (it unlinks), discard unsent bytes, close, mark closed. Happens
//   when ComNumber changes on an open port, when the device goes away (hang-up), and on
//   destruction.
// - Received bytes are collected whenever the descriptor becomes readable (a socket notifier,
//   of the same effect as a 50 ms poll and quicker), and the listener is told how many wait;
//   it takes them with GetBlock in the same call. Line errors are cleared and shown to no one.
// - Failures are exceptions from base/errors.h; the component catches none of its own.

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace vemra {

class TApdComPort;
class CommDriver;

// What the port tells the one component linked to it.
class PortListener {
public:
    virtual void portOpened(TApdComPort& port) = 0;
    virtual void portClosed(TApdComPort& port) = 0;
    // `count` received bytes wait; take them with port.GetBlock before returning.
    virtual void portDataAvailable(TApdComPort& port, std::size_t count) = 0;

protected:
    ~PortListener() = default;
};

class TApdComPort : public QObject {
    Q_OBJECT

public:
    static constexpr std::uint16_t kDesignComNumber = 1;
    static constexpr std::int32_t kDesignBaud = 9600;
    static constexpr std::size_t InSize = 4096;
    static constexpr std::size_t OutSize = 4096;

    // `portDirectory` is where COMn links are looked for: the executable's directory.
    explicit TApdComPort(std::filesystem::path portDirectory, QObject* parent = nullptr);
    ~TApdComPort() override; // closes the port
    TApdComPort(const TApdComPort&) = delete;
    TApdComPort& operator=(const TApdComPort&) = delete;

    // Ends loading: with a listener linked and AutoOpen on, opens the port on the current
    // ComNumber and Baud. Throws the opening's failure.
    void Loaded();

    std::uint16_t ComNumber() const noexcept { return comNumber_; }
    // Same number: nothing. Open: close, then open on the new number before returning (a failed
    // opening leaves the port closed, the number stored, and throws). Closed: store only.
    void SetComNumber(std::uint16_t number);

    std::int32_t Baud() const noexcept { return baud_; }
    // Same speed: nothing. Open: give the driver the new speed at once (a refusal throws
    // ENotSupported, the port stays open and Baud keeps the refused value). Closed: store only.
    void SetBaud(std::int32_t baud);

    bool AutoOpen() const noexcept { return autoOpen_; }
    void SetAutoOpen(bool on) noexcept { autoOpen_ = on; }

    bool Open() const noexcept;

    // Empties the driver's transmit queue (opens on demand first).
    void FlushOutBuffer();
    // Queues `count` bytes in one piece or throws (opens on demand first): EOutputBufferTooSmall
    // when the queue's free room is less than `count`, EPutBlockFail when the driver takes
    // nothing, takes only part, or reports an error.
    void PutBlock(const void* data, std::uint16_t count);

    // Received bytes waiting, and taking them (the listener does this when told).
    std::size_t InBuffUsed() const noexcept;
    std::size_t GetBlock(std::span<std::uint8_t> into) noexcept;

    // A byte typed by the operator: straight into the transmit queue, never opening on demand.
    // False when it was dropped (port closed, no room, driver refused). Never throws.
    bool PutTypedChar(std::uint8_t byte) noexcept;

    // The one listener; the component does not own it. Pass nullptr to unlink.
    void SetListener(PortListener* listener) noexcept { listener_ = listener; }
    PortListener* Listener() const noexcept { return listener_; }

private:
    void openPort();
    void closePort();
    void openOnDemand();
    void collectReceived();

    std::filesystem::path portDirectory_;
    std::uint16_t comNumber_ = kDesignComNumber;
    std::int32_t baud_ = kDesignBaud;
    bool autoOpen_ = true;
    PortListener* listener_ = nullptr;
    std::unique_ptr<CommDriver> driver_;
    // ... the implementation adds what it needs here (receive buffer, notifier).
};

} // namespace vemra

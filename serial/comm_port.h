#pragma once
// TApdComPort: the serial-port component. It owns the connection to one port through the comm
// driver (comm_driver.h) and is the only code that opens, configures or closes it. The driver
// is the system's unless one is handed in (tests record the calls with a fake one).
//
// How it works
// - The port is named "COM" + ComNumber; at every opening its resolver says what that leads to
//   (comm_target.h: by default the COMn beside the executable, see comm_port_name.h), and the
//   driver opens that target.
// - Opening: the receive buffer, then the driver's exclusive open, the line settings (Baud,
//   8N1, raw binary, no handshake, no XON/XOFF; a refusal closes again), watching for received
//   bytes, DTR, then RTS; then the port is Open and the reader (the terminal panel) is
//   told. A failure at any step leaves the port closed and is raised. Before it opens
//   anything the driver refuses a system console and a port another program has locked.
// - Loaded() is the end of loading: the port opens there when AutoOpen is on and a reader
//   has been linked (the panel asking to be linked); with no reader it waits for the first
//   operation that needs it.
// - AutoOpen: FlushOutBuffer and PutBlock open a closed port first; a failed opening is what
//   they raise, and they are then not carried out. PutTypedChar never opens.
// - Closing: tell the reader, empty the transmit queue (a refusal does not stop the
//   closing), close (the driver puts back the line state it found and stops watching), tell
//   the observer. Happens when ComNumber changes on an open port, when the device goes away,
//   on Release() and on destruction.
// - Received bytes: the driver's descriptor is watched (a socket notifier: the effect of a
//   50 ms poll, sooner). Each wake-up reads everything waiting, up to kReceiveBatch bytes, as
//   one batch, and tells the reader how many wait; it takes them with GetBlock in the same
//   call. What it leaves, and everything when no reader is linked, is dropped. After a
//   batch of fewer than kSmallBatch bytes the port stops watching for kReadPause: a steady
//   stream of a few bytes a millisecond would otherwise wake the program a thousand times a
//   second to read a few bytes each time, while the panel shows them at most once a frame
//   anyway. A larger batch is followed at once by the next read, so a flood is not held back.
// - Holding the reads: a reader that shows bytes at most once a frame may ask the port not to
//   read for a while (HoldReads), so that a steady stream costs one read per frame rather than
//   one per few bytes. The port grants only as long as, at the rate the latest batch came, no
//   more than kHoldBytes gather in the driver meanwhile (nothing after a batch of that size or
//   more), never longer than kLongestHold, only kReadPause while the observer keeps the times
//   of the batches (so they are as fine as without a hold) and nothing while eager reads are on.
//   CollectNow reads at once, as a wake-up would, and ends a hold under way. A batch read at the
//   end of a hold or pause gathered while the port was not looking (HeldBack): the reader can
//   tell a stream's bytes from a lone byte that woke the port as it came.
// - Device gone (hang-up, reads give end of file or EIO): the port is closed as above, with no
//   message and nothing left that wakes; the next operation that needs it opens it again, so a
//   device that comes back works without a restart. Before a flush or a write the component
//   also checks for a hang-up not yet seen, so that operation already reopens.
// - Line errors: the kernel keeps no error state to clear; raw mode without INPCK delivers
//   the bytes as received, and nobody is told.
// - Failures are exceptions from base/errors.h; the component catches none of its own (but
//   the closing flush's), never shows anything and never ends the program.
// - Besides its one reader the port may have one observer (the session record), told of
//   every opening, closing and speed, each received batch and each typed byte that went out.
//   With none, nothing is spent on it.

#include "base/line_state.h"
#include "serial/comm_target.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vemra {

class TApdComPort;
class CommDriver;

// The one component that reads what the port receives (the terminal panel): it is linked to the
// port exactly while the port is open. The reader must withdraw (SetReader(nullptr)) before it
// is destroyed: the port unlinks it at the port's own destruction. The calls come from the
// event loop and must not throw.
class PortReader {
public:
    // The port has opened: the reader is linked to it.
    virtual void readerLinked(TApdComPort& port) = 0;
    // The port is closing: the reader is unlinked.
    virtual void readerUnlinked(TApdComPort& port) = 0;
    // `count` received bytes wait; take them with port.GetBlock before returning.
    virtual void bytesWaiting(TApdComPort& port, std::size_t count) = 0;

protected:
    ~PortReader() = default;
};

// Why a port closed.
enum class CloseReason { NumberChanged, HungUp, Released };

// What the port reports to its observer. The calls come from the event loop or from inside the
// port's own operations and must not throw.
class PortObserver {
public:
    // The port is open on `target` (what its number led to, for people) with `line`, the
    // driver's words for the line it set ("9600 8N1").
    virtual void portOpened(const TApdComPort& port, const std::string& target,
                            const std::string& line) = 0;
    virtual void portClosed(const TApdComPort& port, CloseReason reason) = 0;
    // The open port was given a new speed.
    virtual void portSpeedSet(const TApdComPort& port, std::int32_t baud) = 0;
    // A batch of received bytes, before the reader takes it.
    virtual void portReceived(const TApdComPort& port, std::span<const std::uint8_t> bytes) = 0;
    // A typed byte went out.
    virtual void portTyped(const TApdComPort& port, std::uint8_t byte) = 0;
    // Whether the observer keeps the times of the batches (a log does): while it does, a hold
    // lasts no longer than the port's own pause, so those times stay as fine as without one.
    virtual bool keepsBatchTimes() const noexcept { return true; }

protected:
    ~PortObserver() = default;
};

class TApdComPort : public QObject {
    Q_OBJECT

public:
    static constexpr std::uint16_t kDesignedComNumber = 1;
    static constexpr std::int32_t kDesignedBaud = 9600;
    static constexpr std::size_t InSize = 4096;
    static constexpr std::size_t OutSize = 4096;
    // The most one wake-up takes in: more than a kernel terminal buffers, so a batch is
    // everything waiting, yet a fixed buffer, allocated once at the first opening.
    static constexpr std::size_t kReceiveBatch = 16 * InSize;
    // How long the port lets bytes gather after a batch of fewer than kSmallBatch bytes: half
    // a frame at 60 Hz, far inside the 50 ms the link allows before received bytes must be
    // taken in, and less than a kernel's receive buffer fills in at 4 Mbaud.
    static constexpr std::chrono::milliseconds kReadPause{8};
    static constexpr std::size_t kSmallBatch = 512;
    // The most a hold lets gather in the driver: twice the designed receive queue, less than half
    // of what a pty takes before its writer waits (about 18 KB) and far inside what a serial
    // driver buffers before it drops.
    static constexpr std::size_t kHoldBytes = 2 * InSize;
    // The longest hold: one frame of a reader that paints a slow stream 15 times a second, so
    // that such a stream costs one read a frame (a reader shows nothing sooner than its frame
    // anyway); at the rates that allow it (kHoldBytes) far less gathers than a driver holds.
    // And the shortest hold worth a timer.
    static constexpr std::chrono::milliseconds kLongestHold{67};
    static constexpr std::chrono::milliseconds kShortestHold{1};

    // `portDirectory` is where COMn links are looked for: the executable's directory.
    explicit TApdComPort(std::filesystem::path portDirectory, QObject* parent = nullptr);
    // A port on `driver` instead of the system's, its numbers resolved by `resolve`.
    TApdComPort(std::unique_ptr<CommDriver> driver, PortResolver resolve,
                QObject* parent = nullptr);
    ~TApdComPort() override; // closes the port
    TApdComPort(const TApdComPort&) = delete;
    TApdComPort& operator=(const TApdComPort&) = delete;

    // Ends loading: with a reader linked and AutoOpen on, opens the port on the current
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

    // Empties the driver's transmit queue (opens on demand first). Refused: ENotSupported.
    // With AutoOpen off and the port closed there is nothing to empty.
    void FlushOutBuffer();
    // Queues `count` bytes in one piece or throws (opens on demand first): EOutputBufferTooSmall
    // when the queue's free room (OutSize minus the bytes waiting) is less than `count`,
    // EPutBlockFail when the driver takes nothing, takes only part (that part goes out), or
    // reports an error, and when the port is closed with AutoOpen off. A count of 0 writes
    // nothing.
    void PutBlock(const void* data, std::uint16_t count);

    // Received bytes of the current batch not yet taken, and taking them (the reader does
    // this when told). Outside bytesWaiting there are none.
    std::size_t InBuffUsed() const noexcept { return received_ - taken_; }
    std::size_t GetBlock(std::span<std::uint8_t> into) noexcept;

    // A byte typed by the operator: straight into the transmit queue, never opening on demand.
    // False when it was dropped (port closed, no room, driver refused). Never throws.
    bool PutTypedChar(std::uint8_t byte) noexcept;

    // The one reader; the component does not own it. Pass nullptr to unlink.
    void SetReader(PortReader* reader) noexcept { reader_ = reader; }
    PortReader* Reader() const noexcept { return reader_; }

    // The one observer; the component does not own it. Pass nullptr to stop.
    void SetObserver(PortObserver* observer) noexcept { observer_ = observer; }

    // What the device counted of its line since the port opened, and its modem inputs; nothing
    // while closed or when the device cannot tell.
    std::optional<LineCounts> LineCountsSinceOpen() const noexcept;
    std::optional<ModemInputs> ModemInputState() const noexcept;
    // How long `bytes` written now take on the line (nothing on a pty).
    std::chrono::nanoseconds TransmitTime(std::size_t bytes) const noexcept;
    // While on, every batch is followed at once by the next read, small or not (a pause under
    // way ends): a reply whose first byte is awaited is seen the moment it comes.
    void SetEagerReads(bool on) noexcept;
    // Why the device went at the port's last closing as hung up, when the driver could say more
    // (a port server that broke the protocol); empty otherwise. For the observer's portClosed.
    const std::string& HangUpCause() const noexcept { return hangUpCause_; }
    // What the port number leads to now: the target an opening would open.
    PortTarget Target() const { return resolve_(comNumber_); }
    // Asks the port not to read for up to `wait` (see above): what it grants, zero when it
    // holds nothing. Asked from bytesWaiting the hold starts when the batch is over, otherwise
    // at once; it replaces a hold or pause under way.
    std::chrono::milliseconds HoldReads(std::chrono::nanoseconds wait) noexcept;
    // Reads what waits now, the reader told within this call, and ends a hold or pause.
    void CollectNow() noexcept;
    // Within bytesWaiting: whether the batch gathered while the port held or paused its reads,
    // rather than waking the port as it came.
    bool HeldBack() const noexcept { return heldBack_; }

    // Closes the port as destruction would (reader and observer told, unsent bytes
    // discarded, the line state put back, the port released). It stays closed until an
    // operation opens it again.
    void Release() noexcept { closePort(CloseReason::Released); }

private:
    void openPort();
    void closePort(CloseReason reason) noexcept;
    // The open-on-demand check; returns whether the port is open afterwards.
    bool openOnDemand();
    // Closes a port whose device has gone away unnoticed so far.
    void closeIfHungUp() noexcept;
    std::size_t freeRoom() const noexcept;
    void collectReceived(bool heldBack) noexcept;
    void pauseReads(std::chrono::milliseconds pause) noexcept;
    void resumeWatching() noexcept;

    std::uint16_t comNumber_ = kDesignedComNumber;
    std::int32_t baud_ = kDesignedBaud;
    bool autoOpen_ = true;
    PortReader* reader_ = nullptr;
    PortObserver* observer_ = nullptr;
    std::vector<std::uint8_t> batch_; // the receive buffer, kReceiveBatch bytes once allocated
    std::size_t received_ = 0;        // bytes of the current batch in batch_
    std::size_t taken_ = 0;           // of which the reader has taken these
    std::unique_ptr<CommDriver> driver_;
    PortResolver resolve_;
    QTimer readPause_;
    bool eagerReads_ = false;
    std::string hangUpCause_;
    bool paused_ = false;                            // not watching until readPause_ ends
    bool heldBack_ = false;                          // the batch being handed gathered meanwhile
    bool inBatch_ = false;                           // within a reader's bytesWaiting
    std::chrono::milliseconds heldFor_{0};           // a hold asked for within it
    std::chrono::steady_clock::time_point lastRead_; // when the latest batch was read
    std::chrono::nanoseconds gatherTime_{0}; // how long kHoldBytes took at the latest batch's rate
};

} // namespace vemra

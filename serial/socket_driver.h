#pragma once
// What the comm drivers of a port on another machine share: a connection to a port server,
// dialed (tcp_dialing.h) and settled while the caller waits (port_wait.h), then watched from the
// event loop as a device's descriptor is. The drivers of the protocols (rfc2217_driver.cpp,
// raw_socket_driver.cpp) say what an opening settles, what received bytes hold and how bytes go
// out; everything else of the connection is here.
//
// Opening: on a thread of its own while the caller waits, the server is dialed and the protocol
// settles (settle()), all of it within kNetworkOpeningTimeout from the opening's start, which the
// protocol's own exchanges at opening keep to as well (openingDeadline()).
//
// While open, reads and writes never wait. Bytes that a server sent while an exchange was under
// way wait for the next read, up to kMaxEarlyBytes. A closed or reset connection is a hang-up, as
// an unplugged adapter is. Writes that the socket does not take at once wait in a queue of our
// own, sent as the socket takes them; the port component keeps that queue within its output
// buffer's size.
//
// Failures name the server and fall into the local port's classes: nothing to connect to is
// EBadId (tcp_dialing.h), a server that says its port is busy (ser2net writes a line of text and
// closes) is EHardware, a server that does not speak the protocol or stops answering is EDefault.

#include "serial/comm_driver.h"
#include "serial/descriptor_watch.h"
#include "serial/tcp_dialing.h"

#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vemra {

class SocketCommDriver : public CommDriver {
public:
    // Bytes a server sends while an exchange is under way wait for the next read, up to this many;
    // a server that sends more meanwhile loses the rest, as a device's overflowing queue would.
    static constexpr std::size_t kMaxEarlyBytes = std::size_t{64} * 1024;

    // A driver for targets of the kind `scheme` only, its socket watched by `watches` (or by
    // socket notifiers of its own).
    SocketCommDriver(const TargetScheme& scheme, const DescriptorWatchMaker& watches);
    ~SocketCommDriver() override;
    SocketCommDriver(const SocketCommDriver&) = delete;
    SocketCommDriver& operator=(const SocketCommDriver&) = delete;

    void open(const PortTarget& target) final;
    // Only the event loop's thread changes or reads this, never the wait's.
    bool isOpen() const noexcept final { return open_; }
    // The protocol's line settings, and what of the early data was dropped.
    std::string lineText() const final;
    void setLine(std::int32_t baud) override;
    void raiseModemLine(ModemLine) override {}
    void startWatching(std::function<void()> onActivity) final;
    void watchReceived(bool on) noexcept final;
    std::size_t receiveQueued() const noexcept final;
    std::size_t transmitQueued() const noexcept final;
    ReadResult read(std::span<std::uint8_t> into) noexcept final;
    std::size_t write(std::span<const std::uint8_t> bytes) noexcept final;
    void flushTransmit() override;
    bool hungUp() const noexcept final;
    void close() noexcept final;

protected:
    using Clock = dialing::Clock;

    // ---- What a protocol says ----

    // At the start of an opening, before anything is dialed.
    virtual void starting() {}
    // On the wait's thread, once connected: until the connection is ready for data, by
    // openingDeadline(); throws the opening's failure.
    virtual void settle(int stop) = 0;
    // The line settings as the protocol has them, for lineText().
    virtual std::string lineSettings() const = 0;
    // Received bytes taken in place: the data among them is moved to the front, its size given.
    virtual std::size_t decoded(std::span<std::uint8_t> bytes) { return bytes.size(); }
    // `bytes` of data as they go on the wire, appended to `wire`.
    virtual void framed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& wire) {
        wire.insert(wire.end(), bytes.begin(), bytes.end());
    }
    // Whatever the protocol keeps of the connection goes with it.
    virtual void dropped() noexcept {}

    // ---- The connection, for the protocols ----

    const PortTarget& target() const noexcept { return target_; }
    // "the server rfc2217://10.1.2.3:4001", for messages.
    const std::string& server() const noexcept { return server_; }
    int socket() const noexcept { return fd_.get(); }
    Clock::time_point openingDeadline() const noexcept { return openingDeadline_; }
    // Bytes for the wire not yet taken by the socket.
    std::vector<std::uint8_t>& queuedOut() noexcept { return queuedOut_; }
    // Closed, reset, timed out or a protocol fault, not yet seen closed.
    bool broken() const noexcept { return broken_; }
    void markBroken() noexcept { broken_ = true; }

    // Sends what the socket takes now; the rest waits for it to become writable.
    void sendQueued() noexcept;
    // On the wait's thread, once the socket is readable: what came (0 for nothing after all).
    std::size_t receivedWhileSettling(std::span<std::uint8_t> buffer) const;
    // Data that came while an exchange was under way, for the next read.
    void keepEarly(std::span<const std::uint8_t> data);
    // The server closed the connection before the opening finished: busy when it said
    // something first.
    [[noreturn]] void failClosed() const;
    // An exchange on the open port, from the event loop: `work` runs on the wait's thread while
    // the notifiers rest. Given up, the port counts as gone.
    void exchangeOnThread(const std::function<void(int stop)>& work);

private:
    // Everything of the connection goes, the protocol's part too (dropped()).
    void drop() noexcept;
    // The connection goes; the notifiers let go of the socket before it closes.
    void release() noexcept;
    // Closes the connection now, unless an exchange has the socket (then it closes when the
    // exchange returns); true when it closed now.
    bool closeConnection() noexcept;
    void activity();
    void resumeWatching();

    const TargetScheme& scheme_;
    PortTarget target_;
    std::string server_;
    sys::UniqueFd fd_;
    bool open_ = false;
    bool exchanging_ = false;         // the wait's thread has the connection
    bool closeAfterExchange_ = false; // a close came meanwhile
    bool broken_ = false;
    std::deque<std::uint8_t> early_;      // data that came during an exchange
    std::uint64_t earlyDropped_ = 0;      // and did not fit in kMaxEarlyBytes
    Clock::time_point openingDeadline_{}; // of the whole opening, line settings and all
    std::vector<std::uint8_t> queuedOut_;
    std::function<void()> onActivity_;
    bool watching_ = false;
    bool receiving_ = false;
    // Made before anything they are told of; both watch the one socket.
    std::unique_ptr<DescriptorWatch> readable_;
    std::unique_ptr<DescriptorWatch> writable_;
    QTimer earlyData_;
};

} // namespace vemra

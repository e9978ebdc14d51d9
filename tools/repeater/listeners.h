#pragma once
// The simulator's listeners (--listen): each a listening socket on 127.0.0.1 and a repeater of
// its own, served to one client at a time on the simulator's loop.
//
// How this works: a second client is told kBusyText and closed. On an rfc2217 listener a
// ComPortServer stands between the socket and the repeater; a tcp listener hands the bytes over
// as they are. A client's output is queued and capped as a pty master's is (outbox.h). A client
// that ends its side gets what was queued for it, for a while (kLinger); --drop-after closes each
// client a given time after it came. A listener whose client's state changed is touched, and
// settle() then updates, for the touched ones only, what the loop waits for on its socket and
// when it is next due, so a thousand listeners cost only those that are busy.

#include "base/posix_fd.h"
#include "tools/repeater/com_port_server.h"
#include "tools/repeater/device.h"
#include "tools/repeater/event_loop.h"
#include "tools/repeater/options.h"
#include "tools/repeater/outbox.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::repeater {

// What a second client gets before it is closed, as ser2net tells it.
inline constexpr std::string_view kBusyText = "Port already in use\r\n";

// The loop's keys of the listeners: a listening socket's events (and a listener's bookings) and
// its client's, each with the listener's index below kListenerIndex.
inline constexpr std::uint64_t kListenerKey = std::uint64_t{1} << 33;
inline constexpr std::uint64_t kClientKey = std::uint64_t{1} << 34;
inline constexpr std::uint64_t kListenerIndex = (std::uint64_t{1} << 32) - 1;

std::string_view kindName(ListenKind kind);

// The one connection a listener serves at a time.
struct Client {
    sys::UniqueFd socket; // non-blocking
    std::uint32_t watched = 0;
    Outbox box;
    std::optional<ComPortServer> telnet;                 // for an rfc2217 listener
    Clock::time_point dropAt = Clock::time_point::max(); // by --drop-after
    // Set when the client has ended its side, or the server hangs up: the connection closes
    // once what is queued has gone, or by then in any case.
    Clock::time_point giveUpAt = Clock::time_point::max();

    bool closing() const noexcept { return giveUpAt != Clock::time_point::max(); }
};

// One --listen: a socket on 127.0.0.1 and the repeater it serves.
struct Listener {
    Listen what;
    std::string name; // "rfc2217:PORT" or "tcp:PORT", with the port it got
    sys::UniqueFd socket;
    std::uint32_t watched = 0;
    Repeater device;
    std::optional<Client> client;
    Clock::time_point booked = Clock::time_point::max(); // the loop's booking for it
    bool touched = false;                                // settle() has it to look at
};

class Listeners {
public:
    // Listens on each of `listens` (throws SetupError when one cannot), each with a repeater
    // that behaves as `behaviour` says.
    Listeners(const std::vector<Listen>& listens, Clock::time_point start,
              const Behaviour& behaviour, const ComPortFaults& faults,
              std::optional<std::chrono::milliseconds> dropAfter, EventLoop& loop,
              const Player& player);

    void announce(std::size_t index) const; // the listening line of the listener `index`
    void start(); // the loop waits for clients on every listener from now on

    // An event of the loop with kListenerKey or kClientKey.
    void serve(std::uint64_t key, std::uint32_t events);
    // The booking `booked` of the listener `index` has come.
    void due(std::size_t index, Clock::time_point booked);
    // Brings what the loop waits for and the bookings up to date for the listeners touched.
    void settle();

private:
    void touch(std::size_t index);
    void accept(Listener& listener);
    void serveClient(Listener& listener, std::uint32_t events);
    void receiveClient(Listener& listener);
    void flushClient(Listener& listener);
    void closeClient(Listener& listener, const std::string& mark);

    ComPortFaults faults_;
    std::optional<std::chrono::milliseconds> dropAfter_;
    EventLoop& loop_;
    const Player& player_;
    std::vector<Listener> listeners_;
    std::vector<std::size_t> touched_;
};

} // namespace vemra::repeater

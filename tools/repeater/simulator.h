#pragma once
// The simulator's ports and its event loop.
//
// How this works: each Port holds its link, its pty (none while it has hung up) and one Repeater,
// which turns received bytes into echo, log lines and replies. A single loop waits on the
// masters and on a descriptor that says stop (the signal handler's self-pipe). It waits with
// epoll rather than poll: with hundreds of ports, poll's cost per wake-up grows with the number
// of ports, epoll's only with the number that are ready. Output to a master is queued and
// written when the master takes it, so a peer that stops reading never blocks the loop; the
// queue is capped. Replies held back by --delay wait in a per-port list with their due time, and
// the wait's timeout is the nearest due time, hang-up or return, so an idle simulator sleeps.
// The loop also waits on an inotify instance that reports closes of the slaves, and on the end
// of a holder who may be dying, to release a port whose holder was killed (holder_release.h).
//
// Each --listen is a Listener: a listening socket on 127.0.0.1 and a Repeater of its own, served
// to one Client at a time on the same loop, its output queued and capped as a master's is. A
// second client is told kBusyText and closed. On an rfc2217 listener a ComPortServer stands
// between the socket and the repeater; a tcp listener hands the bytes over as they are.

#include "base/posix_fd.h"
#include "tools/repeater/com_port_server.h"
#include "tools/repeater/device.h"
#include "tools/repeater/holder_release.h"
#include "tools/repeater/log_output.h"
#include "tools/repeater/options.h"
#include "tools/repeater/output_queue.h"
#include "tools/repeater/pty_port.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vemra::repeater {

struct Pending {
    Clock::time_point due;
    std::string bytes;
};

// What waits to go out on one line, a pty master or a client's socket: bytes for it to take
// now, and replies held back by --delay in due order. Both together are capped.
struct Outbox {
    std::size_t queued() const { return out.size(); }
    // False when the bytes would take the line past its cap; they are then dropped, and `who`
    // is named on standard error once.
    bool fits(std::string_view who, std::size_t bytes);
    void enqueue(std::string_view who, std::string_view bytes);
    void enqueueLater(std::string_view who, Clock::time_point due, std::string bytes);
    // Moves the replies due by `now` to `out` (those due after `device` went silent are
    // dropped); true when any was due.
    bool releaseDue(Clock::time_point now, const Repeater& device);
    void clear();

    OutputQueue out;           // bytes waiting for the line to take them
    std::deque<Pending> later; // replies held back by --delay, in due order
    std::size_t laterBytes = 0;
    bool toldDropping = false;
};

struct Port {
    Port(std::string name, const std::filesystem::path& dir, Repeater device);

    void flush(); // writes what the master takes now; never waits

    std::string name;
    std::optional<Pty> pty; // empty while the port has hung up
    ComLink link;
    Repeater device;
    Outbox box;
    Clock::time_point restUntil{};                           // not waited on till then
    Clock::time_point nextChange = Clock::time_point::max(); // the next hang-up or return
    std::uint32_t watched = 0;     // the events the loop waits for on the master
    std::optional<int> closeWatch; // the watch on the slave node's closes
    sys::UniqueFd holderEnd;       // readable once the holder of an exclusive slave has ended
};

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
};

// What a second client gets before it is closed, as ser2net tells it.
inline constexpr std::string_view kBusyText = "Port already in use\r\n";

class Simulator {
public:
    // Claims every link before any pty is opened (see pty_port.h), then sets up the ports.
    Simulator(const Options& options, const std::filesystem::path& dir, LogOutput& log);

    void announce(); // the link lines, the listening lines and "ready"
    void run(int stopFd);

private:
    int timeoutMs(Clock::time_point now) const;
    void change(Port& port, Clock::time_point now);
    void hangUp(Port& port, Clock::time_point now);
    void comeBack(Port& port, Clock::time_point now);
    // Waits for `wanted` (0: nothing) on `fd` from now on, `watched` being what it waited for.
    void watch(int fd, std::uint32_t& watched, std::uint32_t wanted, std::uint64_t key);
    void serve(Port& port, std::uint32_t events);
    void receive(Port& port);
    // Hands what a line received to its device: logs its commands and queues the echo and the
    // replies in `box`, encoded for the client by `telnet` when there is one.
    void play(const std::string& name, Repeater& device, Outbox& box, std::string_view bytes,
              Clock::time_point now, ComPortServer* telnet);
    void accept(Listener& listener);
    void serveClient(Listener& listener, std::uint32_t events);
    void receiveClient(Listener& listener);
    void flushClient(Listener& listener);
    void closeClient(Listener& listener, const std::string& mark);
    void watchCloses(std::size_t index);
    void unwatchCloses(Port& port);
    void takeCloses();
    // Releases the port when its holder is gone (holder_release.h), or watches for its end.
    void checkHolder(std::size_t index);
    void note(const std::string& name, const std::string& text);

    std::chrono::milliseconds delay_;
    std::optional<std::chrono::milliseconds> hangupAfter_;
    bool hangupRepeats_;
    std::chrono::milliseconds returnAfter_;
    LogOutput& log_;
    sys::UniqueFd epoll_;
    CloseWatch closes_;
    std::unordered_map<int, std::size_t> portOfWatch_;
    bool toldNoWatch_ = false;
    std::vector<Port> ports_;
    ComPortFaults faults_;
    std::optional<std::chrono::milliseconds> dropAfter_;
    std::vector<Listener> listeners_;
};

} // namespace vemra::repeater

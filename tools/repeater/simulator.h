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

#include "base/posix_fd.h"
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

struct Port {
    Port(std::string name, const std::filesystem::path& dir, Repeater device);

    std::size_t queued() const { return out.size(); }
    // False when the bytes would take this port past its cap; they are then dropped.
    bool fits(std::size_t bytes);
    void enqueue(std::string_view bytes);
    void enqueueLater(Clock::time_point due, std::string bytes);
    void releaseDue(Clock::time_point now);
    void flush(); // writes what the master takes now; never waits

    std::string name;
    std::optional<Pty> pty; // empty while the port has hung up
    ComLink link;
    Repeater device;
    OutputQueue out;           // bytes waiting for the master to take them
    std::deque<Pending> later; // replies held back by --delay, in due order
    std::size_t laterBytes = 0;
    Clock::time_point restUntil{};                           // not waited on till then
    Clock::time_point nextChange = Clock::time_point::max(); // the next hang-up or return
    std::uint32_t watched = 0;     // the events the loop waits for on the master
    std::optional<int> closeWatch; // the watch on the slave node's closes
    sys::UniqueFd holderEnd;       // readable once the holder of an exclusive slave has ended
    bool toldDropping = false;
};

class Simulator {
public:
    // Claims every link before any pty is opened (see pty_port.h), then sets up the ports.
    Simulator(const Options& options, const std::filesystem::path& dir, LogOutput& log);

    void announce(); // the link lines and "ready"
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
    void watchCloses(std::size_t index);
    void unwatchCloses(Port& port);
    void takeCloses();
    // Releases the port when its holder is gone (holder_release.h), or watches for its end.
    void checkHolder(std::size_t index);
    void note(const Port& port, const std::string& text);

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
};

} // namespace vemra::repeater

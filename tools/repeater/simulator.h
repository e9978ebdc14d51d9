#pragma once
// The simulator's pty ports and its event loop.
//
// How this works: each Port holds its link, its pty (none while it has hung up) and one Repeater,
// which turns received bytes into echo, log lines and replies. One EventLoop (event_loop.h)
// waits on the masters, on the listeners' sockets (listeners.h) and on a descriptor that says
// stop (the signal handler's self-pipe), and keeps the times at which a line has something to
// do: a reply held back by --delay, a hang-up, a return, a rest after a master reported a
// hang-up. Output to a master is queued and written when the master takes it, so a peer that
// stops reading never blocks the loop (outbox.h). A line whose state changed is touched, and only
// the touched lines have what the loop waits for on them and their next time brought up to date
// before the next wait: a wake-up costs what is ready, not the number of ports. An idle simulator
// sleeps. The loop also waits on an inotify instance that reports closes of the slaves, and on
// the end of a holder who may be dying, to release a port whose holder was killed
// (holder_release.h).

#include "base/posix_fd.h"
#include "tools/repeater/device.h"
#include "tools/repeater/event_loop.h"
#include "tools/repeater/holder_release.h"
#include "tools/repeater/listeners.h"
#include "tools/repeater/log_output.h"
#include "tools/repeater/options.h"
#include "tools/repeater/outbox.h"
#include "tools/repeater/pty_port.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vemra::repeater {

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
    Clock::time_point booked = Clock::time_point::max(); // the loop's booking for it
    bool touched = false;                                // settle() has it to look at
};

class Simulator {
public:
    // Claims every link before any pty is opened (see pty_port.h), then sets up the ports and
    // the listeners.
    Simulator(const Options& options, const std::filesystem::path& dir, LogOutput& log);

    void announce(); // the link lines, the listening lines and "ready"
    void run(int stopFd);

private:
    // Brings what the loop waits for and the bookings up to date for the lines touched.
    void settle();
    void touch(std::size_t index);
    void due(std::size_t index, Clock::time_point booked);
    void change(Port& port, Clock::time_point now);
    void hangUp(Port& port, Clock::time_point now);
    void comeBack(Port& port, Clock::time_point now);
    void serve(std::size_t index, std::uint32_t events);
    void receive(Port& port);
    void watchCloses(std::size_t index);
    void unwatchCloses(Port& port);
    void takeCloses();
    // Releases the port when its holder is gone (holder_release.h), or watches for its end.
    void checkHolder(std::size_t index);

    std::optional<std::chrono::milliseconds> hangupAfter_;
    bool hangupRepeats_;
    std::chrono::milliseconds returnAfter_;
    LogOutput& log_;
    EventLoop loop_;
    Player player_;
    CloseWatch closes_;
    std::unordered_map<int, std::size_t> portOfWatch_;
    bool toldNoWatch_ = false;
    std::vector<Port> ports_;
    std::vector<std::size_t> touched_;
    std::uint32_t logWatched_ = 0;
    std::optional<Listeners> listeners_;
};

} // namespace vemra::repeater

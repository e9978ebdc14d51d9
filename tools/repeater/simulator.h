#pragma once
// The simulator's pty ports and its event loops.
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
//
// With --threads N the lines are dealt out in turn to N shards, each such a loop over its own
// lines on a thread of its own, sharing only the log (which is locked): a burst of commands on a
// thousand lines at once is then read and answered by N cores. Each port's lines keep their
// order; lines of different ports may interleave differently from run to run.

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
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vemra::repeater {

struct Port {
    Port(std::string portName, const std::filesystem::path& dir, Repeater repeater);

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

// One loop's share of the lines: its ports and listeners, served by one EventLoop on one
// thread. Ports are indexed within the shard.
class Shard {
public:
    // Sets up `ports` (their links claimed already) and `listens`.
    Shard(const Options& options, const std::vector<std::string>& ports,
          const std::vector<Listen>& listens, const std::filesystem::path& dir,
          Clock::time_point start, LogOutput& log);
    Shard(const Shard&) = delete;
    Shard& operator=(const Shard&) = delete;
    ~Shard() = default;

    void announcePort(std::size_t index);     // its link line
    void announceListener(std::size_t index); // its listening line
    // Serves the lines until `stopFd` or `quitFd` is readable (neither is read).
    void run(int stopFd, int quitFd);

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
    std::vector<Port> ports_;
    std::vector<std::size_t> touched_;
    std::uint32_t logWatched_ = 0;
    std::optional<Listeners> listeners_;
};

class Simulator {
public:
    // Claims every link before any pty is opened (see pty_port.h), then sets up the ports and
    // the listeners, dealt out in turn to --threads shards (no more shards than lines).
    Simulator(const Options& options, const std::filesystem::path& dir, LogOutput& log);

    void announce(); // the link lines, the listening lines and "ready"
    // Serves every line until `stopFd` is readable: one shard on the calling thread, each other
    // one on a thread of its own. A shard that fails ends them all; its error is thrown here.
    void run(int stopFd);

private:
    LogOutput& log_;
    std::size_t portCount_;
    std::size_t listenCount_;
    sys::UniqueFd quit_; // an eventfd, written when a shard has failed
    std::vector<std::unique_ptr<Shard>> shards_;
};

} // namespace vemra::repeater

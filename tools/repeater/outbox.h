#pragma once
// What waits to go out on one line (a pty master or a client's socket), and how a device's
// answers get there.
//
// An Outbox holds bytes for the line to take now and replies held back by --delay and --jitter,
// in due order; both together are capped, so a peer that stops reading costs at most the cap and
// never blocks the loop. A Player hands what a line received to its device, logs the commands and
// queues the echo and the replies, each reply now or when it is due.

#include "tools/repeater/com_port_server.h"
#include "tools/repeater/device.h"
#include "tools/repeater/log_output.h"
#include "tools/repeater/output_queue.h"

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace vemra::repeater {

struct Pending {
    Clock::time_point due;
    std::string bytes;
};

struct Outbox {
    std::size_t queued() const { return out.size(); }
    // When the next reply held back is due; Clock::time_point::max() when none is.
    Clock::time_point nextDue() const {
        return later.empty() ? Clock::time_point::max() : later.front().due;
    }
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
    std::deque<Pending> later; // replies held back, in due order
    std::size_t laterBytes = 0;
    bool toldDropping = false;
};

class Player {
public:
    // `delay`: the wait before each reply (--delay); the log takes the commands.
    Player(std::chrono::milliseconds delay, LogOutput& log)
        : delay_(delay)
        , log_(log) {}

    // Hands `bytes`, received on the line `name` at `now`, to its device: logs its commands and
    // queues the echo and the replies in `box`, encoded for the client by `telnet` when there is
    // one.
    void play(const std::string& name, Repeater& device, Outbox& box, std::string_view bytes,
              Clock::time_point now, ComPortServer* telnet = nullptr) const;

    LogOutput& log() const { return log_; }

private:
    std::chrono::milliseconds delay_;
    LogOutput& log_;
};

} // namespace vemra::repeater

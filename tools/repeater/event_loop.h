#pragma once
// The simulator's one loop: an epoll set of every descriptor it serves, and an agenda of the
// times at which a line has something to do (a reply held back, a hang-up, a return, a drop).
//
// How this works: a wait costs the number of descriptors that are ready and of times that have
// come, never the number of lines, so a thousand idle lines cost nothing and a thousand busy ones
// only their own work. Each descriptor and each time carries a key of the caller's, which says
// whose it is. A line books the earliest time it needs; a later booking for it stays in the
// agenda until its time and is then passed over (the caller compares it with the line's own
// booking), which is cheaper than finding it in the heap. The wait's timeout is the earliest
// time in nanoseconds (epoll_pwait2), so a reply held back for 5 ms goes out at 5 ms, not at the
// next whole millisecond.

#include "base/posix_fd.h"
#include "tools/repeater/device.h"

#include <cstdint>
#include <queue>
#include <span>
#include <sys/epoll.h>
#include <vector>

namespace vemra::repeater {

class EventLoop {
public:
    // `events`: how many ready descriptors one wait takes at most.
    explicit EventLoop(std::size_t events); // throws SetupError

    // Waits for `wanted` (0: nothing) on `fd` from now on, `watched` being what it waited for
    // until now (0: nothing); the events come with `key`.
    void watch(int fd, std::uint32_t& watched, std::uint32_t wanted, std::uint64_t key);

    // Asks for `key` to come due at `when`, unless it is booked for that time or earlier already:
    // `booked` is the line's own record of its earliest booking (Clock::time_point::max(): none).
    void book(std::uint64_t key, Clock::time_point when, Clock::time_point& booked);

    // Waits until a descriptor is ready or the earliest booking has come; the events ready.
    std::span<const epoll_event> wait();

    // Hands each booking that has come by `now` to `due(key, time)`, earliest first. The caller
    // acts on it only when `time` is still the line's booking (then none is left for the line).
    template <class Due> void takeDue(Clock::time_point now, Due&& due) {
        while (!agenda_.empty() && agenda_.top().when <= now) {
            const Booking next = agenda_.top();
            agenda_.pop();
            due(next.key, next.when);
        }
    }

private:
    struct Booking {
        Clock::time_point when;
        std::uint64_t key;
        bool operator>(const Booking& other) const { return when > other.when; }
    };

    sys::UniqueFd epoll_;
    std::vector<epoll_event> events_;
    std::priority_queue<Booking, std::vector<Booking>, std::greater<>> agenda_;
    bool precise_ = true; // false once the kernel has said it has no epoll_pwait2
};

} // namespace vemra::repeater

/*
 * Puts ready descriptors and booked times under one wait. watch() and book() each compare the
 * request with a record the caller keeps, skip the work when nothing would change, and update that
 * record, so it must stay paired with its descriptor or key. wait() sleeps no longer than the top
 * of the heap allows but leaves that booking in place: until takeDue() removes it, further waits
 * return at once.
 */
#include "tools/repeater/event_loop.h"

#include "tools/repeater/pty_port.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace vemra::repeater {

namespace {

[[noreturn]] void fail(const char* what) {
    throw SetupError(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

EventLoop::EventLoop(std::size_t events)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC))
    , events_(std::max<std::size_t>(events, 1)) {
    if (!epoll_.valid())
        fail("epoll_create1");
}

void EventLoop::watch(int fd, std::uint32_t& watched, std::uint32_t wanted, std::uint64_t key) {
    if (watched == wanted)
        return;
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = key;
    const int op = watched == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_.get(), op, fd, &event) != 0)
        fail("epoll_ctl");
    watched = wanted;
}

void EventLoop::book(std::uint64_t key, Clock::time_point when, Clock::time_point& booked) {
    if (when >= booked)
        return;
    agenda_.push({when, key});
    booked = when;
}

std::span<const epoll_event> EventLoop::wait() {
    const int most = static_cast<int>(std::min<std::size_t>(
        events_.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
    int ready = -1;
    if (agenda_.empty()) {
        ready = sys::retry([&] { return ::epoll_wait(epoll_.get(), events_.data(), most, -1); });
    } else {
        // A booking already past would give a negative timeout, which epoll_wait takes as no
        // limit; zero makes it return at once.
        const auto left = std::max(agenda_.top().when - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        if (precise_) {
            const timespec timeout{static_cast<std::time_t>(ns / 1'000'000'000),
                                   static_cast<long>(ns % 1'000'000'000)};
            ready = sys::retry([&] {
                return ::epoll_pwait2(epoll_.get(), events_.data(), most, &timeout, nullptr);
            });
            precise_ = !(ready < 0 && errno == ENOSYS);
        }
        // 5,000,001 ns becomes 6 ms; rounding down would wake before the booking is due.
        if (!precise_) { // a kernel before 5.11: whole milliseconds, rounded up
            const auto ms =
                std::min<long long>((ns + 999'999) / 1'000'000, std::numeric_limits<int>::max());
            ready = sys::retry([&] {
                return ::epoll_wait(epoll_.get(), events_.data(), most, static_cast<int>(ms));
            });
        }
    }
    if (ready < 0)
        fail("epoll_wait");
    // The span points into events_, so the next wait() overwrites what it shows.
    return {events_.data(), static_cast<std::size_t>(ready)};
}

} // namespace vemra::repeater

/*
 * Decides whether a tty's exclusive flag has outlived its holder, and clears it if so. CloseWatch
 * says when a slave node was closed and is worth checking, releaseIfUnheld() compares the flag
 * with the kernel's lock list, and watchEnd() gives a descriptor to wait on when a holder is still
 * listed. No call here waits for an event: the inotify descriptor is non-blocking and the poll has
 * a timeout of 0.
 */
#include "tools/repeater/holder_release.h"

#include "base/integer_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace vemra::repeater {

namespace {

// Both kinds, since a holder may have opened the node for writing or just for reading. take()
// filters by the same mask, which drops the IN_IGNORED event that follows a removed watch.
constexpr std::uint32_t kCloses = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

// Runs of spaces count as one separator, so the padded columns give no empty words. The words are
// views into `line`.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return out;
        line.remove_prefix(start);
        const auto end = std::min(line.find(' '), line.size());
        out.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

// "MAJOR:MINOR:INODE" as /proc/locks writes a file: the numbers of the device in hexadecimal.
bool sameFile(std::string_view text, dev_t device, ino_t inode) {
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos)
        return false;
    // "00:1e:3" is major 0, minor 30, inode 3.
    const auto major = wholeNumber<unsigned>(text.substr(0, first), 16);
    const auto minor = wholeNumber<unsigned>(text.substr(first + 1, second - first - 1), 16);
    const auto node = wholeNumber<ino_t>(text.substr(second + 1));
    return major && minor && node && *major == ::major(device) && *minor == ::minor(device) &&
           *node == inode;
}

// Read in chunks until the end, because files in /proc report a size of 0.
std::string procLocks() {
    std::string text;
    const sys::UniqueFd fd(sys::retry([] { return ::open("/proc/locks", O_RDONLY | O_CLOEXEC); }));
    if (!fd.valid())
        return text;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = sys::retry([&] { return ::read(fd.get(), chunk.data(), chunk.size()); })) > 0)
        text.append(chunk.data(), static_cast<std::size_t>(n));
    return text;
}

std::vector<pid_t> holdersOf(int slave) {
    struct stat self {};
    if (::fstat(slave, &self) != 0)
        return {};
    return flockHolders(procLocks(), self.st_dev, self.st_ino);
}

} // namespace

std::vector<pid_t> flockHolders(std::string_view locks, dev_t device, ino_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 4711 00:1e:3 0 EOF"; a waiting request has "->" after the number.
    std::vector<pid_t> holders;
    while (!locks.empty()) {
        const auto end = std::min(locks.find('\n'), locks.size());
        const auto w = words(locks.substr(0, end));
        locks.remove_prefix(std::min(end + 1, locks.size()));
        // The size is checked before w[5] is touched. A waiting request fails the second test, as
        // its "->" moves FLOCK one word on.
        if (w.size() < 6 || w[1] != "FLOCK" || !sameFile(w[5], device, inode))
            continue;
        // A process number that cannot be read is kept as 0, so the lock still counts as held;
        // watchEnd() gives no descriptor for it.
        holders.push_back(wholeNumber<pid_t>(w[4]).value_or(0));
    }
    return holders;
}

HoldCheck releaseIfUnheld(int slave) {
    int exclusive = 0;
    if (::ioctl(slave, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return {};
    // Looking before clearing means a live holder's flag is not touched even briefly.
    if (const auto holders = holdersOf(slave); !holders.empty())
        return {.holder = holders.front()};
    ::ioctl(slave, TIOCNXCL);
    // A holder may have taken its flock (and set the flag, which we have just cleared) between
    // the look and the clearing: it gets its flag back.
    if (const auto holders = holdersOf(slave); !holders.empty()) {
        ::ioctl(slave, TIOCEXCL);
        return {.holder = holders.front()};
    }
    return {.released = true};
}

sys::UniqueFd watchEnd(pid_t holder) {
    if (holder <= 0)
        return {};
    sys::UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, holder, 0)));
    pollfd ended{fd.get(), POLLIN, 0};
    // With no timeout, anything but 0 means that the process has already ended or the poll failed.
    if (!fd.valid() || ::poll(&ended, 1, 0) != 0)
        return {};
    return fd;
}

CloseWatch::CloseWatch()
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    , failed_(fd_.valid() ? 0 : errno) {}

std::optional<int> CloseWatch::add(const std::string& node) {
    if (!fd_.valid()) {
        // Other calls may have changed errno since the constructor ran, and the caller reads it
        // for the reason.
        errno = failed_;
        return std::nullopt;
    }
    const int watch = ::inotify_add_watch(fd_.get(), node.c_str(), kCloses);
    return watch < 0 ? std::nullopt : std::optional<int>(watch);
}

void CloseWatch::remove(int watch) {
    ::inotify_rm_watch(fd_.get(), watch);
}

CloseWatch::Closes CloseWatch::take() {
    Closes closes;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    // Reads on until nothing is left, so one wake-up collects all the queued events.
    while (true) {
        const ssize_t n =
            sys::retry([&] { return ::read(fd_.get(), buffer.data(), buffer.size()); });
        if (n <= 0)
            return closes;
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            // Events vary in length: `len` counts the name bytes that follow the fixed part.
            at += sizeof event + event.len;
            // An overflow event belongs to no watch, so it sets the flag and adds no number to the
            // list.
            if (event.mask & IN_Q_OVERFLOW)
                closes.lost = true;
            else if (event.mask & kCloses)
                closes.watches.push_back(event.wd);
        }
    }
}

} // namespace vemra::repeater

#pragma once
// The POSIX basics every part shares: the one retry of a system call that a signal interrupted,
// and a file descriptor closed at the end of scope. Header-only, std and POSIX only, so the
// tools that link nothing else can use it too.

#include <cerrno>
#include <climits>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vemra::sys {

// A system call that a signal interrupted is simply made again. (Not for close(): Linux has
// released the descriptor even when close reports EINTR.)
template <class Call> auto retry(Call&& call) {
    for (;;) {
        const auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}

// Writes all of `data` to a blocking descriptor, however many writes that takes; false when one
// fails (errno says why) or writes nothing.
inline bool writeAll(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t put = retry([&] { return ::write(fd, data.data(), data.size()); });
        if (put <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Whether writes to `fd` can wait without end for a reader (a pipe, a FIFO, a socket, a
// terminal): anything but a regular file.
inline bool mayStall(int fd) noexcept {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

enum class WriteResult { Written, Failed, GaveUp };

// writeAll(), for a writer that must be able to stop: on a descriptor that may stall, it waits
// for room in slices of `sliceMs`, asking `giveUp()` after each, and once there is room writes
// at most PIPE_BUF bytes, which a pipe then takes without waiting. A regular file is written as
// writeAll() writes it (a hung mount can still hold it up). `data` keeps what was not written.
template <class GiveUp>
WriteResult writeAllUnless(int fd, std::string_view& data, bool stalls, GiveUp&& giveUp,
                           int sliceMs = 50) {
    if (!stalls) {
        while (!data.empty()) {
            const ssize_t put = retry([&] { return ::write(fd, data.data(), data.size()); });
            if (put <= 0)
                return WriteResult::Failed;
            data.remove_prefix(static_cast<std::size_t>(put));
        }
        return WriteResult::Written;
    }
    while (!data.empty()) {
        pollfd room{fd, POLLOUT, 0};
        const int ready = retry([&] { return ::poll(&room, 1, sliceMs); });
        if (ready < 0)
            return WriteResult::Failed;
        if (ready == 0 || (room.revents & POLLOUT) == 0) {
            if (room.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                errno = EPIPE;
                return WriteResult::Failed;
            }
            if (giveUp())
                return WriteResult::GaveUp;
            continue;
        }
        const std::size_t piece = data.size() < PIPE_BUF ? data.size() : PIPE_BUF;
        const ssize_t put = retry([&] { return ::write(fd, data.data(), piece); });
        if (put <= 0)
            return WriteResult::Failed;
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return WriteResult::Written;
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept
        : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes now and reports whether the kernel accepted it (late write errors show here).
    bool close() noexcept {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_ = -1;
};

} // namespace vemra::sys

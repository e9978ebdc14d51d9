#pragma once
// The POSIX basics every part shares: the one retry of a system call that a signal interrupted,
// and a file descriptor closed at the end of scope. Header-only, std and POSIX only, so the
// tools that link nothing else can use it too.

#include <cerrno>
#include <string_view>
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

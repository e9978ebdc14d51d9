#pragma once
// Whether anything opened a file (a pty's slave side, say) since the watch began, through
// inotify's IN_OPEN: a test can tell that a program never opened a device, not only that it
// reported nothing.

#include <filesystem>
#include <sys/inotify.h>
#include <unistd.h>

namespace vemra::test {

class OpenWatch {
public:
    explicit OpenWatch(const std::filesystem::path& path)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0;
    }
    ~OpenWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // False when the watch could not be set up: then opened() can tell nothing.
    bool watching() const { return watching_; }

    // Whether an opening was seen since the watch began or since the last call.
    bool opened() const {
        alignas(inotify_event) char events[4096];
        bool seen = false;
        for (ssize_t n; (n = ::read(fd_, events, sizeof events)) > 0;) {
            for (const char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                seen = seen || (event->mask & IN_OPEN) != 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int fd_ = -1;
    bool watching_ = false;
};

} // namespace vemra::test

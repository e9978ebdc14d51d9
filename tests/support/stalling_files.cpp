/*
 * Makes two places to write that stop taking data: a tmpfs of limited size, and a FIFO that a
 * thread reads up to a set count. The thread and its owner share the descriptor and two atomic
 * flags, one for each direction.
 */
#include "stalling_files.h"

#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra::test {

SmallFileSystem::SmallFileSystem(std::size_t kib) {
    const std::string options = "size=" + std::to_string(kib) + "k";
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir_.path().c_str(), "tmpfs",
                                           MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    // Detaching works even while a file on it is still open.
    if (mounted_)
        ::umount2(dir_.path().c_str(), MNT_DETACH);
}

StalledFifo::StalledFifo(std::filesystem::path path, std::size_t readFirst)
    : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path_.string());
    // Open at once, so that a writer finds a reader; the smallest pipe fills first.
    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0)
        throw std::runtime_error("open " + path_.string());
    ::fcntl(reader_, F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this, readFirst] {
        char buffer[4096];
        std::size_t read = 0;
        // Polling in steps of 50 ms lets the thread notice `ending_`. With readFirst 0 it stops at
        // once.
        while (read < readFirst && !ending_) {
            pollfd in{reader_, POLLIN, 0};
            if (::poll(&in, 1, 50) <= 0)
                continue;
            // Never asks for more than is left, so later bytes stay in the pipe and fill it.
            const ssize_t n = ::read(reader_, buffer, std::min(sizeof buffer, readFirst - read));
            if (n > 0)
                read += static_cast<std::size_t>(n);
            else
                ::poll(nullptr, 0, 50); // the writer has gone: nothing to read for now
        }
        stopped_ = true;
    });
}

StalledFifo::~StalledFifo() {
    // The flag ends the loop, and the descriptor is closed only once the thread no longer uses it.
    ending_ = true;
    thread_.join();
    ::close(reader_);
}

} // namespace vemra::test

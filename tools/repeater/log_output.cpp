#include "tools/repeater/log_output.h"

#include "base/posix_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra::repeater {

namespace {

constexpr std::size_t kLogCap = 4 << 20; // some 150 000 log lines

} // namespace

LogOutput::LogOutput(int fd)
    : fd_(fd) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        return;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0)
        foundFlags_ = flags;
}

LogOutput::~LogOutput() {
    flush();
    if (foundFlags_ >= 0)
        ::fcntl(fd_, F_SETFL, foundFlags_);
}

void LogOutput::line(std::string_view text) {
    if (broken_)
        return;
    if (queue_.size() - done_ + text.size() + 1 > kLogCap) {
        if (!toldDropping_) // once only: stderr may be a pipe that nobody reads either
            std::cerr << "standard output is not being read; log lines that do not fit are "
                         "dropped\n";
        toldDropping_ = true;
        return;
    }
    queue_.append(text).push_back('\n');
    flush();
}

void LogOutput::flush() {
    while (pending()) {
        const ssize_t n =
            sys::retry([&] { return ::write(fd_, queue_.data() + done_, queue_.size() - done_); });
        if (n < 0 && errno != EAGAIN) {
            broken_ = true; // EPIPE and the like: nobody will read this again
            done_ = queue_.size();
        }
        if (n <= 0)
            break;
        done_ += static_cast<std::size_t>(n);
    }
    if (!pending()) {
        queue_.clear();
        done_ = 0;
    } else if (done_ > queue_.size() / 2) {
        queue_.erase(0, done_);
        done_ = 0;
    }
}

} // namespace vemra::repeater

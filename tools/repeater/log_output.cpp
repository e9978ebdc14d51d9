/*
 * Collects log lines in a queue under a lock and writes them to a descriptor in batches. line()
 * and note() only append, while flush() writes and records whether the reader has fallen behind or
 * gone. Once it has gone, line() discards what it is given.
 */
#include "tools/repeater/log_output.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>

namespace vemra::repeater {

namespace {

constexpr std::size_t kLogCap = 4 << 20; // some 150 000 log lines

std::string timeOfDay(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms.count() % 1000));
    return text.data();
}

} // namespace

LogOutput::LogOutput(int fd)
    : fd_(fd) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        return;
    const int flags = ::fcntl(fd_, F_GETFL);
    // Flags are remembered only when this call changed them; a descriptor that was non-blocking
    // already leaves foundFlags_ at -1, and the destructor then restores nothing.
    if (flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0)
        foundFlags_ = flags;
}

LogOutput::~LogOutput() {
    // Flushed before the flags go back, since a write in blocking mode could wait for a reader
    // that has stopped.
    flush();
    if (foundFlags_ >= 0)
        ::fcntl(fd_, F_SETFL, foundFlags_);
}

void LogOutput::line(std::string_view text) {
    const std::scoped_lock lock(lock_);
    if (broken_)
        return;
    // The 1 is for the newline: a line is queued whole or not at all.
    if (queue_.size() + text.size() + 1 > kLogCap) {
        if (!toldDropping_) // once only: stderr may be a pipe that nobody reads either
            std::cerr << "standard output is not being read; log lines that do not fit are "
                         "dropped\n";
        toldDropping_ = true;
        return;
    }
    queue_.append(text);
    queue_.append("\n");
}

bool LogOutput::full() const {
    const std::scoped_lock lock(lock_);
    return full_;
}

void LogOutput::note(std::string_view name, std::string_view text) {
    std::string entry = timeOfDay(std::chrono::system_clock::now());
    entry.append(" ").append(name).append(" ").append(text);
    line(entry);
}

void LogOutput::flush() {
    const std::scoped_lock lock(lock_);
    const auto written = queue_.writeTo(fd_);
    // Set anew by each flush, so it turns false again once the reader has caught up.
    full_ = written == OutputQueue::Written::WouldBlock;
    if (written == OutputQueue::Written::Failed) {
        broken_ = true; // EPIPE and the like: nobody will read this again
        queue_.clear();
    }
}

} // namespace vemra::repeater

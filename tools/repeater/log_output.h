#pragma once
// Standard output of the simulator: the machine-readable lines (ports, "ready", the command
// log), each written whole. line() only queues; flush() writes, and the loop calls it once per
// turn, so the lines of a burst of commands on many ports go out in one write, not one each.
//
// A reader that stops reading a pipe must not stall the simulator: when standard output is a
// pipe or a socket it is made non-blocking, and what the reader has not taken yet waits here,
// up to a cap (beyond it lines are dropped, with one note on standard error). The loop waits
// for the pipe to take more while it is full(). Terminals and files stay blocking, as they were
// found. The loops of several threads may share one: each call takes its lock.

#include "tools/repeater/output_queue.h"

#include <mutex>
#include <string_view>

namespace vemra::repeater {

class LogOutput {
public:
    explicit LogOutput(int fd);
    ~LogOutput(); // writes what can go without waiting, then restores the descriptor's flags
    LogOutput(const LogOutput&) = delete;
    LogOutput& operator=(const LogOutput&) = delete;

    void line(std::string_view text); // queued, for the next flush()
    // A line of what happened on the line `name` now: the local time of day to the millisecond
    // (HH:MM:SS.mmm), the name, then `text`.
    void note(std::string_view name, std::string_view text);
    void flush();

    int fd() const { return fd_; }
    // The last flush() found the reader's pipe full: lines wait for it to take them. (Never so
    // for a terminal or a file, which is written blocking and cannot be waited for.)
    bool full() const;

private:
    mutable std::mutex lock_;
    int fd_;
    int foundFlags_ = -1; // the flags to restore, or -1 when they were left alone
    OutputQueue queue_;
    bool toldDropping_ = false;
    bool full_ = false;
    bool broken_ = false; // the reader has gone: nothing more is written
};

} // namespace vemra::repeater

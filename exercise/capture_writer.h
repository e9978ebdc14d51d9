#pragma once
// Writes the capture file (--capture: the received bytes exactly as they came) on a thread of its
// own, apart from the session log's writer, so that a capture that stalls (a FIFO whose reader
// has stopped, a hung mount) never holds back a single line of the log.
//
// How it works
// - append() puts bytes into a bounded buffer and returns at once; what does not fit is dropped
//   whole and counted (the caller notes it in the log: the capture is a copy, the log the
//   record). The thread writes what is waiting, blocking as long as the file makes it.
// - A failed write stops the capture and is told once through the failure handler (on the
//   thread, under the writer's lock, so that it never runs once the writer has been given up).
// - finish() writes what is waiting until a deadline. A file that stalls (a pipe, a FIFO, a
//   socket: sys::mayStall) is waited for in slices and given up just before it, so the thread
//   ends; one whose write hangs in the kernel (a hung mount) is left to its thread, with
//   everything it touches its own. What could not be written is counted.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace vemra {

class CaptureWriter {
public:
    // The system's reason and the path, of the write that failed.
    using FailureHandler = std::function<void(const std::string& path, const std::string& error)>;

    explicit CaptureWriter(std::size_t capacity);
    ~CaptureWriter(); // finish() at once
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    void setFailureHandler(FailureHandler handler);
    // The file, ours to close; a second call replaces the first.
    void start(int fd, std::string path);
    // False while no file is being written (none given, failed, finished).
    bool active() const noexcept;

    // Takes all of `bytes`, or nothing when they do not fit (false): they are dropped.
    bool append(std::span<const std::uint8_t> bytes);

    // Writes what is waiting until `deadline`; the bytes that could not be written by then
    // (0 when all were).
    std::uint64_t finish(std::chrono::steady_clock::time_point deadline);

private:
    struct State;
    static void run(const std::shared_ptr<State>& shared);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace vemra

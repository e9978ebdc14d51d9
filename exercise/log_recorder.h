#pragma once
// Writes the session log and the capture file on a thread of its own, so that a slow or
// stalled file system (a USB stick, a network mount) never slows the panel or the cycle.
//
// How it works
// - The event loop's side only appends a compact record (the event's times, its port and its
//   bytes) to a bounded buffer and returns: one append per received batch. The thread swaps the
//   buffer out, formats the records (session_log.h) and writes the lines to the log, and the
//   received bytes exactly as they came to the capture file.
// - The thread writes what is waiting at least every kWriteInterval, and sooner once much is
//   waiting; a kill loses at most that much. finish() writes everything and stops the thread.
// - A full buffer drops what does not fit and counts it; once there is room again, a note of
//   what was lost takes the gap's place in the stream, so the log says how much was lost where
//   it was lost, and the drop handler is told (standard error: also a capture without a log
//   tells). The lines that end a run (the summary) are never dropped, and stay last.
// - A failed write (a full disk, a read-only remount) stops that file and is reported once
//   through the failure handler, on the writer thread; the other file goes on. Opening the
//   log's path again (reopenLog) starts it again.
// - With neither file set nothing runs and nothing is kept.

#include "base/code_page.h"
#include "exercise/log_text.h"
#include "exercise/session_log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vemra {

class LogRecorder {
public:
    static constexpr std::size_t kDefaultCapacity = 8u << 20; // bytes of records waiting
    static constexpr std::chrono::milliseconds kWriteInterval{200};

    // `onFailure` gets the path of a file whose write failed.
    using FailureHandler = std::function<void(const std::string& path)>;
    // Told of events that were dropped, with their count and bytes (on the writer thread, or
    // at finish() when writing never caught up).
    using DropHandler = std::function<void(std::uint64_t events, std::uint64_t bytes)>;

    explicit LogRecorder(CodePage page, std::size_t capacity = kDefaultCapacity);
    ~LogRecorder(); // finish()
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    void setFailureHandler(FailureHandler handler);
    void setDropHandler(DropHandler handler);

    // The files, opened for appending by the caller; `path` names them in messages (and is
    // opened again by reopenLog()). A descriptor that is not ours to close (standard output)
    // is passed with owned = false.
    void setLog(int fd, std::string path, bool owned = true);
    void setCapture(int fd, std::string path);
    bool logging() const noexcept;
    bool capturing() const noexcept;

    // Events. `port` is empty for those that concern none.
    void line(WallTime wall, SteadyTime steady, std::string_view port, std::string_view text);
    // A line that ends the run: kept whatever the buffer holds.
    void lastLine(WallTime wall, SteadyTime steady, std::string_view text);
    void received(WallTime wall, SteadyTime steady, std::string_view port,
                  std::span<const std::uint8_t> bytes);
    void typed(WallTime wall, SteadyTime steady, std::string_view port,
               std::span<const std::uint8_t> bytes);
    // Gives out the gathered received and typed lines now (a port closed).
    void endLines(SteadyTime steady);

    // Opens the log's path again and writes there from now on (log rotation). When it cannot
    // be opened the old file is kept, and the log says so. The new file starts with the note
    // of it and then `identity`, when one is set (the run's identity line, so that each file
    // says whose it is).
    void reopenLog();
    void setIdentity(std::string line);

    // Writes everything recorded so far, the gathered lines too, and stops. Later events are
    // dropped. Waits at most `patience` for a stalled file system; safe to call more than once.
    void finish(std::chrono::milliseconds patience = std::chrono::seconds(10));

    // Records dropped so far because the buffer was full (for tests and figures), and their
    // bytes.
    std::uint64_t droppedRecords() const;
    std::uint64_t droppedBytes() const;

private:
    enum class Kind : std::uint8_t { Line, Received, Typed, EndLines, Dropped, Reopen };
    struct File {
        int fd = -1;
        bool owned = false;
        std::string path;
        void close() noexcept;
    };

    void append(Kind kind, WallTime wall, SteadyTime steady, std::string_view port,
                std::span<const std::uint8_t> bytes, bool keep = false);
    // Appends a record under the lock, room or not.
    void put(Kind kind, WallTime wall, SteadyTime steady, std::string_view port,
             std::span<const std::uint8_t> bytes);
    void reportDropped(std::uint64_t events, std::uint64_t bytes, SessionLogFormatter& formatter,
                       std::string& log);
    void handOver(std::optional<File>& slot, File file);
    void run();
    void process(std::span<const std::uint8_t> records, SessionLogFormatter& formatter,
                 std::string& log, std::string& capture);
    void reopen(SessionLogFormatter& formatter, std::string& log);
    void writeOut(File& file, std::string& data, std::atomic<bool>& active);

    const CodePage page_;
    const std::size_t capacity_;
    FailureHandler onFailure_;
    DropHandler onDrop_;
    std::atomic<bool> logging_{false};
    std::atomic<bool> capturing_{false};

    // Shared with the thread, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::uint8_t> pending_; // records waiting for the thread
    std::uint64_t dropped_ = 0;         // since the last note of it
    std::uint64_t droppedBytes_ = 0;
    std::uint64_t droppedTotal_ = 0;
    std::uint64_t droppedTotalBytes_ = 0;
    std::uint64_t reportedTotal_ = 0; // of droppedTotal_, told to the drop handler
    std::uint64_t reportedTotalBytes_ = 0;
    std::optional<File> newLog_;
    std::string identity_;
    std::optional<File> newCapture_;
    bool stopping_ = false;
    bool finished_ = false;

    // The thread's own.
    File log_;
    File capture_;

    std::thread thread_;
};

} // namespace vemra

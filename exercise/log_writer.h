#pragma once
// Writes the session log and the capture file each on a thread of its own, so that a slow or
// stalled file system (a USB stick, a network mount) never slows the panel or the cycle, and a
// stalled capture never holds back the log.
//
// How it works
// - The event loop's side only appends a compact entry (the event's times, its port and its
//   bytes) to a bounded buffer and returns: one append per received batch. The thread swaps the
//   buffer out, formats the entries (session_log.h) and writes the lines to the log. The
//   received bytes go, exactly as they came, to the capture's own writer (capture_writer.h),
//   which drops what does not fit its buffer: the log notes how much where it happened, once the
//   capture takes bytes again or at the run's last lines, whichever comes first.
// - The thread writes what is waiting at least every kWriteInterval, and sooner once much is
//   waiting; a kill loses at most that much. finish() writes everything and stops the thread.
// - A full buffer drops what does not fit and counts it; once there is room again, a note of
//   what was lost takes the gap's place in the stream, so the log says how much was lost where
//   it was lost, and the drop handler is told (standard error: also a capture without a log
//   tells). The lines that end a run (the summary) are never dropped, and stay last.
// - A failed write (a full disk, a read-only remount) stops that file and is reported once
//   through the failure handler, on its writer thread, with the system's reason and (for the
//   log) the time of the first line lost; the other file goes on. Opening the log's path again
//   (reopenLog) starts it again. The log's first failure, its drops and lines it could not
//   write by the end stay known (logLoss()): the log is then not whole.
// - With neither file set nothing runs and nothing is kept.
// - While a SharedLogThread lives (a shelf's many runs in one process), a log on a regular file
//   is written by that one thread, which serves each writer at the moments its own thread would
//   have woken: the same lines, order, timing and drops, without a thread and its wake-ups for
//   each log. A log that may stall (a FIFO, a pipe) keeps a thread of its own, so that it holds
//   back no other log.

#include "base/code_page.h"
#include "exercise/capture_writer.h"
#include "logformat/log_text.h"
#include "logformat/session_log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vemra {

// A file that could not be written: which, why (the system's words), and for the log the time
// of the first line that was lost.
struct WriteFailure {
    std::string path;
    std::string error;
    bool log = true; // false: the capture
    WallTime from{};
};

// What the log lost: its first failed write, the events dropped while writing fell behind, and
// whether lines were left unwritten when the run ended (its file did not come back in time).
struct LogLoss {
    std::optional<WriteFailure> failure;
    std::uint64_t droppedEvents = 0;
    std::uint64_t droppedBytes = 0;
    bool unwrittenAtEnd = false;

    bool whole() const noexcept { return !failure && droppedEvents == 0 && !unwrittenAtEnd; }
};

class LogWriter;

// One thread that writes the logs of every LogWriter started while it lives (on the event
// loop's thread, where the writers start); it ends once they have finished.
class SharedLogThread {
public:
    SharedLogThread();
    ~SharedLogThread();
    SharedLogThread(const SharedLogThread&) = delete;
    SharedLogThread& operator=(const SharedLogThread&) = delete;

    struct State; // shared with the thread, which may outlive this when a file stalled at the end

private:
    friend class LogWriter;
    static std::shared_ptr<State> current();

    std::shared_ptr<State> state_;
    std::shared_ptr<State> before_; // the one that was current before
};

class LogWriter {
public:
    static constexpr std::size_t kDefaultCapacity = 8u << 20; // bytes of entries waiting
    static constexpr std::chrono::milliseconds kWriteInterval{200};
    // How long the end waits for a file that has stalled, before the program ends without it:
    // with the rest of the end, within 2 s.
    static constexpr std::chrono::milliseconds kFinishPatience{1800};

    using FailureHandler = std::function<void(const WriteFailure& failure)>;
    // Told of events that were dropped, with their count and bytes (on the writer thread, or
    // at finish() when writing never caught up).
    using DropHandler = std::function<void(std::uint64_t events, std::uint64_t bytes)>;
    // Told of bytes the capture dropped: the batches and their bytes (on the event loop, or at
    // finish() for those it could not write by then).
    using CaptureDropHandler = std::function<void(std::uint64_t batches, std::uint64_t bytes)>;

    explicit LogWriter(CodePage page, std::size_t capacity = kDefaultCapacity);
    ~LogWriter(); // finish()
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void setFailureHandler(FailureHandler handler);
    void setDropHandler(DropHandler handler);
    void setCaptureDropHandler(CaptureDropHandler handler);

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
    // Received bytes: all of them to the capture, the first `logged` of them to the log.
    void received(WallTime wall, SteadyTime steady, std::string_view port,
                  std::span<const std::uint8_t> bytes, std::size_t logged = SIZE_MAX);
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
    // dropped. Waits at most `patience` for a stalled file system (both files in all): a file
    // that stalls is given up by then, and what was not written makes the log not whole; safe
    // to call more than once.
    void finish(std::chrono::milliseconds patience = kFinishPatience);

    // The log's events dropped so far because the buffer was full (for tests and figures), and
    // their bytes; the capture's dropped batches and bytes.
    std::uint64_t droppedEvents() const;
    std::uint64_t droppedBytes() const;
    std::uint64_t captureDroppedBatches() const noexcept { return captureDroppedBatches_; }
    std::uint64_t captureDroppedBytes() const noexcept { return captureDroppedBytes_; }
    // What the log has lost so far.
    LogLoss logLoss() const;

private:
    friend struct SharedLogThread::State; // serve()
    enum class Kind : std::uint8_t { Line, Received, Typed, EndLines, Dropped, Reopen };
    struct File {
        int fd = -1;
        bool owned = false;
        std::string path;
        bool stalls = false; // not a regular file: it may wait for a reader (sys::mayStall)
        void close() noexcept;
    };

    void append(Kind kind, WallTime wall, SteadyTime steady, std::string_view port,
                std::span<const std::uint8_t> bytes, bool keep = false);
    // Appends an entry under the lock, room or not.
    void put(Kind kind, WallTime wall, SteadyTime steady, std::string_view port,
             std::span<const std::uint8_t> bytes);
    void reportDropped(std::uint64_t events, std::uint64_t bytes, SessionLogFormatter& formatter,
                       std::string& log);
    void handOver(std::optional<File>& slot, File file);
    // The capture's drops since the last note of them, noted in the log and told.
    void noteCaptureDrops(WallTime wall, SteadyTime steady);
    void run();
    // One round of the writing thread's loop, from taking what is waiting to writing it out,
    // under `lock` (released meanwhile); true once the last round is done.
    bool writeRound(std::unique_lock<std::mutex>& lock);
    // On the shared thread: a round if one is due now, and when the next one is due.
    void serve();
    // When the next round is due, as the writer's own thread would wake (under mutex_).
    std::optional<std::chrono::steady_clock::time_point>
    nextRound(std::chrono::steady_clock::time_point now) const;
    void scheduleLocked(std::chrono::steady_clock::time_point at);
    bool started() const noexcept { return thread_.joinable() || shared_ != nullptr; }
    void process(std::span<const std::uint8_t> entries, SessionLogFormatter& formatter,
                 std::string& log);
    void finishLog(std::chrono::steady_clock::time_point deadline);
    // The end's deadline for a file that stalls has come (the thread's own question).
    bool givingUp() const noexcept;
    void reopen(SessionLogFormatter& formatter, std::string& log);
    void writeOut(File& file, std::string& data, std::atomic<bool>& active, WallTime from);

    const CodePage page_;
    const std::size_t capacity_;
    FailureHandler onFailure_;
    DropHandler onDrop_;
    std::atomic<bool> logging_{false};
    CaptureWriter capture_;
    // The event loop's own: the capture's drops, and those not noted in the log yet.
    CaptureDropHandler onCaptureDrop_;
    std::uint64_t captureDroppedBatches_ = 0;
    std::uint64_t captureDroppedBytes_ = 0;
    std::uint64_t captureUnnotedBatches_ = 0;
    std::uint64_t captureUnnotedBytes_ = 0;

    // Shared with the thread, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::uint8_t> pending_; // entries waiting for the thread
    std::uint64_t dropped_ = 0;         // since the last note of it
    std::uint64_t droppedBytes_ = 0;
    std::uint64_t droppedTotal_ = 0;
    std::uint64_t droppedTotalBytes_ = 0;
    std::uint64_t reportedTotal_ = 0; // of droppedTotal_, told to the drop handler
    std::uint64_t reportedTotalBytes_ = 0;
    std::optional<File> newLog_;
    std::string identity_;
    std::optional<WriteFailure> logFailure_; // the first
    bool unwrittenAtEnd_ = false;
    std::atomic<std::int64_t> giveUpAt_{0}; // steady ticks; 0 until the end
    bool stopping_ = false;
    bool finished_ = false;

    // When the entries waiting began to be gathered (the shared thread's rounds).
    std::chrono::steady_clock::time_point gatherFrom_{};
    std::optional<SteadyTime> formatterDeadline_; // the formatter's, as of the last round

    // The thread's own.
    File log_;
    SessionLogFormatter formatter_{page_};
    std::vector<std::uint8_t> batch_;
    std::string logOut_;

    std::thread thread_;
    std::shared_ptr<SharedLogThread::State> shared_; // its writer, when it is the shared one
    std::uint64_t sharedId_ = 0;
    bool abandoned_ = false; // finish() gave up waiting for it
};

} // namespace vemra

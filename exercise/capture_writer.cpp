/*
 * Passes bytes to a background thread through one state block under a mutex. append() queues them
 * in pending, and run() swaps the queue out and writes it with the lock released, so append() need
 * not wait for a slow write. Bytes are kept only between start() and finish(); finish() joins the
 * thread if it ends by the deadline and detaches it otherwise.
 */
#include "exercise/capture_writer.h"

#include "base/posix_fd.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vemra {

// Everything the thread touches: shared with it, so that a thread given up on keeps what it
// uses alive.
struct CaptureWriter::State {
    explicit State(std::size_t room)
        : capacity(room) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Runs when the last of the writer and the thread lets go, so the descriptor is not closed
    // under a write still in progress. A failed write has already closed it and left -1 here.
    ~State() {
        if (fd >= 0)
            ::close(fd);
    }

    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::vector<std::uint8_t> pending;
    std::size_t writing = 0; // taken by the thread and not written yet
    int fd = -1;
    bool stalls = false;
    std::string path;
    FailureHandler onFailure;
    std::atomic<std::int64_t> giveUpAt{0}; // steady ticks; 0 until the end
    std::uint64_t unwritten = 0;           // given up at the end
    std::atomic<bool> active{false};
    bool stopping = false;
    bool finished = false;
    bool abandoned = false;
};

CaptureWriter::CaptureWriter(std::size_t capacity)
    : state_(std::make_shared<State>(capacity)) {}

CaptureWriter::~CaptureWriter() {
    finish(std::chrono::steady_clock::now());
}

void CaptureWriter::setFailureHandler(FailureHandler handler) {
    const std::lock_guard lock(state_->mutex);
    state_->onFailure = std::move(handler);
}

void CaptureWriter::start(int fd, std::string path) {
    std::unique_lock lock(state_->mutex);
    // The descriptor is owned from the call on, so one that arrives while a thread exists, or
    // after it was finished, is closed here and the earlier file stays in use.
    if (thread_.joinable() || state_->stopping) {
        lock.unlock();
        ::close(fd);
        return;
    }
    state_->fd = fd;
    state_->stalls = sys::mayStall(fd);
    state_->path = std::move(path);
    state_->active = true;
    // The lambda copies the shared_ptr, not this, so a detached thread does not depend on the
    // writer. The lock held here keeps run() waiting until start() returns.
    thread_ = std::thread([state = state_] { run(state); });
}

bool CaptureWriter::active() const noexcept {
    return state_->active;
}

bool CaptureWriter::append(std::span<const std::uint8_t> bytes) {
    State& state = *state_;
    const std::lock_guard lock(state.mutex);
    if (!state.active || state.stopping)
        return true; // nothing is written, and nothing was dropped
    // Bytes the thread has taken count until their write ends. With a capacity of 100, 30 waiting
    // and 60 being written, 10 more fit and 11 are refused.
    if (state.pending.size() + state.writing + bytes.size() > state.capacity)
        return false;
    const bool wasEmpty = state.pending.empty();
    state.pending.insert(state.pending.end(), bytes.begin(), bytes.end());
    // The thread sleeps only while pending is empty, so bytes added to a queue that already holds
    // some need no second wake.
    if (wasEmpty)
        state.wake.notify_one();
    return true;
}

std::uint64_t CaptureWriter::finish(std::chrono::steady_clock::time_point deadline) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (!thread_.joinable())
        return 0;
    state.stopping = true;
    // A file that stalls is given up a little before the deadline, so that the thread ends.
    state.giveUpAt = (deadline - std::chrono::milliseconds(120)).time_since_epoch().count();
    state.wake.notify_one();
    if (state.done.wait_until(lock, deadline, [&] { return state.finished; })) {
        lock.unlock();
        thread_.join();
        return state.unwritten;
    }
    // The file does not come back: the thread keeps its write, and tells nobody of it.
    const std::uint64_t unwritten = state.pending.size() + state.writing;
    state.abandoned = true;
    state.active = false;
    lock.unlock();
    thread_.detach();
    return unwritten;
}

void CaptureWriter::run(const std::shared_ptr<State>& shared) {
    State& state = *shared;
    std::vector<std::uint8_t> batch;
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.wake.wait(lock, [&] { return state.stopping || !state.pending.empty(); });
        if (state.pending.empty())
            break; // stopping, and all written
        batch.swap(state.pending);
        state.writing = batch.size();
        const int fd = state.fd;
        const bool stalls = state.stalls;
        lock.unlock();
        std::string_view rest(reinterpret_cast<const char*>(batch.data()), batch.size());
        const auto result =
            fd < 0 ? sys::WriteResult::Failed : sys::writeAllUnless(fd, rest, stalls, [&] {
                const auto at = state.giveUpAt.load();
                return at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= at;
            });
        // The error text is taken before locking again, because later calls may overwrite errno.
        const std::string error =
            result == sys::WriteResult::Failed ? std::string(std::strerror(errno)) : std::string();
        batch.clear();
        lock.lock();
        state.writing = 0;
        if (result == sys::WriteResult::GaveUp) {
            // The view keeps its own length, so rest.size() still holds after batch was cleared.
            state.unwritten += rest.size() + state.pending.size();
            state.pending.clear();
            break;
        }
        // The loop goes on after a failure, with the queue emptied, and sleeps until finish() ends
        // it. When finish() has given up, active is already false and this block is skipped.
        if (result == sys::WriteResult::Failed && state.active) {
            state.active = false;
            state.pending.clear();
            if (state.fd >= 0)
                ::close(state.fd);
            state.fd = -1;
            if (!state.abandoned && state.onFailure)
                state.onFailure(state.path, error);
        }
    }
    state.finished = true;
    state.done.notify_all();
}

} // namespace vemra

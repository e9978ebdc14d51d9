#include "exercise/log_writer.h"

#include "base/posix_fd.h"
#include "logformat/log_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vemra {

namespace {

// Much waiting: write now rather than at the next interval.
constexpr std::size_t kEagerBytes = 256u << 10;
// How long before the end's deadline a writer gives up on a file that stalls.
constexpr std::chrono::milliseconds kGiveUpAhead{120};

struct EventHeader {
    std::uint8_t kind;
    std::uint8_t portLength;
    std::uint32_t length;
    std::int64_t wall;   // system clock ticks since the epoch
    std::int64_t steady; // steady clock ticks
};

} // namespace

void LogWriter::File::close() noexcept {
    if (owned && fd >= 0)
        ::close(fd);
    fd = -1;
}

LogWriter::LogWriter(CodePage page, std::size_t capacity)
    : page_(page)
    , capacity_(capacity)
    , capture_(capacity) {}

LogWriter::~LogWriter() {
    finish();
    log_.close();
}

void LogWriter::setFailureHandler(FailureHandler handler) {
    {
        const std::lock_guard lock(mutex_);
        onFailure_ = handler;
    }
    capture_.setFailureHandler(
        [handler = std::move(handler)](const std::string& path, const std::string& error) {
            if (handler)
                handler(WriteFailure{path, error, false, std::chrono::system_clock::now()});
        });
}

void LogWriter::setDropHandler(DropHandler handler) {
    const std::lock_guard lock(mutex_);
    onDrop_ = std::move(handler);
}

void LogWriter::setCaptureDropHandler(CaptureDropHandler handler) {
    onCaptureDrop_ = std::move(handler);
}

void LogWriter::setLog(int fd, std::string path, bool owned) {
    logging_ = true;
    handOver(newLog_, File{fd, owned, std::move(path), sys::mayStall(fd)});
}

void LogWriter::setCapture(int fd, std::string path) {
    capture_.start(fd, std::move(path));
}

void LogWriter::handOver(std::optional<File>& slot, File file) {
    std::unique_lock lock(mutex_);
    if (finished_ || stopping_) {
        lock.unlock();
        file.close();
        return;
    }
    if (slot)
        slot->close();
    slot = std::move(file);
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

bool LogWriter::logging() const noexcept {
    return logging_;
}

bool LogWriter::capturing() const noexcept {
    return capture_.active();
}

void LogWriter::line(WallTime wall, SteadyTime steady, std::string_view port,
                     std::string_view text) {
    if (logging_)
        append(Kind::Line, wall, steady, port,
               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void LogWriter::lastLine(WallTime wall, SteadyTime steady, std::string_view text) {
    // What the capture dropped is said before the run's end, caught up or not.
    noteCaptureDrops(wall, steady);
    if (logging_)
        append(Kind::Line, wall, steady, {},
               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
               /*keep=*/true);
}

void LogWriter::received(WallTime wall, SteadyTime steady, std::string_view port,
                         std::span<const std::uint8_t> bytes, std::size_t logged) {
    if (capture_.active()) {
        if (capture_.append(bytes)) {
            noteCaptureDrops(wall, steady); // it takes bytes again: the gap was here
        } else {
            ++captureDroppedBatches_;
            ++captureUnnotedBatches_;
            captureDroppedBytes_ += bytes.size();
            captureUnnotedBytes_ += bytes.size();
        }
    }
    if (logging_ && logged > 0)
        append(Kind::Received, wall, steady, port, bytes.first(std::min(logged, bytes.size())));
}

void LogWriter::noteCaptureDrops(WallTime wall, SteadyTime steady) {
    if (captureUnnotedBatches_ == 0)
        return;
    const std::uint64_t batches = std::exchange(captureUnnotedBatches_, 0);
    const std::uint64_t bytes = std::exchange(captureUnnotedBytes_, 0);
    if (logging_) {
        const std::string text = logformat::captureDropped(bytes);
        append(Kind::Line, wall, steady, {},
               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
               /*keep=*/true);
    }
    if (onCaptureDrop_)
        onCaptureDrop_(batches, bytes);
}

void LogWriter::typed(WallTime wall, SteadyTime steady, std::string_view port,
                      std::span<const std::uint8_t> bytes) {
    if (logging_)
        append(Kind::Typed, wall, steady, port, bytes);
}

void LogWriter::endLines(SteadyTime steady) {
    if (logging_)
        append(Kind::EndLines, WallTime{}, steady, {}, {});
}

void LogWriter::reopenLog() {
    // In the stream, so what came before goes to the old file and what comes after to the new.
    const auto steady = std::chrono::steady_clock::now();
    append(Kind::Reopen, std::chrono::system_clock::now(), steady, {}, {}, /*keep=*/true);
}

void LogWriter::append(Kind kind, WallTime wall, SteadyTime steady, std::string_view port,
                       std::span<const std::uint8_t> bytes, bool keep) {
    const std::size_t size =
        sizeof(EventHeader) + std::min<std::size_t>(port.size(), 255) + bytes.size();
    constexpr std::size_t kNoteSize = sizeof(EventHeader) + 2 * sizeof(std::uint64_t);
    const std::lock_guard lock(mutex_);
    if (stopping_ || !thread_.joinable())
        return;
    const std::size_t note = dropped_ > 0 ? kNoteSize : 0;
    if (!keep && pending_.size() + note + size > capacity_) {
        ++dropped_;
        ++droppedTotal_;
        droppedBytes_ += bytes.size();
        droppedTotalBytes_ += bytes.size();
        return;
    }
    if (dropped_ > 0) { // the gap's note, where the gap is
        const std::uint64_t counts[] = {std::exchange(dropped_, 0),
                                        std::exchange(droppedBytes_, 0)};
        put(Kind::Dropped, wall, steady, {},
            std::span(reinterpret_cast<const std::uint8_t*>(counts), sizeof counts));
    }
    put(kind, wall, steady, port, bytes);
}

void LogWriter::put(Kind kind, WallTime wall, SteadyTime steady, std::string_view port,
                    std::span<const std::uint8_t> bytes) {
    const EventHeader header{static_cast<std::uint8_t>(kind),
                             static_cast<std::uint8_t>(std::min<std::size_t>(port.size(), 255)),
                             static_cast<std::uint32_t>(bytes.size()),
                             wall.time_since_epoch().count(), steady.time_since_epoch().count()};
    const std::size_t size = sizeof header + header.portLength + bytes.size();
    const bool wasEmpty = pending_.empty();
    const std::size_t at = pending_.size();
    pending_.resize(at + size);
    std::memcpy(pending_.data() + at, &header, sizeof header);
    if (header.portLength > 0)
        std::memcpy(pending_.data() + at + sizeof header, port.data(), header.portLength);
    if (!bytes.empty())
        std::memcpy(pending_.data() + at + sizeof header + header.portLength, bytes.data(),
                    bytes.size());
    // The thread is woken once for a batch, and again only when much is waiting.
    if (wasEmpty || (pending_.size() >= kEagerBytes && pending_.size() - size < kEagerBytes))
        wake_.notify_one();
}

void LogWriter::finish(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    finishLog(deadline);
    // The capture had the same time to catch up, beside the log.
    if (const std::uint64_t unwritten = capture_.finish(deadline); unwritten > 0) {
        captureDroppedBatches_ += 1;
        captureDroppedBytes_ += unwritten;
        if (onCaptureDrop_)
            onCaptureDrop_(1, unwritten);
    }
}

void LogWriter::finishLog(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable())
        return;
    stopping_ = true;
    // The thread gives up on a file that stalls a little before the deadline, so that it can
    // end and be joined by then.
    giveUpAt_ = (deadline - kGiveUpAhead).time_since_epoch().count();
    wake_.notify_one();
    if (done_.wait_until(lock, deadline, [this] { return finished_; })) {
        lock.unlock();
        thread_.join();
        lock.lock();
    } else {
        // The file system does not come back: the program must still be able to end.
        unwrittenAtEnd_ = true;
        lock.unlock();
        thread_.detach();
        lock.lock();
    }
    // What was dropped and not told yet (its note was among what could not be written) is told
    // all the same: the log itself cannot say it now.
    const std::uint64_t events = droppedTotal_ - reportedTotal_;
    const std::uint64_t bytes = droppedTotalBytes_ - reportedTotalBytes_;
    reportedTotal_ = droppedTotal_;
    reportedTotalBytes_ = droppedTotalBytes_;
    const DropHandler handler = onDrop_;
    lock.unlock();
    if (events > 0 && handler)
        handler(events, bytes);
}

std::uint64_t LogWriter::droppedEvents() const {
    const std::lock_guard lock(mutex_);
    return droppedTotal_;
}

std::uint64_t LogWriter::droppedBytes() const {
    const std::lock_guard lock(mutex_);
    return droppedTotalBytes_;
}

LogLoss LogWriter::logLoss() const {
    const std::lock_guard lock(mutex_);
    return {logFailure_, droppedTotal_, droppedTotalBytes_, unwrittenAtEnd_};
}

void LogWriter::setIdentity(std::string line) {
    const std::lock_guard lock(mutex_);
    identity_ = std::move(line);
}

void LogWriter::run() {
    SessionLogFormatter formatter(page_);
    std::vector<std::uint8_t> batch;
    std::string logOut;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto busy = [this] { return stopping_ || !pending_.empty() || newLog_; };
        if (!busy()) {
            if (const auto deadline = formatter.nextDeadline())
                wake_.wait_until(lock, *deadline, busy);
            else
                wake_.wait(lock, busy);
        }
        // Gather a little more before writing, unless stopping or much is waiting already.
        if (!stopping_ && !pending_.empty() && pending_.size() < kEagerBytes)
            wake_.wait_for(lock, kWriteInterval,
                           [this] { return stopping_ || pending_.size() >= kEagerBytes; });
        batch.swap(pending_);
        // Drops no later entry has noted yet: at the end only, so they are noted last.
        const std::uint64_t dropped = stopping_ ? std::exchange(dropped_, 0) : 0;
        const std::uint64_t droppedBytes = stopping_ ? std::exchange(droppedBytes_, 0) : 0;
        std::optional<File> newLog = std::exchange(newLog_, std::nullopt);
        const bool stop = stopping_;
        lock.unlock();

        if (newLog) {
            log_.close();
            log_ = std::move(*newLog);
        }
        // The lines about to be written begin with the batch's first event, or now.
        WallTime from = std::chrono::system_clock::now();
        if (batch.size() >= sizeof(EventHeader)) {
            EventHeader first{};
            std::memcpy(&first, batch.data(), sizeof first);
            from = std::min(from, WallTime(WallTime::duration(first.wall)));
        }
        process(batch, formatter, logOut);
        batch.clear();
        const auto steadyNow = std::chrono::steady_clock::now();
        if (dropped > 0)
            reportDropped(dropped, droppedBytes, formatter, logOut);
        formatter.expire(steadyNow, logOut);
        if (stop)
            formatter.finish(logOut);
        writeOut(log_, logOut, logging_, from);

        lock.lock();
        if (stop && pending_.empty())
            break;
    }
    finished_ = true;
    done_.notify_all();
}

bool LogWriter::givingUp() const noexcept {
    const auto deadline = giveUpAt_.load();
    return deadline != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= deadline;
}

void LogWriter::process(std::span<const std::uint8_t> entries, SessionLogFormatter& formatter,
                        std::string& log) {
    while (entries.size() >= sizeof(EventHeader)) {
        // A great backlog at the end takes no longer than the end's patience either (an entry
        // takes far longer to format than the clock to read).
        if (givingUp()) {
            const std::lock_guard lock(mutex_);
            unwrittenAtEnd_ = true;
            return;
        }
        EventHeader header{};
        std::memcpy(&header, entries.data(), sizeof header);
        const std::string_view port(reinterpret_cast<const char*>(entries.data()) + sizeof header,
                                    header.portLength);
        const auto bytes = entries.subspan(sizeof header + header.portLength, header.length);
        entries = entries.subspan(sizeof header + header.portLength + header.length);
        const WallTime wall{WallTime::duration(header.wall)};
        const SteadyTime steady{SteadyTime::duration(header.steady)};
        switch (static_cast<Kind>(header.kind)) {
        case Kind::Line:
            formatter.line(
                wall, steady, port,
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), log);
            break;
        case Kind::Received:
            if (log_.fd >= 0)
                formatter.received(wall, steady, port, bytes, log);
            break;
        case Kind::Typed:
            formatter.typed(wall, steady, port, bytes, log);
            break;
        case Kind::EndLines:
            formatter.expire(steady, log);
            formatter.finish(log);
            break;
        case Kind::Reopen:
            reopen(formatter, log);
            break;
        case Kind::Dropped: {
            std::uint64_t counts[2] = {};
            std::memcpy(counts, bytes.data(), std::min(bytes.size(), sizeof counts));
            reportDropped(counts[0], counts[1], formatter, log);
            break;
        }
        }
    }
}

void LogWriter::reportDropped(std::uint64_t events, std::uint64_t bytes,
                              SessionLogFormatter& formatter, std::string& log) {
    if (log_.fd >= 0)
        formatter.line(std::chrono::system_clock::now(), std::chrono::steady_clock::now(), {},
                       logformat::dropped(events, bytes), log);
    DropHandler handler;
    {
        const std::lock_guard lock(mutex_);
        reportedTotal_ += events;
        reportedTotalBytes_ += bytes;
        handler = onDrop_;
    }
    if (handler)
        handler(events, bytes);
}

void LogWriter::reopen(SessionLogFormatter& formatter, std::string& log) {
    if (log_.path.empty() || !log_.owned)
        return; // standard output is not reopened
    // Never waiting for a FIFO's reader: the writes after may wait, this thread's own.
    const int fd = sys::retry([&] {
        return ::open(log_.path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    });
    const auto wall = std::chrono::system_clock::now();
    const auto steady = std::chrono::steady_clock::now();
    if (fd < 0) {
        formatter.line(wall, steady, {}, logformat::reopenFailed(log_.path, std::strerror(errno)),
                       log);
        return;
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // What is waiting goes to the old file, the rest to the new one. A log that had failed
    // starts again here.
    writeOut(log_, log, logging_, wall);
    log_.close();
    log_.fd = fd;
    log_.stalls = sys::mayStall(fd);
    logging_ = true;
    formatter.line(wall, steady, {}, logformat::reopened(), log);
    std::string identity;
    {
        const std::lock_guard lock(mutex_);
        identity = identity_;
    }
    if (!identity.empty())
        formatter.line(wall, steady, {}, identity, log);
}

void LogWriter::writeOut(File& file, std::string& data, std::atomic<bool>& active, WallTime from) {
    if (file.fd < 0) {
        data.clear();
        return;
    }
    // A file that stalls is waited for until the end's deadline, and no longer.
    std::string_view rest(data);
    const auto result =
        sys::writeAllUnless(file.fd, rest, file.stalls, [this] { return givingUp(); });
    data.clear();
    if (result == sys::WriteResult::GaveUp) {
        const std::lock_guard lock(mutex_);
        unwrittenAtEnd_ = true;
        return;
    }
    if (result == sys::WriteResult::Written)
        return;
    const WriteFailure failure{file.path, std::strerror(errno), true, from};
    file.close();
    active = false;
    FailureHandler handler;
    {
        const std::lock_guard lock(mutex_);
        if (!logFailure_)
            logFailure_ = failure;
        handler = onFailure_;
    }
    if (handler)
        handler(failure);
}

} // namespace vemra

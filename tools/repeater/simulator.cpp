#include "tools/repeater/simulator.h"

#include "base/posix_fd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace vemra::repeater {

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr int kReadsPerWake = 16;                       // then the other ports get a turn
constexpr std::chrono::milliseconds kRestAfterHup{200}; // only if a master ever hangs up
constexpr std::size_t kEventsBetweenDue = 32; // lines read before the replies due are sent
constexpr std::uint32_t kIn = EPOLLIN;
constexpr std::uint32_t kOut = EPOLLOUT;

// What the loop's events and bookings stand for: a port's master (and the port's bookings) by
// its index from kFirstPort on, the end of its holder by its index with kHolderEnd set; the
// listeners' keys have kListenerKey or kClientKey set (listeners.h).
constexpr std::uint64_t kStop = 0;
constexpr std::uint64_t kLog = 1;
constexpr std::uint64_t kCloses = 2;
constexpr std::uint64_t kFirstPort = 3;
constexpr std::uint64_t kHolderEnd = std::uint64_t{1} << 32;
constexpr std::uint64_t kIndex = kHolderEnd - 1;

std::atomic<bool> toldNoWatch{false}; // that the kernel refused a watch of closes

Behaviour behaviourOf(const Options& options, Clock::time_point start) {
    Behaviour behaviour;
    behaviour.echo = options.echo;
    behaviour.muteEvery = options.muteEvery;
    if (options.silentAfter)
        behaviour.silentFrom = start + *options.silentAfter;
    behaviour.replySize = options.replySize;
    behaviour.wrongEvery = options.wrongEvery;
    behaviour.garbleEvery = options.garbleEvery;
    behaviour.noPromptEvery = options.noPromptEvery;
    behaviour.jitter = options.jitter;
    behaviour.seed = options.seed;
    return behaviour;
}

} // namespace

Port::Port(std::string portName, const std::filesystem::path& dir, Repeater repeater)
    : name(std::move(portName))
    , pty(std::in_place, name)
    , link(dir / name, pty->slavePath())
    , device(std::move(repeater)) {}

void Port::flush() {
    // EAGAIN: the peer's input queue is full; the loop waits for room.
    if (pty)
        box.out.writeTo(pty->master());
}

Shard::Shard(const Options& options, const std::vector<std::string>& ports,
             const std::vector<Listen>& listens, const std::filesystem::path& dir,
             Clock::time_point start, LogOutput& log)
    : hangupAfter_(options.hangupAfter)
    , hangupRepeats_(options.hangupRepeats)
    , returnAfter_(options.returnAfter)
    , log_(log)
    // Masters and holders' ends, listeners and their clients.
    , loop_(2 * ports.size() + 2 * listens.size() + kFirstPort)
    , player_(options.delay, log) {
    const Behaviour behaviour = behaviourOf(options, start);
    ports_.reserve(ports.size());
    for (const auto& name : ports) {
        Port& port = ports_.emplace_back(name, dir, Repeater(name, start, behaviour));
        if (hangupAfter_)
            port.nextChange = start + *hangupAfter_;
        watchCloses(ports_.size() - 1);
    }
    listeners_.emplace(listens, start, behaviour, options.faults, options.dropAfter, loop_,
                       player_);
}

void Shard::announcePort(std::size_t index) {
    const Port& port = ports_[index];
    log_.line(port.link.path().string() + " -> " + port.pty->slavePath());
}

void Shard::announceListener(std::size_t index) {
    listeners_->announce(index);
}

Simulator::Simulator(const Options& options, const std::filesystem::path& dir, LogOutput& log)
    : log_(log)
    , portCount_(options.ports.size())
    , listenCount_(options.listens.size())
    , quit_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!quit_.valid())
        throw SetupError(std::string("eventfd: ") + std::strerror(errno));
    const auto start = Clock::now();
    // Every name is checked, and stale links removed, before any pty is opened: a new pty may
    // get the very number a stale link names, which would make that link look alive.
    std::vector<std::filesystem::path> links;
    for (const auto& name : options.ports)
        links.push_back(dir / name);
    for (const auto& stale : claimLinks(links))
        std::cerr << "replaced the stale link " << stale.string() << "\n";

    // Dealt out in turn: line i to shard i % shards, as its (i / shards)th.
    const std::size_t count = std::max<std::size_t>(
        1, std::min<std::size_t>(options.threads, std::max(portCount_, listenCount_)));
    std::vector<std::vector<std::string>> ports(count);
    std::vector<std::vector<Listen>> listens(count);
    for (std::size_t i = 0; i < portCount_; ++i)
        ports[i % count].push_back(options.ports[i]);
    for (std::size_t i = 0; i < listenCount_; ++i)
        listens[i % count].push_back(options.listens[i]);
    for (std::size_t shard = 0; shard < count; ++shard)
        shards_.push_back(
            std::make_unique<Shard>(options, ports[shard], listens[shard], dir, start, log));
}

void Simulator::announce() {
    for (std::size_t i = 0; i < portCount_; ++i)
        shards_[i % shards_.size()]->announcePort(i / shards_.size());
    for (std::size_t i = 0; i < listenCount_; ++i)
        shards_[i % shards_.size()]->announceListener(i / shards_.size());
    log_.line("ready");
    log_.flush();
}

void Simulator::run(int stopFd) {
    std::mutex failedLock;
    std::exception_ptr failed;
    auto serve = [&](Shard& shard) {
        try {
            shard.run(stopFd, quit_.get());
        } catch (...) {
            const std::scoped_lock lock(failedLock);
            if (!failed)
                failed = std::current_exception();
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(quit_.get(), &one, sizeof one);
        }
    };
    std::vector<std::jthread> threads;
    for (std::size_t shard = 1; shard < shards_.size(); ++shard)
        threads.emplace_back(serve, std::ref(*shards_[shard]));
    serve(*shards_.front());
    threads.clear(); // joins them: each ends on the same stop, or on the quit
    if (failed)
        std::rethrow_exception(failed);
}

void Shard::run(int stopFd, int quitFd) {
    std::uint32_t stopWatched = 0;
    std::uint32_t quitWatched = 0;
    std::uint32_t closesWatched = 0;
    loop_.watch(stopFd, stopWatched, kIn, kStop);
    loop_.watch(quitFd, quitWatched, kIn, kStop);
    if (closes_.fd() >= 0)
        loop_.watch(closes_.fd(), closesWatched, kIn, kCloses);
    listeners_->start();
    for (std::size_t i = 0; i < ports_.size(); ++i)
        touch(i);
    auto takeDue = [&] {
        loop_.takeDue(Clock::now(), [&](std::uint64_t key, Clock::time_point booked) {
            if (key & kListenerKey)
                listeners_->due(key & kListenerIndex, booked);
            else
                due(key - kFirstPort, booked);
        });
    };
    while (true) {
        settle();
        std::size_t served = 0;
        for (const epoll_event& event : loop_.wait()) {
            // A burst of commands on every line at once takes a while to read: the replies that
            // come due meanwhile go out on time, not after the last line has been read.
            if (++served % kEventsBetweenDue == 0)
                takeDue();
            const std::uint64_t key = event.data.u64;
            if (key == kStop)
                return; // a stop signal, or another shard has failed
            if (key == kLog)
                log_.flush(); // also on EPOLLERR: the write then finds the reader gone
            else if (key == kCloses)
                takeCloses();
            else if (key & (kListenerKey | kClientKey))
                listeners_->serve(key, event.events);
            else if (key & kHolderEnd)
                checkHolder(key & kIndex);
            else
                serve(key - kFirstPort, event.events);
        }
        takeDue();
    }
}

void Shard::settle() {
    log_.flush();
    loop_.watch(log_.fd(), logWatched_, log_.full() ? kOut : 0, kLog);
    const auto now = Clock::now();
    for (const std::size_t index : touched_) {
        Port& port = ports_[index];
        port.touched = false;
        auto next = std::min(port.box.nextDue(), port.nextChange);
        if (port.pty) { // else hangUp() has taken it out
            const bool resting = now < port.restUntil;
            const std::uint32_t wanted = resting ? 0 : kIn | (port.box.queued() > 0 ? kOut : 0);
            loop_.watch(port.pty->master(), port.watched, wanted, index + kFirstPort);
            if (resting)
                next = std::min(next, port.restUntil);
        }
        if (next != Clock::time_point::max())
            loop_.book(index + kFirstPort, next, port.booked);
    }
    touched_.clear();
    listeners_->settle();
}

void Shard::touch(std::size_t index) {
    if (!ports_[index].touched)
        touched_.push_back(index);
    ports_[index].touched = true;
}

void Shard::due(std::size_t index, Clock::time_point booked) {
    Port& port = ports_[index];
    if (booked != port.booked)
        return; // booked again for an earlier time since, which has been dealt with
    port.booked = Clock::time_point::max();
    touch(index); // a rest that has ended, too
    const auto now = Clock::now();
    if (now >= port.nextChange)
        change(port, now);
    if (port.box.releaseDue(now, port.device))
        port.flush();
}

void Shard::change(Port& port, Clock::time_point now) {
    if (port.pty)
        hangUp(port, now);
    else
        comeBack(port, now);
}

void Shard::hangUp(Port& port, Clock::time_point now) {
    // The link is turned away first: Vemra must never find the name missing (it would take a
    // system port instead), nor leading to a pts number someone else has been given since.
    try {
        port.link.retarget(std::string(kHungUpTarget));
        port.nextChange = now + returnAfter_;
    } catch (const SetupError& e) {
        std::cerr << port.name << ": " << e.what() << "; the port stays away\n";
        port.nextChange = Clock::time_point::max();
    }
    loop_.watch(port.pty->master(), port.watched, 0, 0);
    unwatchCloses(port); // our own slave's close is none of a holder's
    port.holderEnd = {};
    port.pty.reset(); // the hang-up itself
    port.box.clear();
    port.restUntil = {};
    port.device.lineLost();
    log_.note(port.name, "\\hung-up");
}

void Shard::comeBack(Port& port, Clock::time_point now) {
    try {
        Pty pty(port.name);
        port.link.retarget(pty.slavePath());
        port.pty = std::move(pty);
        watchCloses(static_cast<std::size_t>(&port - ports_.data()));
    } catch (const SetupError& e) {
        // Out of ptys, say: try again later. A name someone else has taken stays theirs.
        const bool again = port.link.owned();
        std::cerr << port.name << ": " << e.what()
                  << (again ? "; trying again later\n" : "; the port stays away\n");
        port.nextChange = again ? now + returnAfter_ : Clock::time_point::max();
        return;
    }
    port.nextChange = hangupRepeats_ ? now + *hangupAfter_ : Clock::time_point::max();
    log_.line(port.link.path().string() + " -> " + port.pty->slavePath());
    log_.note(port.name, "\\back");
}

void Shard::serve(std::size_t index, std::uint32_t events) {
    Port& port = ports_[index];
    touch(index);
    if (events & EPOLLIN)
        receive(port);
    if (events & EPOLLOUT)
        port.flush();
    // With our own slave descriptor open this does not happen; should it, the master would
    // report a hang-up on every wait, so leave it out of the set for a while.
    if ((events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN))
        port.restUntil = Clock::now() + kRestAfterHup;
}

void Shard::receive(Port& port) {
    std::array<char, kReadChunk> buffer; // NOLINT: filled by read
    for (int turn = 0; turn < kReadsPerWake; ++turn) {
        const ssize_t n =
            sys::retry([&] { return ::read(port.pty->master(), buffer.data(), buffer.size()); });
        if (n <= 0) {
            if (n == 0 || errno == EIO)
                port.restUntil = Clock::now() + kRestAfterHup;
            break;
        }
        player_.play(port.name, port.device, port.box,
                     std::string_view(buffer.data(), static_cast<std::size_t>(n)), Clock::now());
        port.flush();
        if (static_cast<std::size_t>(n) < buffer.size())
            break; // all there was; the loop says when more comes, without a read for EAGAIN
    }
}

void Shard::watchCloses(std::size_t index) {
    Port& port = ports_[index];
    if (const auto added = closes_.add(port.pty->slavePath())) {
        port.closeWatch = *added;
        portOfWatch_[*added] = index;
        return;
    }
    if (!toldNoWatch.exchange(true)) // once only: with many ports it is the same limit for all
        std::cerr << port.name << ": cannot watch its pty for closes (" << std::strerror(errno)
                  << "); a holder killed by a signal leaves it exclusive\n";
}

void Shard::unwatchCloses(Port& port) {
    if (!port.closeWatch)
        return;
    closes_.remove(*port.closeWatch);
    portOfWatch_.erase(*port.closeWatch);
    port.closeWatch.reset();
}

void Shard::takeCloses() {
    auto closes = closes_.take();
    if (closes.lost) {
        for (std::size_t index = 0; index < ports_.size(); ++index)
            checkHolder(index);
        return;
    }
    std::ranges::sort(closes.watches); // one look per port, however many closes it saw
    closes.watches.erase(std::unique(closes.watches.begin(), closes.watches.end()),
                         closes.watches.end());
    for (const int closed : closes.watches) {
        if (const auto found = portOfWatch_.find(closed); found != portOfWatch_.end())
            checkHolder(found->second);
    }
}

void Shard::checkHolder(std::size_t index) {
    Port& port = ports_[index];
    if (!port.pty)
        return; // a late event of a port that has hung up since
    HoldCheck check = releaseIfUnheld(port.pty->slave());
    port.holderEnd = watchEnd(check.holder); // the one watched before, if any, goes
    if (check.holder != 0 && !port.holderEnd.valid()) {
        // Ended meanwhile, so its lock has gone with it, unless another process shares its
        // descriptor; that one's close comes as a close of its own.
        check = releaseIfUnheld(port.pty->slave());
    }
    if (port.holderEnd.valid()) {
        std::uint32_t watched = 0; // a new descriptor; the one before left the set as it closed
        loop_.watch(port.holderEnd.get(), watched, kIn, kHolderEnd | index);
    }
    if (check.released)
        log_.note(port.name, "\\released");
}

} // namespace vemra::repeater

#include "tools/repeater/simulator.h"

#include "base/posix_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <sys/epoll.h>
#include <unistd.h>

namespace vemra::repeater {

namespace {

constexpr std::size_t kOutputCap = 1 << 20; // per port; beyond it replies are dropped
constexpr std::size_t kReadChunk = 4096;
constexpr int kReadsPerWake = 16;                       // then the other ports get a turn
constexpr std::chrono::milliseconds kRestAfterHup{200}; // only if a master ever hangs up
constexpr std::uint32_t kIn = EPOLLIN;
constexpr std::uint32_t kOut = EPOLLOUT;

// What the loop's events stand for: a port's master by its index from kFirstPort on, the end of
// its holder by its index with kHolderEnd set.
constexpr std::uint64_t kStop = 0;
constexpr std::uint64_t kLog = 1;
constexpr std::uint64_t kCloses = 2;
constexpr std::uint64_t kFirstPort = 3;
constexpr std::uint64_t kHolderEnd = std::uint64_t{1} << 32;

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

Port::Port(std::string portName, const std::filesystem::path& dir, Repeater repeater)
    : name(std::move(portName))
    , pty(std::in_place, name)
    , link(dir / name, pty->slavePath())
    , device(std::move(repeater)) {}

bool Port::fits(std::size_t bytes) {
    if (queued() + laterBytes + bytes <= kOutputCap)
        return true;
    if (!toldDropping) // once only: stderr may be a pipe that nobody reads either
        std::cerr << name << ": nobody is reading; replies that do not fit are dropped\n";
    toldDropping = true;
    return false;
}

void Port::enqueue(std::string_view bytes) {
    if (fits(bytes.size()))
        out.append(bytes);
}

void Port::enqueueLater(Clock::time_point due, std::string bytes) {
    if (!fits(bytes.size()))
        return;
    if (!later.empty()) // a reply never overtakes the one before it, whatever their jitter
        due = std::max(due, later.back().due);
    laterBytes += bytes.size();
    later.push_back({due, std::move(bytes)});
}

void Port::releaseDue(Clock::time_point now) {
    bool any = false;
    while (!later.empty() && later.front().due <= now) {
        laterBytes -= later.front().bytes.size();
        if (!device.silent(later.front().due)) // a device gone silent sends nothing more
            out.append(later.front().bytes);   // counted against the cap already
        later.pop_front();
        any = true;
    }
    if (any)
        flush();
}

void Port::flush() {
    // EAGAIN: the peer's input queue is full; the loop waits for room.
    if (pty)
        out.writeTo(pty->master());
}

Simulator::Simulator(const Options& options, const std::filesystem::path& dir, LogOutput& log)
    : delay_(options.delay)
    , hangupAfter_(options.hangupAfter)
    , hangupRepeats_(options.hangupRepeats)
    , returnAfter_(options.returnAfter)
    , log_(log)
    , epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!epoll_.valid())
        throw SetupError(std::string("epoll_create1: ") + std::strerror(errno));
    const auto start = Clock::now();
    // Every name is checked, and stale links removed, before any pty is opened: a new pty may
    // get the very number a stale link names, which would make that link look alive.
    std::vector<std::filesystem::path> links;
    for (const auto& name : options.ports)
        links.push_back(dir / name);
    for (const auto& stale : claimLinks(links))
        std::cerr << "replaced the stale link " << stale.string() << "\n";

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
    ports_.reserve(options.ports.size());
    for (const auto& name : options.ports) {
        Port& port = ports_.emplace_back(name, dir, Repeater(name, start, behaviour));
        if (hangupAfter_)
            port.nextChange = start + *hangupAfter_;
        watchCloses(ports_.size() - 1);
    }
}

void Simulator::announce() {
    for (const Port& port : ports_)
        log_.line(port.link.path().string() + " -> " + port.pty->slavePath());
    log_.line("ready");
}

void Simulator::run(int stopFd) {
    std::uint32_t stopWatched = 0;
    std::uint32_t logWatched = 0;
    std::uint32_t closesWatched = 0;
    watch(stopFd, stopWatched, kIn, kStop);
    if (closes_.fd() >= 0)
        watch(closes_.fd(), closesWatched, kIn, kCloses);
    std::vector<epoll_event> events(2 * ports_.size() + kFirstPort); // masters and holders' ends
    while (true) {
        const auto now = Clock::now();
        for (Port& port : ports_) {
            if (now >= port.nextChange)
                change(port, now);
        }
        watch(log_.fd(), logWatched, log_.pending() ? kOut : 0, kLog);
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            Port& port = ports_[i];
            if (!port.pty)
                continue; // hangUp() has taken it out
            const bool resting = now < port.restUntil;
            const std::uint32_t wanted = resting ? 0 : kIn | (port.queued() > 0 ? kOut : 0);
            watch(port.pty->master(), port.watched, wanted, i + kFirstPort);
        }
        const int ready = sys::retry([&] {
            return ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                                timeoutMs(now));
        });
        if (ready < 0)
            throw SetupError(std::string("epoll_wait: ") + std::strerror(errno));
        for (int e = 0; e < ready; ++e) {
            const std::uint64_t key = events[e].data.u64;
            if (key == kStop)
                return; // a stop signal
            if (key == kLog)
                log_.flush(); // also on EPOLLERR: the write then finds the reader gone
            else if (key == kCloses)
                takeCloses();
            else if (key & kHolderEnd)
                checkHolder(key & ~kHolderEnd);
            else
                serve(ports_[key - kFirstPort], events[e].events);
        }
        const auto after = Clock::now();
        for (Port& port : ports_)
            port.releaseDue(after);
    }
}

void Simulator::watch(int fd, std::uint32_t& watched, std::uint32_t wanted, std::uint64_t key) {
    if (watched == wanted)
        return;
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = key;
    const int op = watched == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_.get(), op, fd, &event) != 0)
        throw SetupError(std::string("epoll_ctl: ") + std::strerror(errno));
    watched = wanted;
}

int Simulator::timeoutMs(Clock::time_point now) const {
    auto nearest = Clock::time_point::max();
    for (const Port& port : ports_) {
        if (!port.later.empty())
            nearest = std::min(nearest, port.later.front().due);
        if (now < port.restUntil)
            nearest = std::min(nearest, port.restUntil);
        nearest = std::min(nearest, port.nextChange);
    }
    if (nearest == Clock::time_point::max())
        return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, std::numeric_limits<int>::max()));
}

void Simulator::change(Port& port, Clock::time_point now) {
    if (port.pty)
        hangUp(port, now);
    else
        comeBack(port, now);
}

void Simulator::hangUp(Port& port, Clock::time_point now) {
    // The link is turned away first: Vemra must never find the name missing (it would take a
    // system port instead), nor leading to a pts number someone else has been given since.
    try {
        port.link.retarget(std::string(kHungUpTarget));
        port.nextChange = now + returnAfter_;
    } catch (const SetupError& e) {
        std::cerr << port.name << ": " << e.what() << "; the port stays away\n";
        port.nextChange = Clock::time_point::max();
    }
    watch(port.pty->master(), port.watched, 0, 0);
    unwatchCloses(port); // our own slave's close is none of a holder's
    port.holderEnd = {};
    port.pty.reset(); // the hang-up itself
    port.out.clear();
    port.later.clear();
    port.laterBytes = 0;
    port.restUntil = {};
    port.device.lineLost();
    note(port, "\\hung-up");
}

void Simulator::comeBack(Port& port, Clock::time_point now) {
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
    note(port, "\\back");
}

void Simulator::serve(Port& port, std::uint32_t events) {
    if (events & EPOLLIN)
        receive(port);
    if (events & EPOLLOUT)
        port.flush();
    // With our own slave descriptor open this does not happen; should it, the master would
    // report a hang-up on every wait, so leave it out of the set for a while.
    if ((events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN))
        port.restUntil = Clock::now() + kRestAfterHup;
}

void Simulator::receive(Port& port) {
    std::array<char, kReadChunk> buffer; // NOLINT: filled by read
    for (int turn = 0; turn < kReadsPerWake; ++turn) {
        const ssize_t n =
            sys::retry([&] { return ::read(port.pty->master(), buffer.data(), buffer.size()); });
        if (n <= 0) {
            if (n == 0 || errno == EIO)
                port.restUntil = Clock::now() + kRestAfterHup;
            break;
        }
        const auto now = Clock::now();
        Received got =
            port.device.receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)), now);
        port.enqueue(got.echo);
        for (Completed& line : got.lines) {
            if (line.command)
                note(port, logText(line));
            if (line.reply.empty())
                continue; // muted or silent
            const auto delay = delay_ + line.jitter.value_or(std::chrono::milliseconds(0));
            if (delay.count() == 0 && port.later.empty())
                port.enqueue(line.reply);
            else
                port.enqueueLater(now + delay, std::move(line.reply));
        }
        port.flush();
    }
}

void Simulator::watchCloses(std::size_t index) {
    Port& port = ports_[index];
    if (const auto added = closes_.add(port.pty->slavePath())) {
        port.closeWatch = *added;
        portOfWatch_[*added] = index;
        return;
    }
    if (!toldNoWatch_) // once only: with many ports it is the same limit for all
        std::cerr << port.name << ": cannot watch its pty for closes (" << std::strerror(errno)
                  << "); a holder killed by a signal leaves it exclusive\n";
    toldNoWatch_ = true;
}

void Simulator::unwatchCloses(Port& port) {
    if (!port.closeWatch)
        return;
    closes_.remove(*port.closeWatch);
    portOfWatch_.erase(*port.closeWatch);
    port.closeWatch.reset();
}

void Simulator::takeCloses() {
    auto closes = closes_.take();
    if (closes.lost) {
        for (std::size_t index = 0; index < ports_.size(); ++index)
            checkHolder(index);
        return;
    }
    std::ranges::sort(closes.watches); // one look per port, however many closes it saw
    const auto repeats = std::ranges::unique(closes.watches);
    closes.watches.erase(repeats.begin(), repeats.end());
    for (const int closed : closes.watches) {
        if (const auto found = portOfWatch_.find(closed); found != portOfWatch_.end())
            checkHolder(found->second);
    }
}

void Simulator::checkHolder(std::size_t index) {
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
        epoll_event event{};
        event.events = kIn;
        event.data.u64 = kHolderEnd | index;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, port.holderEnd.get(), &event) != 0)
            throw SetupError(std::string("epoll_ctl: ") + std::strerror(errno));
    }
    if (check.released)
        note(port, "\\released");
}

void Simulator::note(const Port& port, const std::string& text) {
    log_.line(timeOfDay(std::chrono::system_clock::now()) + " " + port.name + " " + text);
}

} // namespace vemra::repeater

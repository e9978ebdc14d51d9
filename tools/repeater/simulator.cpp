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
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vemra::repeater {

namespace {

constexpr std::size_t kOutputCap = 1 << 20; // per line; beyond it replies are dropped
constexpr std::size_t kReadChunk = 4096;
constexpr int kReadsPerWake = 16;                       // then the other ports get a turn
constexpr std::chrono::milliseconds kRestAfterHup{200}; // only if a master ever hangs up
// A client that has ended its side gets what was queued for it, unless it does not take it.
constexpr std::chrono::seconds kLinger{5};
constexpr int kBacklog = 8;
constexpr std::uint32_t kIn = EPOLLIN;
constexpr std::uint32_t kOut = EPOLLOUT;

// What the loop's events stand for: a port's master by its index from kFirstPort on, the end of
// its holder by its index with kHolderEnd set, a listener's socket and its client's by the
// listener's index with kListener or kClient set.
constexpr std::uint64_t kStop = 0;
constexpr std::uint64_t kLog = 1;
constexpr std::uint64_t kCloses = 2;
constexpr std::uint64_t kFirstPort = 3;
constexpr std::uint64_t kHolderEnd = std::uint64_t{1} << 32;
constexpr std::uint64_t kListener = std::uint64_t{1} << 33;
constexpr std::uint64_t kClient = std::uint64_t{1} << 34;
constexpr std::uint64_t kIndex = kHolderEnd - 1;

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

std::string_view kindName(ListenKind kind) {
    return kind == ListenKind::Rfc2217 ? "rfc2217" : "tcp";
}

// A listening socket on 127.0.0.1:port (0: any free one), non-blocking.
sys::UniqueFd listenOn(std::uint16_t port) {
    sys::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    auto fail = [&](const char* what) {
        return SetupError(std::string("cannot listen on 127.0.0.1:") + std::to_string(port) + " (" +
                          what + ": " + std::strerror(errno) + ")");
    };
    if (!socket.valid())
        throw fail("socket");
    // A port given again soon after a run must not wait for its old connections' TIME_WAIT.
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw fail("bind");
    if (::listen(socket.get(), kBacklog) != 0)
        throw fail("listen");
    return socket;
}

// Reads what a client has sent and nobody will read now: closing on unread bytes would reset
// the connection, and the last bytes sent to it could be lost.
void discardInput(int socket) {
    std::array<char, kReadChunk> discard; // NOLINT: filled by read
    while (::read(socket, discard.data(), discard.size()) > 0) {
    }
}

std::uint16_t boundPort(int socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw SetupError(std::string("getsockname: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

} // namespace

bool Outbox::fits(std::string_view who, std::size_t bytes) {
    if (queued() + laterBytes + bytes <= kOutputCap)
        return true;
    if (!toldDropping) // once only: stderr may be a pipe that nobody reads either
        std::cerr << who << ": nobody is reading; replies that do not fit are dropped\n";
    toldDropping = true;
    return false;
}

void Outbox::enqueue(std::string_view who, std::string_view bytes) {
    if (fits(who, bytes.size()))
        out.append(bytes);
}

void Outbox::enqueueLater(std::string_view who, Clock::time_point due, std::string bytes) {
    if (!fits(who, bytes.size()))
        return;
    if (!later.empty()) // a reply never overtakes the one before it, whatever their jitter
        due = std::max(due, later.back().due);
    laterBytes += bytes.size();
    later.push_back({due, std::move(bytes)});
}

bool Outbox::releaseDue(Clock::time_point now, const Repeater& device) {
    bool any = false;
    while (!later.empty() && later.front().due <= now) {
        laterBytes -= later.front().bytes.size();
        if (!device.silent(later.front().due)) // a device gone silent sends nothing more
            out.append(later.front().bytes);   // counted against the cap already
        later.pop_front();
        any = true;
    }
    return any;
}

void Outbox::clear() {
    out.clear();
    later.clear();
    laterBytes = 0;
}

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

Simulator::Simulator(const Options& options, const std::filesystem::path& dir, LogOutput& log)
    : delay_(options.delay)
    , hangupAfter_(options.hangupAfter)
    , hangupRepeats_(options.hangupRepeats)
    , returnAfter_(options.returnAfter)
    , log_(log)
    , epoll_(::epoll_create1(EPOLL_CLOEXEC))
    , faults_(options.faults)
    , dropAfter_(options.dropAfter) {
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
    listeners_.reserve(options.listens.size());
    for (const Listen& listen : options.listens) {
        sys::UniqueFd socket = listenOn(listen.port);
        const std::string name =
            std::string(kindName(listen.kind)) + ":" + std::to_string(boundPort(socket.get()));
        listeners_.push_back(
            {listen, name, std::move(socket), 0, Repeater(name, start, behaviour), std::nullopt});
    }
}

void Simulator::announce() {
    for (const Port& port : ports_)
        log_.line(port.link.path().string() + " -> " + port.pty->slavePath());
    for (const Listener& listener : listeners_)
        log_.line("listening " + std::string(kindName(listener.what.kind)) +
                  " on 127.0.0.1:" + std::to_string(boundPort(listener.socket.get())));
    log_.line("ready");
}

void Simulator::run(int stopFd) {
    std::uint32_t stopWatched = 0;
    std::uint32_t logWatched = 0;
    std::uint32_t closesWatched = 0;
    watch(stopFd, stopWatched, kIn, kStop);
    if (closes_.fd() >= 0)
        watch(closes_.fd(), closesWatched, kIn, kCloses);
    for (std::size_t i = 0; i < listeners_.size(); ++i)
        watch(listeners_[i].socket.get(), listeners_[i].watched, kIn, kListener | i);
    // Masters and holders' ends, listeners and their clients.
    std::vector<epoll_event> events(2 * ports_.size() + 2 * listeners_.size() + kFirstPort);
    while (true) {
        const auto now = Clock::now();
        for (Port& port : ports_) {
            if (now >= port.nextChange)
                change(port, now);
        }
        for (Listener& listener : listeners_) {
            if (listener.client && now >= listener.client->dropAt)
                closeClient(listener, "\\dropped");
            else if (listener.client && now >= listener.client->giveUpAt)
                closeClient(listener, "\\closed");
        }
        watch(log_.fd(), logWatched, log_.pending() ? kOut : 0, kLog);
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            Port& port = ports_[i];
            if (!port.pty)
                continue; // hangUp() has taken it out
            const bool resting = now < port.restUntil;
            const std::uint32_t wanted = resting ? 0 : kIn | (port.box.queued() > 0 ? kOut : 0);
            watch(port.pty->master(), port.watched, wanted, i + kFirstPort);
        }
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (Client* client = listeners_[i].client ? &*listeners_[i].client : nullptr) {
                const bool more =
                    client->box.queued() > 0 ||
                    (!client->closing() && client->telnet && client->telnet->streaming());
                const std::uint32_t wanted = (client->closing() ? 0 : kIn) | (more ? kOut : 0);
                watch(client->socket.get(), client->watched, wanted, kClient | i);
            }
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
                checkHolder(key & kIndex);
            else if (key & kListener)
                accept(listeners_[key & kIndex]);
            else if (key & kClient)
                serveClient(listeners_[key & kIndex], events[e].events);
            else
                serve(ports_[key - kFirstPort], events[e].events);
        }
        const auto after = Clock::now();
        for (Port& port : ports_) {
            if (port.box.releaseDue(after, port.device))
                port.flush();
        }
        for (Listener& listener : listeners_) {
            if (listener.client && listener.client->box.releaseDue(after, listener.device))
                flushClient(listener);
        }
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
        if (!port.box.later.empty())
            nearest = std::min(nearest, port.box.later.front().due);
        if (now < port.restUntil)
            nearest = std::min(nearest, port.restUntil);
        nearest = std::min(nearest, port.nextChange);
    }
    for (const Listener& listener : listeners_) {
        if (const auto& client = listener.client) {
            if (!client->box.later.empty())
                nearest = std::min(nearest, client->box.later.front().due);
            nearest = std::min({nearest, client->dropAt, client->giveUpAt});
        }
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
    port.box.clear();
    port.restUntil = {};
    port.device.lineLost();
    note(port.name, "\\hung-up");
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
    note(port.name, "\\back");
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
        play(port.name, port.device, port.box,
             std::string_view(buffer.data(), static_cast<std::size_t>(n)), Clock::now(), nullptr);
        port.flush();
    }
}

void Simulator::play(const std::string& name, Repeater& device, Outbox& box, std::string_view bytes,
                     Clock::time_point now, ComPortServer* telnet) {
    auto encoded = [&](std::string plain, bool reply) {
        return telnet ? telnet->toClient(plain, reply) : plain;
    };
    Received got = device.receive(bytes, now);
    if (!got.echo.empty())
        box.enqueue(name, encoded(std::move(got.echo), false));
    for (Completed& line : got.lines) {
        if (line.command)
            note(name, logText(line));
        if (line.reply.empty())
            continue; // muted or silent
        std::string reply = encoded(std::move(line.reply), line.command);
        const auto delay = delay_ + line.jitter.value_or(std::chrono::milliseconds(0));
        if (delay.count() == 0 && box.later.empty())
            box.enqueue(name, reply);
        else
            box.enqueueLater(name, now + delay, std::move(reply));
    }
}

void Simulator::accept(Listener& listener) {
    for (int turn = 0; turn < kReadsPerWake; ++turn) {
        sys::UniqueFd socket(
            ::accept4(listener.socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.valid()) {
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
                std::cerr << listener.name << ": accept: " << std::strerror(errno) << "\n";
            return;
        }
        if (listener.client) {
            discardInput(socket.get());
            [[maybe_unused]] const ssize_t n =
                ::send(socket.get(), kBusyText.data(), kBusyText.size(), MSG_NOSIGNAL);
            note(listener.name, "\\busy");
            continue; // and closed
        }
        // Replies go out as they are made, not held back to fill a segment.
        const int on = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Client& client = listener.client.emplace();
        client.socket = std::move(socket);
        if (listener.what.kind == ListenKind::Rfc2217)
            client.telnet.emplace(faults_);
        client.dropAt = dropAfter_ ? Clock::now() + *dropAfter_ : Clock::time_point::max();
        note(listener.name, "\\connected");
        flushClient(listener); // a storm starts at once
    }
}

void Simulator::serveClient(Listener& listener, std::uint32_t events) {
    if (events & EPOLLIN)
        receiveClient(listener);
    if (listener.client && (events & EPOLLOUT))
        flushClient(listener);
    if (listener.client && (events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN))
        closeClient(listener, "\\closed");
}

void Simulator::receiveClient(Listener& listener) {
    std::array<char, kReadChunk> buffer; // NOLINT: filled by read
    for (int turn = 0; turn < kReadsPerWake && listener.client && !listener.client->closing();
         ++turn) {
        Client& client = *listener.client;
        const ssize_t n =
            sys::retry([&] { return ::read(client.socket.get(), buffer.data(), buffer.size()); });
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) { // its end, or a reset
            if (n < 0 || client.box.queued() == 0) {
                closeClient(listener, "\\closed");
                return;
            }
            client.giveUpAt = Clock::now() + kLinger;
            return;
        }
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
        const auto now = Clock::now();
        if (!client.telnet) {
            play(listener.name, listener.device, client.box, bytes, now, nullptr);
        } else {
            ComPortServer::Received got = client.telnet->receive(bytes);
            client.box.enqueue(listener.name, got.answers);
            for (const std::uint32_t speed : got.speeds)
                note(listener.name, "\\speed=" + std::to_string(speed));
            play(listener.name, listener.device, client.box, got.data, now, &*client.telnet);
            if (got.hangUp) {
                client.giveUpAt = now + kLinger;
            }
        }
        flushClient(listener);
    }
}

void Simulator::flushClient(Listener& listener) {
    Client& client = *listener.client;
    // An endless fault is fed as the client takes it, a piece at a time, so it never waits here
    // beyond what one turn of the loop writes.
    for (int turn = 0; turn < kReadsPerWake; ++turn) {
        const auto written = client.box.out.writeTo(client.socket.get());
        if (written == OutputQueue::Written::Failed) {
            closeClient(listener, "\\closed");
            return;
        }
        if (written == OutputQueue::Written::WouldBlock)
            return;
        if (client.closing()) {
            closeClient(listener, "\\closed");
            return;
        }
        if (!client.telnet || !client.telnet->streaming())
            return;
        client.box.out.append(client.telnet->more());
    }
}

void Simulator::closeClient(Listener& listener, const std::string& mark) {
    Client& client = *listener.client;
    watch(client.socket.get(), client.watched, 0, 0);
    discardInput(client.socket.get());
    listener.client.reset();
    listener.device.lineLost();
    note(listener.name, mark);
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
        note(port.name, "\\released");
}

void Simulator::note(const std::string& name, const std::string& text) {
    log_.line(timeOfDay(std::chrono::system_clock::now()) + " " + name + " " + text);
}

} // namespace vemra::repeater

// The comm driver for a port on another machine: a port server's RFC 2217 port
// (rfc2217://HOST:PORT, the protocol in com_port_control.h) or its raw TCP port
// (socket://HOST:PORT).
//
// Opening: on a thread of its own while the caller waits (port_wait.h), the name is resolved
// and each of its addresses tried in turn; the connection gets TCP_NODELAY (commands are a few
// bytes) and keepalive with TCP_USER_TIMEOUT, so that a dead link is noticed within
// kDeadLinkTimeout also while data is in flight. On an RFC 2217 port the server must then take
// the Com Port Control option. The line settings (setLine) are an exchange of the same kind,
// each one confirmed by the server; DTR and RTS on are asked for with them, as many servers
// never confirm those and the answer can only be awaited behind a later request (see
// com_port_control.h). All of it, from the name to the line's confirmation, has one deadline:
// kNetworkOpeningTimeout from the opening's start. A later speed has kSpeedTimeout.
//
// While open the connection is watched from the event loop as a device's descriptor is:
// reads and writes never wait. Bytes that a server sent while an exchange was under way wait
// for the next read. A closed or reset connection is a hang-up, as an unplugged adapter is.
// Writes that the socket does not take at once wait in a queue of our own, sent as the socket
// takes them; the port component keeps that queue within its output buffer's size.
//
// Failures name the server and fall into the local port's classes: nothing to connect to
// (refused, unreachable, no such name, no answer) is EBadId, a server that says its port is
// busy (ser2net writes a line of text and closes) is EHardware, a server that does not speak
// the protocol or stops answering is EDefault, and line settings it answers otherwise are
// ENotSupported.

#include "base/errors.h"
#include "base/posix_fd.h"
#include "serial/com_port_control.h"
#include "serial/comm_driver.h"
#include "serial/descriptor_watch.h"
#include "serial/port_wait.h"

#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <linux/sockios.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vemra {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSpeedTimeout = 3s;
constexpr auto kDeadLinkTimeout = 30s;
// How long a raw port's opening listens for a server that closes at once, busy.
constexpr auto kRawSettleTime = 200ms;
// Keepalive probes after this much quiet, then every kKeepaliveInterval: a silent dead link
// shows after 10 + 4 * 5 = 30 s, as one with data in flight does by the user timeout.
constexpr int kKeepaliveIdleSeconds = 10;
constexpr int kKeepaliveIntervalSeconds = 5;
constexpr int kKeepaliveProbes = 4;
// Bytes a server sends while an exchange is under way wait for the next read, up to this many;
// a server that sends more meanwhile loses the rest, as a device's overflowing queue would.
constexpr std::size_t kMaxEarlyBytes = 64 * 1024;
// The longest text of a server's refusal kept for the message.
constexpr std::size_t kMaxRefusalText = 120;

// The wait was abandoned: the work stops where it is.
struct Abandoned {};

// The remaining time until `deadline` in poll's milliseconds, at least 0.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits until `fd` has `events` or the deadline passes (false). Throws Abandoned when `stop`
// becomes readable first.
bool waitFor(int fd, short events, int stop, Clock::time_point deadline) {
    for (;;) {
        pollfd watched[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int ready = ::poll(watched, 2, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (watched[1].revents != 0)
            throw Abandoned{};
        if (ready > 0)
            return true;
        if (ready == 0 || Clock::now() >= deadline)
            return false;
    }
}

// A name's addresses. getaddrinfo cannot be interrupted, so a name runs on a thread of its own
// that outlives a wait given up early; an address is taken as it stands.
struct Resolution {
    std::mutex lock;
    std::vector<sockaddr_storage> addresses;
    std::string failure;
    sys::UniqueFd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

std::vector<sockaddr_storage> resolve(const PortTarget& target, const std::string& server, int stop,
                                      Clock::time_point deadline) {
    sockaddr_storage numeric{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&numeric);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&numeric);
    if (::inet_pton(AF_INET, target.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(target.port);
        return {numeric};
    }
    if (::inet_pton(AF_INET6, target.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(target.port);
        return {numeric};
    }
    auto resolution = std::make_shared<Resolution>();
    if (!resolution->done.valid())
        throw EMemory();
    std::thread([resolution, host = target.host, port = std::to_string(target.port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        {
            const std::lock_guard held(resolution->lock);
            if (error != 0)
                resolution->failure = ::gai_strerror(error);
            for (const addrinfo* a = found; a; a = a->ai_next) {
                sockaddr_storage address{};
                std::memcpy(&address, a->ai_addr,
                            std::min<std::size_t>(a->ai_addrlen, sizeof address));
                resolution->addresses.push_back(address);
            }
        }
        if (found)
            ::freeaddrinfo(found);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(resolution->done.get(), &one, sizeof one);
    }).detach();
    if (!waitFor(resolution->done.get(), POLLIN, stop, deadline))
        throw EBadId("the name " + target.host + " did not resolve within " +
                     std::to_string(kNetworkOpeningTimeout.count()) + " s");
    const std::lock_guard held(resolution->lock);
    if (resolution->addresses.empty())
        throw EBadId("there is no server " + server + " (" + resolution->failure + ")");
    return resolution->addresses;
}

void setOption(int fd, int level, int name, int value) {
    // Each is a refinement: a kernel without one still carries the bytes.
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// What we received is acknowledged at once. A server with Nagle's algorithm on (ser2net's) holds
// a reply back until its last small write, the answer to our PURGE-DATA before each command, is
// acknowledged; a delayed acknowledgement would add 40 ms to every reply. Linux falls back to
// delaying after a while, so this is set again after every read.
void acknowledgeAtOnce(int fd) {
    setOption(fd, IPPROTO_TCP, TCP_QUICKACK, 1);
}

// Every address of the name within the one `deadline`, not each with a time of its own.
sys::UniqueFd connectTo(const PortTarget& target, const std::string& server, int stop,
                        Clock::time_point deadline) {
    int lastError = 0;
    for (const sockaddr_storage& address : resolve(target, server, stop, deadline)) {
        sys::UniqueFd fd(
            ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid())
            throw EMemory(server + ": " + std::strerror(errno));
        const socklen_t size =
            address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        int error = 0;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                if (!waitFor(fd.get(), POLLOUT, stop, deadline))
                    throw EBadId("no answer from " + server + " within " +
                                 std::to_string(kNetworkOpeningTimeout.count()) + " s");
                socklen_t length = sizeof error;
                ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
        if (error != 0) {
            lastError = error;
            continue;
        }
        setOption(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
        setOption(fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
        setOption(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, kKeepaliveIdleSeconds);
        setOption(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, kKeepaliveIntervalSeconds);
        setOption(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, kKeepaliveProbes);
        setOption(fd.get(), IPPROTO_TCP, TCP_USER_TIMEOUT,
                  static_cast<int>(std::chrono::milliseconds(kDeadLinkTimeout).count()));
        return fd;
    }
    if (lastError == ECONNREFUSED)
        throw EBadId(server + " refused the connection (nothing listens there)");
    throw EBadId(server + " cannot be reached (" + std::string(std::strerror(lastError)) + ")");
}

// What a server wrote as text before it closed (ser2net: "Port already in use"), printable
// ASCII only, for the message.
std::string refusalText(const std::deque<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (text.size() >= kMaxRefusalText)
            break;
        if (byte >= 0x20 && byte < 0x7F)
            text += static_cast<char>(byte);
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

class NetworkCommDriver final : public CommDriver {
public:
    explicit NetworkCommDriver(const DescriptorWatchMaker& watches)
        : readable_((watches ? watches : socketNotifierWatch)(DescriptorWatch::Kind::Read,
                                                              [this] { activity(); }))
        , writable_((watches ? watches : socketNotifierWatch)(DescriptorWatch::Kind::Write,
                                                              [this] { sendQueued(); })) {
        earlyData_.setSingleShot(true);
        QObject::connect(&earlyData_, &QTimer::timeout, [this] { activity(); });
    }
    ~NetworkCommDriver() override { close(); }

    void open(const PortTarget& target) override {
        if (isOpen())
            throw EAlreadyOpen();
        if (!target.onNetwork())
            throw EBadId();
        target_ = target;
        server_ = "the server " + targetText(target);
        if (target.kind == PortTarget::Kind::ComPortControl)
            client_.emplace();
        bool completed = false;
        bool abandoned = false; // the work saw the stop, even if it then finished in time
        openingDeadline_ = Clock::now() + kNetworkOpeningTimeout;
        try {
            completed = waitOnThread([&](int stop) {
                try {
                    fd_ = connectTo(target_, server_, stop, openingDeadline_);
                    if (client_)
                        negotiateOption(stop);
                    else
                        settleRaw(stop);
                } catch (const Abandoned&) {
                    abandoned = true;
                }
            });
        } catch (...) {
            drop(); // the connection made before the failure goes with it
            throw;
        }
        if (!completed || abandoned || !fd_.valid()) {
            drop();
            throw EDefault(server_ + ": the opening was given up as the program ends");
        }
        open_ = true;
    }

    // Only the event loop's thread changes or reads this, never the wait's.
    bool isOpen() const noexcept override { return open_; }

    std::string lineText() const override {
        std::string text;
        if (!client_) {
            text = "the server's own line settings (raw TCP carries none)";
        } else {
            text = std::to_string(client_->speed()) + " 8N1, confirmed by the server";
            if (!client_->modemLinesConfirmed())
                text += " (DTR and RTS not confirmed)";
        }
        if (earlyDropped_ > 0)
            text += "; of the data the server sent while the opening went on, the first " +
                    std::to_string(kMaxEarlyBytes) + " bytes were kept and " +
                    std::to_string(earlyDropped_) + " dropped";
        return text;
    }

    std::string hangUpCause() const override {
        if (client_ && !client_->fault().empty())
            return server_ + " broke the protocol: " + client_->fault();
        return {};
    }

    void setLine(std::int32_t baud) override {
        if (baud <= 0)
            throw ENotSupported();
        if (!client_)
            return; // raw TCP: the line is the server's own
        const bool first = !lineSet_;
        if (first)
            client_->requestLine(static_cast<std::uint32_t>(baud));
        else
            client_->requestSpeed(static_cast<std::uint32_t>(baud));
        exchangeWaiting([&] { return client_->answered(); },
                        first ? Awaited::LineAtOpening : Awaited::Speed,
                        first ? openingDeadline_ : Clock::now() + kSpeedTimeout);
        if (!client_->refusal().empty())
            throw ENotSupported(server_ + " answered otherwise: " + client_->refusal());
        lineSet_ = true;
    }

    // DTR and RTS are asked for with the line settings (see above).
    void raiseModemLine(ModemLine) override {}

    void startWatching(std::function<void()> onActivity) override {
        onActivity_ = std::move(onActivity);
        readable_->setDescriptor(fd_.get());
        writable_->setDescriptor(fd_.get());
        watching_ = true;
        watchReceived(true);
        writable_->setEnabled(!queuedOut_.empty());
    }

    void watchReceived(bool on) noexcept override {
        receiving_ = on;
        if (!isOpen() || !watching_ || portWaitUnderWay())
            return; // taken up when the exchange under way ends
        readable_->setEnabled(on);
        if (on && !early_.empty())
            earlyData_.start(0);
    }

    std::size_t receiveQueued() const noexcept override {
        int waiting = 0;
        if (::ioctl(fd_.get(), FIONREAD, &waiting) != 0 || waiting < 0)
            waiting = 0;
        return early_.size() + static_cast<std::size_t>(waiting);
    }

    std::size_t transmitQueued() const noexcept override {
        int unsent = 0;
        if (::ioctl(fd_.get(), SIOCOUTQNSD, &unsent) != 0 || unsent < 0)
            unsent = 0;
        return queuedOut_.size() + static_cast<std::size_t>(unsent);
    }

    ReadResult read(std::span<std::uint8_t> into) noexcept override {
        ReadResult result;
        while (!early_.empty() && result.count < into.size()) {
            into[result.count++] = early_.front();
            early_.pop_front();
        }
        while (result.count < into.size() && !broken_) {
            const ssize_t n = sys::retry([&] {
                return ::recv(fd_.get(), into.data() + result.count, into.size() - result.count,
                              MSG_DONTWAIT);
            });
            if (n > 0) {
                acknowledgeAtOnce(fd_.get());
                result.count += decoded(into.subspan(result.count, static_cast<std::size_t>(n)));
                continue;
            }
            // 0: the server closed; EAGAIN: nothing more now; anything else: reset or timed out.
            if (n == 0 || errno != EAGAIN)
                broken_ = true;
            break;
        }
        sendQueued();
        result.hungUp = broken_ || (result.count == 0 && hungUp());
        return result;
    }

    std::size_t write(std::span<const std::uint8_t> bytes) noexcept override {
        if (!isOpen() || broken_)
            return 0;
        try {
            if (client_)
                telnet::ComPortClient::appendData(bytes, queuedOut_);
            else
                queuedOut_.insert(queuedOut_.end(), bytes.begin(), bytes.end());
        } catch (const std::bad_alloc&) {
            return 0;
        }
        sendQueued();
        return broken_ ? 0 : bytes.size();
    }

    void flushTransmit() override {
        if (!isOpen())
            return;
        queuedOut_.clear();
        if (client_) {
            client_->purgeTransmit();
            takeOutgoing();
        }
        sendQueued();
    }

    bool hungUp() const noexcept override {
        if (broken_)
            return true;
        pollfd state{fd_.get(), POLLRDHUP, 0};
        if (sys::retry([&] { return ::poll(&state, 1, 0); }) <= 0)
            return false;
        if ((state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return true;
        // The server has closed its side: gone once what it sent before has been read.
        int waiting = 0;
        return (state.revents & POLLRDHUP) != 0 && early_.empty() &&
               ::ioctl(fd_.get(), FIONREAD, &waiting) == 0 && waiting == 0;
    }

    std::optional<LineCounts> lineCounts() const noexcept override {
        if (!client_)
            return std::nullopt;
        return client_->lineCounts();
    }

    std::optional<ModemInputs> modemInputs() const noexcept override {
        if (!client_)
            return std::nullopt;
        return client_->modemInputs();
    }

    void close() noexcept override {
        if (!isOpen())
            return;
        if (exchanging_) {
            // The wait's thread has the socket: the exchange is given up and the port closes as
            // soon as it has returned.
            closeAfterExchange_ = true;
            abandonPortWait();
            return;
        }
        drop();
    }

private:
    // Everything of the connection goes; the notifiers let go of the socket before it closes.
    void drop() noexcept {
        readable_->setDescriptor(-1);
        writable_->setDescriptor(-1);
        earlyData_.stop();
        watching_ = false;
        fd_.close();
        open_ = false;
        closeAfterExchange_ = false;
        client_.reset();
        early_.clear();
        earlyDropped_ = 0;
        queuedOut_.clear();
        broken_ = false;
        lineSet_ = false;
    }

    void activity() {
        if (onActivity_)
            onActivity_();
    }

    // What an exchange waits for, which says what its timeout means.
    enum class Awaited { Option, LineAtOpening, Speed };

    [[noreturn]] void failLate(Awaited awaited) const {
        const auto within = [](std::chrono::seconds timeout) {
            return " within " + std::to_string(timeout.count()) + " s";
        };
        switch (awaited) {
        case Awaited::Option:
            throw EDefault(server_ + " did not negotiate Com Port Control (RFC 2217)" +
                           within(kNetworkOpeningTimeout));
        case Awaited::LineAtOpening:
            throw EDefault(server_ + " did not confirm the line settings" +
                           within(kNetworkOpeningTimeout));
        case Awaited::Speed:
            break;
        }
        throw ENotSupported(server_ + " did not confirm the speed" + within(kSpeedTimeout));
    }

    // On the wait's thread: a raw port has nothing to negotiate, but a busy server says so
    // and closes at once (ser2net: "Port's device already in use"); bytes it sends meanwhile
    // wait for the first read.
    void settleRaw(int stop) {
        const auto deadline = Clock::now() + kRawSettleTime;
        std::uint8_t buffer[4096];
        while (waitFor(fd_.get(), POLLIN, stop, deadline))
            keepEarly(std::span(buffer, receivedWhileNegotiating(buffer)));
    }

    // On the wait's thread, once the socket is readable: what came (0 for nothing after all).
    std::size_t receivedWhileNegotiating(std::span<std::uint8_t> buffer) const {
        const ssize_t n =
            sys::retry([&] { return ::recv(fd_.get(), buffer.data(), buffer.size(), 0); });
        if (n < 0 && errno == EAGAIN)
            return 0;
        if (n <= 0)
            failClosed();
        acknowledgeAtOnce(fd_.get());
        return static_cast<std::size_t>(n);
    }

    void keepEarly(std::span<const std::uint8_t> data) {
        const std::size_t room = kMaxEarlyBytes - std::min(kMaxEarlyBytes, early_.size());
        const std::size_t kept = std::min(room, data.size());
        early_.insert(early_.end(), data.begin(), data.begin() + kept);
        earlyDropped_ += data.size() - kept;
    }

    // On the wait's thread: until the server takes (or refuses) the Com Port Control option.
    void negotiateOption(int stop) {
        exchange(
            stop, [&] { return client_->comPortOption() != telnet::ComPortClient::Offer::Pending; },
            Awaited::Option, openingDeadline_);
        if (client_->comPortOption() == telnet::ComPortClient::Offer::Refused)
            throw ENotSupported(server_ +
                                " refuses Com Port Control (RFC 2217); for the server's own line "
                                "settings, name it socket://" +
                                targetText(target_).substr(kComPortControlScheme.size()));
    }

    // An exchange on the open port, from the event loop: the notifiers rest while the wait's
    // thread has the socket. Given up, the port counts as gone.
    template <class Done>
    void exchangeWaiting(Done&& done, Awaited awaited, Clock::time_point deadline) {
        readable_->setEnabled(false);
        writable_->setEnabled(false);
        bool completed = false;
        bool abandoned = false;
        exchanging_ = true;
        try {
            completed = waitOnThread([&](int stop) {
                try {
                    exchange(stop, done, awaited, deadline);
                } catch (const Abandoned&) {
                    abandoned = true;
                }
            });
        } catch (...) {
            exchanging_ = false;
            resumeWatching();
            throw;
        }
        exchanging_ = false;
        if (closeAfterExchange_)
            drop();
        else
            resumeWatching();
        if (!completed || abandoned) {
            broken_ = open_; // the port is gone for the next operation
            throw EDefault(server_ + ": the wait was given up as the program ends");
        }
    }

    void resumeWatching() {
        if (!watching_)
            return;
        readable_->setEnabled(receiving_);
        writable_->setEnabled(!queuedOut_.empty());
        if (receiving_ && !early_.empty())
            earlyData_.start(0);
    }

    // On the wait's thread: sends what the client has to say and takes the server's answers
    // until `done`, by `deadline`.
    template <class Done>
    void exchange(int stop, Done&& done, Awaited awaited, Clock::time_point deadline) {
        std::uint8_t buffer[4096];
        for (;;) {
            takeOutgoing();
            while (!queuedOut_.empty()) {
                sendQueued();
                if (broken_)
                    failClosedAfterReading();
                if (!queuedOut_.empty() && !waitFor(fd_.get(), POLLOUT, stop, deadline))
                    failLate(awaited);
            }
            if (!client_->fault().empty())
                throw EDefault(server_ + " broke the protocol: " + client_->fault());
            if (done())
                return;
            if (!waitFor(fd_.get(), POLLIN, stop, deadline))
                failLate(awaited);
            const std::size_t n = receivedWhileNegotiating(buffer);
            keepEarly(std::span(buffer, client_->received(std::span(buffer, n))));
        }
    }

    // On the wait's thread, once a send has failed: what the server said before it closed may
    // still wait to be read (ser2net's "Port already in use" before its close), and it tells
    // why.
    [[noreturn]] void failClosedAfterReading() {
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t n =
                sys::retry([&] { return ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT); });
            if (n <= 0)
                break;
            const std::span<std::uint8_t> got(buffer, static_cast<std::size_t>(n));
            keepEarly(got.first(client_ ? client_->received(got) : got.size()));
        }
        failClosed();
    }

    // The server closed the connection before the opening finished: busy when it said
    // something first.
    [[noreturn]] void failClosed() const {
        const std::string said = refusalText(early_);
        if (!said.empty())
            throw EHardware(server_ + " says \"" + said + "\" and closed the connection");
        throw EDefault(server_ + " closed the connection while negotiating");
    }

    // Received bytes decoded in place; Telnet's answers join the queue.
    std::size_t decoded(std::span<std::uint8_t> bytes) {
        if (!client_)
            return bytes.size();
        const std::size_t data = client_->received(bytes);
        takeOutgoing();
        if (!client_->fault().empty())
            broken_ = true; // a server that broke the protocol is gone, as a hung-up device is
        return data;
    }

    void takeOutgoing() {
        auto& said = client_->outgoing();
        queuedOut_.insert(queuedOut_.end(), said.begin(), said.end());
        said.clear();
    }

    // Sends what the socket takes now; the rest waits for it to become writable.
    void sendQueued() noexcept {
        while (!queuedOut_.empty() && !broken_) {
            const ssize_t n = sys::retry([&] {
                return ::send(fd_.get(), queuedOut_.data(), queuedOut_.size(),
                              MSG_DONTWAIT | MSG_NOSIGNAL);
            });
            if (n > 0) {
                queuedOut_.erase(queuedOut_.begin(), queuedOut_.begin() + n);
                continue;
            }
            if (n < 0 && errno != EAGAIN)
                broken_ = true;
            break;
        }
        if (watching_ && !portWaitUnderWay())
            writable_->setEnabled(!queuedOut_.empty() && !broken_);
    }

    PortTarget target_;
    std::string server_; // "the server rfc2217://10.1.2.3:4001", for messages
    sys::UniqueFd fd_;
    std::optional<telnet::ComPortClient> client_; // RFC 2217 only
    bool open_ = false;
    bool exchanging_ = false;         // the wait's thread has the connection
    bool closeAfterExchange_ = false; // a close came meanwhile
    bool lineSet_ = false;
    bool broken_ = false; // closed, reset, timed out or a protocol fault, not yet seen closed
    std::deque<std::uint8_t> early_;      // data that came during an exchange
    std::uint64_t earlyDropped_ = 0;      // and did not fit in kMaxEarlyBytes
    Clock::time_point openingDeadline_{}; // of the whole opening, line settings and all
    std::vector<std::uint8_t> queuedOut_; // bytes for the wire not yet taken by the socket
    std::function<void()> onActivity_;
    bool watching_ = false;
    bool receiving_ = false;
    // Made before anything they are told of; both watch the one socket.
    std::unique_ptr<DescriptorWatch> readable_;
    std::unique_ptr<DescriptorWatch> writable_;
    QTimer earlyData_;
};

} // namespace

std::unique_ptr<CommDriver> makeNetworkCommDriver(const DescriptorWatchMaker& watches) {
    return std::make_unique<NetworkCommDriver>(watches);
}

} // namespace vemra

/*
 * Turns a target's text into host and port and back, and opens the TCP connection to it.
 * connectTo() gets the candidate addresses from resolve() and tries them in order until one
 * accepts, setting the socket's options before it hands the descriptor over. Both block only in
 * waitFor(), which watches the stop descriptor as well, so an abandoned wait leaves either of them
 * by the Abandoned exception. One absolute deadline is passed through all of it, so time spent on
 * the name is gone for the connecting.
 */
#include "serial/tcp_dialing.h"

#include "base/errors.h"
#include "base/integer_text.h"
#include "serial/target_schemes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace vemra::dialing {

namespace {

// Keepalive probes after this much quiet, then every kKeepaliveInterval: a silent dead link
// shows after 10 + 4 * 5 = 30 s, as one with data in flight does by the user timeout.
constexpr int kKeepaliveIdleSeconds = 10;
constexpr int kKeepaliveIntervalSeconds = 5;
constexpr int kKeepaliveProbes = 4;

// The remaining time until `deadline` in poll's milliseconds, at least 0.
int millisecondsUntil(Clock::time_point deadline) {
    // Rounded up, as 0.4 ms cut to 0 would let poll return at once and report a timeout early. A
    // deadline already past gives 0, since poll takes a negative timeout as waiting without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

} // namespace

bool waitFor(int fd, short events, int stop, Clock::time_point deadline) {
    for (;;) {
        pollfd watched[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int ready = ::poll(watched, 2, millisecondsUntil(deadline));
        // A signal only restarts the poll; the time left is worked out anew, so signals don't
        // lengthen the wait.
        if (ready < 0 && errno == EINTR)
            continue;
        // Looked at before `fd`, so that an abandoned wait ends even when both are ready.
        if (watched[1].revents != 0)
            throw Abandoned{};
        // Poll also reports POLLERR and POLLHUP unasked, so true means that something happened on
        // `fd`, not that it went well; connectTo() asks for the socket's error afterwards.
        if (ready > 0)
            return true;
        if (ready == 0 || Clock::now() >= deadline)
            return false;
    }
}

namespace {

// A name's addresses. getaddrinfo cannot be interrupted, so a name runs on a thread of its own
// that outlives a wait given up early; an address is taken as it stands.
struct Resolution {
    // Guards `addresses` and `failure`, which the resolving thread writes and the waiting one
    // reads.
    std::mutex lock;
    std::vector<sockaddr_storage> addresses;
    std::string failure;
    // Becomes readable once the results are in, so that waitFor() can watch for them together with
    // `stop`.
    sys::UniqueFd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

std::vector<sockaddr_storage> resolve(const PortTarget& target, const std::string& server, int stop,
                                      Clock::time_point deadline) {
    // Both pointers view this one storage; the family, set after a match, tells connectTo() which
    // of the two it holds.
    sockaddr_storage numeric{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&numeric);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&numeric);
    if (::inet_pton(AF_INET, target.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        // Network byte order: 4001 is 0x0FA1 and is stored as the bytes 0F A1.
        v4->sin_port = htons(target.port);
        return {numeric};
    }
    if (::inet_pton(AF_INET6, target.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(target.port);
        return {numeric};
    }
    // Owned jointly with the thread: when the wait below throws, the thread's share keeps the lock
    // and the eventfd alive until it has finished.
    auto resolution = std::make_shared<Resolution>();
    if (!resolution->done.valid())
        throw EMemory();
    // Host and port are captured as copies, because the detached thread may still run after the
    // caller's target is gone.
    std::thread([resolution, host = target.host, port = std::to_string(target.port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type, getaddrinfo would list the same address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        {
            const std::lock_guard held(resolution->lock);
            if (error != 0)
                resolution->failure = ::gai_strerror(error);
            // After an error `found` is still null, so nothing is added and the empty list marks
            // the failure.
            for (const addrinfo* a = found; a; a = a->ai_next) {
                sockaddr_storage address{};
                std::memcpy(&address, a->ai_addr,
                            std::min<std::size_t>(a->ai_addrlen, sizeof address));
                resolution->addresses.push_back(address);
            }
        }
        if (found)
            ::freeaddrinfo(found);
        // An eventfd takes exactly eight bytes. Written after the results are stored and the lock
        // is released, so the waiter wakes to a complete answer.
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

} // namespace

void acknowledgeAtOnce(int fd) {
    setOption(fd, IPPROTO_TCP, TCP_QUICKACK, 1);
}

sys::UniqueFd connectTo(const PortTarget& target, const std::string& server, int stop,
                        Clock::time_point deadline) {
    int lastError = 0;
    for (const sockaddr_storage& address : resolve(target, server, stop, deadline)) {
        // Owned by this turn of the loop: a failed attempt or an exception closes the socket.
        // Non-blocking, so that connect returns at once and the waiting is left to waitFor().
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
                // Running out of time ends the whole dialing, as the deadline is shared and
                // nothing is left for further addresses.
                if (!waitFor(fd.get(), POLLOUT, stop, deadline))
                    throw EBadId("no answer from " + server + " within " +
                                 std::to_string(kNetworkOpeningTimeout.count()) + " s");
                // Writable only means that the attempt is over. SO_ERROR replaces EINPROGRESS with
                // its outcome: 0 when connected, otherwise the reason, such as ECONNREFUSED.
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
        // This option counts in milliseconds, unlike the keepalive ones in seconds: 30 s becomes
        // 30000.
        setOption(fd.get(), IPPROTO_TCP, TCP_USER_TIMEOUT,
                  static_cast<int>(std::chrono::milliseconds(kDeadLinkTimeout).count()));
        return fd;
    }
    // Reached only when each address has failed, and the last one's error picks the message:
    // refused, then unreachable, reads as unreachable.
    if (lastError == ECONNREFUSED)
        throw EBadId(server + " refused the connection (nothing listens there)");
    throw EBadId(server + " cannot be reached (" + std::string(std::strerror(lastError)) + ")");
}

namespace {

// A host name's characters (RFC 1123), which also covers IPv4 addresses.
bool isHostName(std::string_view host) noexcept {
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.')
        return false;
    for (const char c : host) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Takes a std::string because inet_pton needs a terminated text, which a string_view doesn't
// promise.
bool isIpv6Address(const std::string& text) noexcept {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

} // namespace

std::variant<PortTarget, std::string> parseHostAndPort(const TargetScheme& scheme,
                                                       std::string_view text) {
    const std::string whole(text);
    // Relies on `text` starting with the prefix, which isn't checked here.
    std::string_view rest = text.substr(scheme.prefix.size());
    PortTarget target;
    target.scheme = &scheme;
    std::string_view portText;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return whole + " has no ] after its IPv6 address";
        // The host is kept without brackets: in "[::1]:4001" the ] is at 4, so three characters
        // from 1 give "::1".
        target.host = std::string(rest.substr(1, close - 1));
        if (!isIpv6Address(target.host))
            return whole + ": " + target.host + " is no IPv6 address";
        rest = rest.substr(close + 1);
        if (!rest.starts_with(':'))
            return whole + " has no port after the host";
        portText = rest.substr(1);
    } else {
        // Split at the last colon, so an unbracketed "::1:4001" leaves the host "::1", whose own
        // colons lead to the message about brackets.
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return whole + " has no port after the host";
        target.host = std::string(rest.substr(0, colon));
        if (target.host.find(':') != std::string::npos)
            return whole + ": an IPv6 address goes in brackets, as in " +
                   std::string(scheme.prefix) + "[::1]:4001";
        if (!isHostName(target.host))
            return whole + ": '" + target.host + "' is no host name or address";
        portText = rest.substr(colon + 1);
    }
    const auto port = wholeNumber<unsigned>(portText);
    // Checked before the value is narrowed to 16 bits, where 70000 would turn into port 4464.
    if (!port || *port == 0 || *port > 65535)
        return whole + ": the port must be a number from 1 to 65535";
    target.port = static_cast<std::uint16_t>(*port);
    return target;
}

std::string hostAndPortText(const PortTarget& target) {
    // Only an IPv6 host can hold a colon after parseHostAndPort(), so a colon is enough to tell
    // that the brackets must go back on.
    const bool v6 = target.host.find(':') != std::string::npos;
    return std::string(target.scheme->prefix) + (v6 ? "[" + target.host + "]" : target.host) + ":" +
           std::to_string(target.port);
}

} // namespace vemra::dialing

/*
 * Provides loopback TCP endpoints for tests, and looks up ports and sockets through the kernel's
 * own records. The listeners bind first and then ask the kernel which port they got, so port 0
 * means any free one. The scripted server runs on a thread of its own: its constructor is already
 * listening when that thread starts, the thread alternates between sending due steps and polling,
 * and the destructor wakes it through an eventfd and joins it. Setup failures throw
 * std::runtime_error.
 */
#include "loopback.h"

#include <QThread>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace vemra::test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// 127.0.0.1 or ::1, at `port`.
sockaddr_storage loopbackOf(int family, std::uint16_t port) {
    sockaddr_storage address{};
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr = in6addr_loopback;
    } else {
        const sockaddr_in v4 = loopback(port);
        std::memcpy(&address, &v4, sizeof v4);
    }
    return address;
}

socklen_t sizeOf(int family) {
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::uint16_t boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

} // namespace

// The socket closes on return, so the port is free at that moment but not reserved for the caller.
std::uint16_t freeLoopbackPort() {
    const sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(0);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no free loopback port");
    return boundPort(fd.get());
}

bool listening(std::uint16_t port) {
    // Lines of "sl local_address rem_address st ...": 0100007F:PPPP for 127.0.0.1, 0A listen.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    // The table writes ports as four upper-case hex digits: 8080 is looked up as 0100007F:1F90. A
    // listener on another address, the wildcard included, does not match.
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

int socketConnectedTo(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        // Fails for descriptors that are not sockets or have no peer, which passes over files,
        // pipes and listeners.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
            continue;
        const std::uint16_t peerPort =
            peer.ss_family == AF_INET6
                ? ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port)
                : ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        if ((peer.ss_family == AF_INET || peer.ss_family == AF_INET6) && peerPort == port)
            return fd;
    }
    return -1;
}

SilentListener::SilentListener(int family, std::uint16_t wanted)
    : listener_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_storage address = loopbackOf(family, wanted);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeOf(family)) != 0 ||
        ::listen(listener_.get(), 0) != 0)
        throw std::runtime_error("no loopback listener");
    port = boundPort(listener_.get());
    // A backlog of 0 still queues a connection or two: fill it, so the next one's handshake is
    // never answered.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a blocking connect would hang here once the queue is full. The
        // result of connect is not needed: a finished handshake and a pending one both occupy the
        // listener.
        sys::UniqueFd client(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const sockaddr_storage to = loopbackOf(family, port);
        ::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeOf(family));
        waiting_.push_back(std::move(client));
    }
    // Gives the handshakes just started time to settle before a test makes its own connection.
    QThread::msleep(50);
}

std::string SilentListener::target(const std::string& scheme) const {
    return scheme + "127.0.0.1:" + std::to_string(port);
}

ScriptedServer::ScriptedServer(std::vector<Step> script)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    , stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    const sockaddr_in address = loopback(0);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 1) != 0 || !stop_.valid())
        throw std::runtime_error("no loopback server");
    port = boundPort(listener_.get());
    // Started last, since the thread uses the listener and the eventfd at once. A client may
    // connect before the thread accepts: the kernel queues it.
    thread_ =
        std::thread([this, script = std::move(script)]() mutable { serve(std::move(script)); });
}

ScriptedServer::~ScriptedServer() {
    const std::uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable and ends whichever poll the thread reaches
    // next. The join must come before the members are destroyed, as the thread still uses them.
    [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

std::string ScriptedServer::target(const std::string& scheme) const {
    return scheme + "127.0.0.1:" + std::to_string(port);
}

void ScriptedServer::serve(std::vector<Step> script) {
    using Clock = std::chrono::steady_clock;
    pollfd waiting[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (sys::retry([&] { return ::poll(waiting, 2, -1); }) <= 0 || waiting[1].revents != 0)
        return;
    const sys::UniqueFd client(
        ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    listener_ = sys::UniqueFd(); // a second client is refused
    if (!client.valid())
        return;
    const auto connected = Clock::now();
    std::size_t next = 0;
    std::string unsent;
    for (;;) {
        // Times count from the connection, not from the previous step: steps at 100 ms and 300 ms
        // go out 200 ms apart. A due step waits until the one before it is wholly sent.
        if (unsent.empty() && next < script.size() &&
            Clock::now() >= connected + script[next].after)
            unsent = std::move(script[next++].bytes);
        // Turns true only once the last bytes have been handed to the kernel; an empty script
        // counts as played as soon as the client is in.
        played_ = unsent.empty() && next == script.size();
        int timeout = -1;
        if (unsent.empty() && next < script.size()) {
            // Rounded up so that 0.4 ms left waits 1 ms instead of spinning on a timeout of 0. The
            // clamp below matters if the step fell due since the check above: a negative timeout
            // would make poll wait without limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                connected + script[next].after - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        // POLLOUT is asked for only with bytes pending; an idle socket is nearly always writable
        // and would make poll return at once.
        pollfd watched[2] = {
            {client.get(), static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0},
            {stop_.get(), POLLIN, 0}};
        if (sys::retry([&] { return ::poll(watched, 2, timeout); }) < 0 || watched[1].revents != 0)
            return;
        if ((watched[0].revents & POLLIN) != 0) {
            char dropped[4096];
            if (::recv(client.get(), dropped, sizeof dropped, 0) == 0)
                return; // the client has gone
        }
        if ((watched[0].revents & POLLOUT) != 0) {
            // A send may take only part: if 4 of 10 bytes go, the other 6 stay for the next pass.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the test.
            const ssize_t sent = ::send(client.get(), unsent.data(), unsent.size(), MSG_NOSIGNAL);
            if (sent > 0)
                unsent.erase(0, static_cast<std::size_t>(sent));
        }
        if ((watched[0].revents & (POLLERR | POLLHUP)) != 0)
            return;
    }
}

} // namespace vemra::test

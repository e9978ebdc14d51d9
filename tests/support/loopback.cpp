/*
 * Ports are found by binding to port 0 and asking the kernel which one it gave. The silent
 * listener binds the same way, then fills its own queue with connections it never accepts and
 * holds them for as long as it lives.
 */
#include "loopback.h"

#include <QThread>
#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>

namespace vemra::test {

namespace {

// Port and address are stored in network byte order. Port 0 leaves the choice to the kernel at
// bind.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

} // namespace

// The socket closes on return, so the number is free but not reserved: use it soon.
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
    // The port is four upper-case hex digits, as the table prints it: 8080 gives "0100007F:1F90".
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

SilentListener::SilentListener()
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = loopback(0);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 0) != 0)
        throw std::runtime_error("no loopback listener");
    port = boundPort(listener_.get());
    // A backlog of 0 still queues a connection or two: fill it, so the next one's handshake is
    // never answered.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so connect returns at once even when the queue is full and its handshake
        // would wait.
        sys::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const sockaddr_in to = loopback(port);
        ::connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
        waiting_.push_back(std::move(client));
    }
    // Gives the handshakes time to settle before a test makes its own connection.
    QThread::msleep(50);
}

std::string SilentListener::target(const std::string& scheme) const {
    return scheme + "127.0.0.1:" + std::to_string(port);
}

} // namespace vemra::test

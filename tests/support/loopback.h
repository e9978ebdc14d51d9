#pragma once
// TCP on loopback for the tests, needing nothing of the program's:
// - freeLoopbackPort(): a TCP port on 127.0.0.1 nobody listens on now.
// - listening(port): whether something listens on 127.0.0.1:port (from /proc/net/tcp, so the
//   check connects to nothing).
// - SilentListener: a loopback listener that accepts nothing, its backlog full, so a connection
//   to it waits, as to a server that never answers; on 127.0.0.1 or ::1, on a port of its own
//   or a given one.
// - ScriptedServer: a loopback server that plays a script to its one client: each step's bytes
//   go out a given time after the connection; what the client says is read and dropped. It
//   stops listening once the client has come, so a second connection is refused.

#include "base/posix_fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace vemra::test {

std::uint16_t freeLoopbackPort();
bool listening(std::uint16_t port);
// A descriptor of this process: the TCP socket connected to loopback `port`, or -1.
int socketConnectedTo(std::uint16_t port);

class SilentListener {
public:
    explicit SilentListener(int family = AF_INET, std::uint16_t port = 0);
    std::string target(const std::string& scheme) const; // scheme + "127.0.0.1:PORT"

    std::uint16_t port = 0;

private:
    sys::UniqueFd listener_;
    std::vector<sys::UniqueFd> waiting_; // the connections that fill the backlog
};

class ScriptedServer {
public:
    struct Step {
        std::chrono::milliseconds after; // since the client connected
        std::string bytes;
    };
    explicit ScriptedServer(std::vector<Step> script);
    ~ScriptedServer(); // closes the connection and ends its thread
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string target(const std::string& scheme) const; // scheme + "127.0.0.1:PORT"
    // Whether every step has gone out.
    bool played() const { return played_; }

    std::uint16_t port = 0;

private:
    void serve(std::vector<Step> script);

    sys::UniqueFd listener_;
    sys::UniqueFd stop_; // an eventfd: the thread ends when it is written
    std::atomic<bool> played_{false};
    std::thread thread_;
};

} // namespace vemra::test

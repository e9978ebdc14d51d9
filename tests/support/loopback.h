#pragma once
// TCP on loopback for the tests, needing nothing of the program's:
// - freeLoopbackPort(): a TCP port on 127.0.0.1 nobody listens on now.
// - listening(port): whether something listens on 127.0.0.1:port (from /proc/net/tcp, so the
//   check connects to nothing).
// - SilentListener: a loopback listener that accepts nothing, its backlog full, so a connection
//   to it waits, as to a server that never answers.

#include "base/posix_fd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vemra::test {

std::uint16_t freeLoopbackPort();
bool listening(std::uint16_t port);

class SilentListener {
public:
    SilentListener();
    std::string target(const std::string& scheme) const; // scheme + "127.0.0.1:PORT"

    std::uint16_t port = 0;

private:
    sys::UniqueFd listener_;
    std::vector<sys::UniqueFd> waiting_; // the connections that fill the backlog
};

} // namespace vemra::test

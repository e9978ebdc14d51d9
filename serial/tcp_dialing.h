#pragma once
// Dialing a port server: the HOST:PORT that a target names, and the connection to it, its name
// resolved and each of its addresses tried in turn, all
// within one deadline, on the thread of a port wait (port_wait.h) that may be abandoned. The
// connection gets TCP_NODELAY (commands are a few bytes) and keepalive with TCP_USER_TIMEOUT, so
// that a dead link is noticed within kDeadLinkTimeout also while data is in flight.
//
// Failures name the server and fall into the local port's classes: nothing to connect to
// (refused, unreachable, no such name, no answer) is EBadId.

#include "base/posix_fd.h"
#include "serial/comm_target.h"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace vemra::dialing {

using Clock = std::chrono::steady_clock;

// A target of `scheme` that names a port server as SCHEME://HOST:PORT, HOST a name, an IPv4
// address or an IPv6 address in brackets; or what is wrong with it, for people (a
// TargetScheme's parse).
std::variant<PortTarget, std::string> parseHostAndPort(const TargetScheme& scheme,
                                                       std::string_view text);
// Such a target as it is written: "rfc2217://10.1.2.3:4001", "socket://[::1]:4001".
std::string hostAndPortText(const PortTarget& target);

inline constexpr std::chrono::seconds kDeadLinkTimeout{30};

// The wait was abandoned: the work stops where it is.
struct Abandoned {};

// Waits until `fd` has `events` or the deadline passes (false). Throws Abandoned when `stop`
// becomes readable first.
bool waitFor(int fd, short events, int stop, Clock::time_point deadline);

// A connection to `target`'s host and port (`server` names it in messages) by `deadline`,
// every address of the name within that one deadline, not each with a time of its own.
sys::UniqueFd connectTo(const PortTarget& target, const std::string& server, int stop,
                        Clock::time_point deadline);

// What we received is acknowledged at once. A server with Nagle's algorithm on (ser2net's) holds
// a reply back until its last small write, the answer to our PURGE-DATA before each command, is
// acknowledged; a delayed acknowledgement would add 40 ms to every reply. Linux falls back to
// delaying after a while, so this is set again after every read.
void acknowledgeAtOnce(int fd);

} // namespace vemra::dialing

// The comm driver of a port server's raw TCP port (socket://HOST:PORT): bytes only, over the
// connection of socket_driver.h. The line is whatever the server is configured for: the speed is
// taken and changes nothing, and the device reports no modem lines and counts no line errors.

#include "serial/socket_driver.h"
#include "serial/target_schemes.h"
#include "serial/tcp_dialing.h"

#include <chrono>
#include <poll.h>

namespace vemra {

extern const TargetScheme kRawSocketTarget;

namespace {

using namespace std::chrono_literals;

// How long a raw port's opening listens for a server that closes at once, busy.
constexpr auto kRawSettleTime = 200ms;

class RawSocketCommDriver final : public SocketCommDriver {
public:
    explicit RawSocketCommDriver(const DescriptorWatchMaker& watches)
        : SocketCommDriver(kRawSocketTarget, watches) {}

private:
    // On the wait's thread: a raw port has nothing to negotiate, but a busy server says so
    // and closes at once (ser2net: "Port's device already in use"); bytes it sends meanwhile
    // wait for the first read.
    void settle(int stop) override {
        const auto deadline = Clock::now() + kRawSettleTime;
        std::uint8_t buffer[4096];
        while (dialing::waitFor(socket(), POLLIN, stop, deadline))
            keepEarly(std::span(buffer, receivedWhileSettling(buffer)));
    }

    std::string lineSettings() const override {
        return "the server's own line settings (raw TCP carries none)";
    }
};

std::unique_ptr<CommDriver> makeRawSocketDriver(const DescriptorWatchMaker& watches) {
    return std::make_unique<RawSocketCommDriver>(watches);
}

} // namespace

// Registered in target_schemes.cpp.
extern const TargetScheme kRawSocketTarget{
    .prefix = "socket://",
    .form = "socket://HOST:PORT",
    .summary = "raw TCP",
    .parse = dialing::parseHostAndPort,
    .text = dialing::hostAndPortText,
    .makeDriver = makeRawSocketDriver,
};

} // namespace vemra

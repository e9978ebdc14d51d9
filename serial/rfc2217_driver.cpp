// The comm driver of a port server's RFC 2217 port (rfc2217://HOST:PORT): Telnet Com Port
// Control (telnet/rfc2217_client.h) over the connection of socket_driver.h.
//
// At opening the server must take the Com Port Control option. The line settings (setLine) are
// an exchange of the same kind, each one confirmed by the server; DTR and RTS on are asked for
// with them, as many servers never confirm those and the answer can only be awaited behind a
// later request (see the client). The settings at opening keep to the opening's deadline; a
// later speed has kSpeedTimeout. A server that does not speak the protocol or stops answering
// fails with EDefault, line settings it answers otherwise with ENotSupported; one that breaks
// the protocol after the opening is gone, as a hung-up device is.

#include "base/errors.h"
#include "serial/socket_driver.h"
#include "serial/target_schemes.h"
#include "serial/tcp_dialing.h"
#include "telnet/rfc2217_client.h"

#include <chrono>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace vemra {

extern const TargetScheme kRfc2217Target;

namespace {

using namespace std::chrono_literals;

constexpr auto kSpeedTimeout = 3s;

class Rfc2217CommDriver final : public SocketCommDriver {
public:
    explicit Rfc2217CommDriver(const DescriptorWatchMaker& watches)
        : SocketCommDriver(kRfc2217Target, watches) {}

    std::string hangUpCause() const override {
        if (client_ && !client_->fault().empty())
            return server() + " broke the protocol: " + client_->fault();
        return {};
    }

    void setLine(std::int32_t baud) override {
        SocketCommDriver::setLine(baud);
        if (!client_)
            return; // not open
        const bool first = !lineSet_;
        if (first)
            client_->requestLine(static_cast<std::uint32_t>(baud));
        else
            client_->requestSpeed(static_cast<std::uint32_t>(baud));
        const Awaited awaited = first ? Awaited::LineAtOpening : Awaited::Speed;
        const Clock::time_point deadline = first ? openingDeadline() : Clock::now() + kSpeedTimeout;
        exchangeOnThread([&](int stop) {
            exchange(
                stop, [&] { return client_->answered(); }, awaited, deadline);
        });
        if (!client_->refusal().empty())
            throw ENotSupported(server() + " answered otherwise: " + client_->refusal());
        lineSet_ = true;
    }

    void flushTransmit() override {
        if (!isOpen())
            return;
        queuedOut().clear();
        client_->purgeTransmit();
        takeOutgoing();
        sendQueued();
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

private:
    // What an exchange waits for, which says what its timeout means.
    enum class Awaited { Option, LineAtOpening, Speed };

    void starting() override { client_.emplace(); }

    // On the wait's thread: until the server takes (or refuses) the Com Port Control option.
    void settle(int stop) override {
        exchange(
            stop, [&] { return client_->comPortOption() != telnet::Rfc2217Client::Offer::Pending; },
            Awaited::Option, openingDeadline());
        if (client_->comPortOption() == telnet::Rfc2217Client::Offer::Refused)
            throw ENotSupported(server() +
                                " refuses Com Port Control (RFC 2217); for the server's own line "
                                "settings, name it socket://" +
                                targetText(target()).substr(kRfc2217Target.prefix.size()));
    }

    std::string lineSettings() const override {
        if (!client_)
            return {};
        std::string text = std::to_string(client_->speed()) + " 8N1, confirmed by the server";
        if (!client_->modemLinesConfirmed())
            text += " (DTR and RTS not confirmed)";
        return text;
    }

    // Received bytes decoded in place; Telnet's answers join the queue.
    std::size_t decoded(std::span<std::uint8_t> bytes) override {
        const std::size_t data = client_->received(bytes);
        takeOutgoing();
        if (!client_->fault().empty())
            markBroken(); // a server that broke the protocol is gone, as a hung-up device is
        return data;
    }

    void framed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& wire) override {
        telnet::Rfc2217Client::appendData(bytes, wire);
    }

    void dropped() noexcept override {
        client_.reset();
        lineSet_ = false;
    }

    [[noreturn]] void failLate(Awaited awaited) const {
        const auto within = [](std::chrono::seconds timeout) {
            return " within " + std::to_string(timeout.count()) + " s";
        };
        switch (awaited) {
        case Awaited::Option:
            throw EDefault(server() + " did not negotiate Com Port Control (RFC 2217)" +
                           within(kNetworkOpeningTimeout));
        case Awaited::LineAtOpening:
            throw EDefault(server() + " did not confirm the line settings" +
                           within(kNetworkOpeningTimeout));
        case Awaited::Speed:
            break;
        }
        throw ENotSupported(server() + " did not confirm the speed" + within(kSpeedTimeout));
    }

    // On the wait's thread: sends what the client has to say and takes the server's answers
    // until `done`, by `deadline`.
    template <class Done>
    void exchange(int stop, Done&& done, Awaited awaited, Clock::time_point deadline) {
        std::uint8_t buffer[4096];
        for (;;) {
            takeOutgoing();
            while (!queuedOut().empty()) {
                sendQueued();
                if (broken())
                    failClosedAfterReading();
                if (!queuedOut().empty() && !dialing::waitFor(socket(), POLLOUT, stop, deadline))
                    failLate(awaited);
            }
            if (!client_->fault().empty())
                throw EDefault(server() + " broke the protocol: " + client_->fault());
            if (done())
                return;
            if (!dialing::waitFor(socket(), POLLIN, stop, deadline))
                failLate(awaited);
            const std::size_t n = receivedWhileSettling(buffer);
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
                sys::retry([&] { return ::recv(socket(), buffer, sizeof buffer, MSG_DONTWAIT); });
            if (n <= 0)
                break;
            const std::span<std::uint8_t> got(buffer, static_cast<std::size_t>(n));
            keepEarly(got.first(client_->received(got)));
        }
        failClosed();
    }

    void takeOutgoing() {
        auto& said = client_->outgoing();
        queuedOut().insert(queuedOut().end(), said.begin(), said.end());
        said.clear();
    }

    std::optional<telnet::Rfc2217Client> client_;
    bool lineSet_ = false;
};

std::unique_ptr<CommDriver> makeRfc2217Driver(const DescriptorWatchMaker& watches) {
    return std::make_unique<Rfc2217CommDriver>(watches);
}

} // namespace

// Registered in target_schemes.cpp.
extern const TargetScheme kRfc2217Target{
    .prefix = "rfc2217://",
    .form = "rfc2217://HOST:PORT",
    .summary = "RFC 2217",
    .parse = dialing::parseHostAndPort,
    .text = dialing::hostAndPortText,
    .makeDriver = makeRfc2217Driver,
};

} // namespace vemra

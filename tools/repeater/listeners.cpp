/*
 * Serves simulated repeaters over TCP on the loopback address, one client at a time per listening
 * socket. The event loop hands in socket events through serve() and timed bookings through due().
 * Bytes read from a client reach the player directly or by way of the Telnet server, and the
 * output is queued in the client's box for flushClient() to write. Several helpers can end in
 * closeClient(), which empties listener.client, so their callers look at it again before going on.
 * settle() has to run after the events of a turn, or the loop keeps waiting for outdated events
 * and times.
 */
#include "tools/repeater/listeners.h"

#include "tools/repeater/pty_port.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vemra::repeater {

namespace {

constexpr std::size_t kReadChunk = 4096;
// Caps the accept, read and write loops alike: with reads of 4096 bytes, one client has at most 16
// * 4096 = 65536 bytes read per wake.
constexpr int kTurnsPerWake = 16; // then the other lines get a turn
// A client that has ended its side gets what was queued for it, unless it does not take it.
constexpr std::chrono::seconds kLinger{5};
constexpr int kBacklog = 8;
constexpr std::uint32_t kIn = EPOLLIN;
constexpr std::uint32_t kOut = EPOLLOUT;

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
    // The sockets passed in are non-blocking, so the loop ends when nothing is left to read
    // instead of waiting for the client.
    while (::read(socket, discard.data(), discard.size()) > 0) {
    }
}

// Asks the kernel, since the number behind port 0 is known only once the socket is bound. The port
// comes in network byte order.
std::uint16_t boundPort(int socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw SetupError(std::string("getsockname: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

} // namespace

std::string_view kindName(ListenKind kind) {
    return kind == ListenKind::Rfc2217 ? "rfc2217" : "tcp";
}

Listeners::Listeners(const std::vector<Listen>& listens, Clock::time_point start,
                     const Behaviour& behaviour, const ComPortFaults& faults,
                     std::optional<std::chrono::milliseconds> dropAfter, EventLoop& loop,
                     const Player& player)
    : faults_(faults)
    , dropAfter_(dropAfter)
    , loop_(loop)
    , player_(player) {
    listeners_.reserve(listens.size());
    for (const Listen& listen : listens) {
        sys::UniqueFd socket = listenOn(listen.port);
        // The name holds the port the socket got, not the one asked for: a tcp listener on port 0
        // may become "tcp:40123". The repeater is given the name before it is moved into the
        // Listener.
        std::string name =
            std::string(kindName(listen.kind)) + ":" + std::to_string(boundPort(socket.get()));
        Repeater device(name, start, behaviour);
        listeners_.push_back({listen, std::move(name), std::move(socket), 0, std::move(device),
                              std::nullopt, Clock::time_point::max(), false});
    }
}

void Listeners::announce(std::size_t index) const {
    const Listener& listener = listeners_[index];
    player_.log().line("listening " + std::string(kindName(listener.what.kind)) +
                       " on 127.0.0.1:" + std::to_string(boundPort(listener.socket.get())));
}

void Listeners::start() {
    for (std::size_t i = 0; i < listeners_.size(); ++i)
        loop_.watch(listeners_[i].socket.get(), listeners_[i].watched, kIn, kListenerKey | i);
}

void Listeners::serve(std::uint64_t key, std::uint32_t events) {
    // The low 32 bits are the index and the bits above tell the kinds apart: for listener 5, a
    // waiting client comes as 2^33 + 5 and its traffic as 2^34 + 5.
    const std::size_t index = key & kListenerIndex;
    if (key & kListenerKey)
        accept(listeners_[index]);
    else
        serveClient(listeners_[index], events);
    touch(index);
}

void Listeners::due(std::size_t index, Clock::time_point booked) {
    Listener& listener = listeners_[index];
    if (booked != listener.booked)
        return; // booked again for an earlier time since, which has been dealt with
    // The booking is used up, so the field goes back to "none" before settle() works out the next
    // one.
    listener.booked = Clock::time_point::max();
    touch(index);
    const auto now = Clock::now();
    // The drop outranks the linger when both times have passed. Either close empties
    // listener.client, which is why it is tested again before anything held back is released.
    if (listener.client && now >= listener.client->dropAt)
        closeClient(listener, "\\dropped");
    else if (listener.client && now >= listener.client->giveUpAt)
        closeClient(listener, "\\closed");
    if (listener.client && listener.client->box.releaseDue(now, listener.device))
        flushClient(listener);
}

void Listeners::settle() {
    for (const std::size_t index : touched_) {
        Listener& listener = listeners_[index];
        // Cleared so that a later touch() lists the index again; the flag keeps an index from
        // being listed twice, however many events it had.
        listener.touched = false;
        Client* client = listener.client ? &*listener.client : nullptr;
        if (!client)
            continue;
        // Room to write is asked for only while there is something to send, because an idle socket
        // is nearly always writable. A closing client is no longer read: at the end of its input
        // the socket stays readable.
        const bool more = client->box.queued() > 0 ||
                          (!client->closing() && client->telnet && client->telnet->streaming());
        const std::uint32_t wanted = (client->closing() ? 0 : kIn) | (more ? kOut : 0);
        loop_.watch(client->socket.get(), client->watched, wanted, kClientKey | index);
        const auto next = std::min({client->box.nextDue(), client->dropAt, client->giveUpAt});
        if (next != Clock::time_point::max())
            loop_.book(kListenerKey | index, next, listener.booked);
    }
    touched_.clear();
}

void Listeners::touch(std::size_t index) {
    if (!listeners_[index].touched)
        touched_.push_back(index);
    listeners_[index].touched = true;
}

void Listeners::accept(Listener& listener) {
    for (int turn = 0; turn < kTurnsPerWake; ++turn) {
        sys::UniqueFd socket(
            ::accept4(listener.socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.valid()) {
            // An empty accept queue, an interrupted call and a client that left before it was
            // accepted are ordinary, so nothing is printed for them.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
                std::cerr << listener.name << ": accept: " << std::strerror(errno) << "\n";
            return;
        }
        if (listener.client) {
            discardInput(socket.get());
            [[maybe_unused]] const ssize_t n =
                ::send(socket.get(), kBusyText.data(), kBusyText.size(), MSG_NOSIGNAL);
            player_.log().note(listener.name, "\\busy");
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
        player_.log().note(listener.name, "\\connected");
        // This may already close the client, after which `client` refers to nothing; the next turn
        // then serves the next connection instead of turning it away.
        flushClient(listener); // a storm starts at once
    }
}

void Listeners::serveClient(Listener& listener, std::uint32_t events) {
    if (!listener.client)
        return; // closed by an event before this one in the same wait
    if (events & EPOLLIN)
        receiveClient(listener);
    if (listener.client && (events & EPOLLOUT))
        flushClient(listener);
    // With EPOLLIN set, receiveClient() has dealt with the input and may have left the client
    // lingering for its queued output; closing here would cut that short.
    if (listener.client && (events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN))
        closeClient(listener, "\\closed");
}

void Listeners::receiveClient(Listener& listener) {
    std::array<char, kReadChunk> buffer; // NOLINT: filled by read
    // Tested anew each turn, because flushClient() may have closed the client and a hang-up may
    // have set it closing.
    for (int turn = 0; turn < kTurnsPerWake && listener.client && !listener.client->closing();
         ++turn) {
        Client& client = *listener.client;
        const ssize_t n =
            sys::retry([&] { return ::read(client.socket.get(), buffer.data(), buffer.size()); });
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) { // its end, or a reset
            // After a plain end of input the client may still be reading, so queued output gets
            // kLinger to go out. After a read error, or with nothing queued, there is nothing to
            // wait for.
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
            player_.play(listener.name, listener.device, client.box, bytes, now);
        } else {
            ComPortServer::Received got = client.telnet->receive(bytes);
            // Queued before the player sees the data of the same read, so the Telnet answers come
            // ahead of the replies to that data.
            client.box.enqueue(listener.name, got.answers);
            for (const std::uint32_t speed : got.speeds)
                player_.log().note(listener.name, "\\speed=" + std::to_string(speed));
            player_.play(listener.name, listener.device, client.box, got.data, now,
                         &*client.telnet);
            if (got.hangUp)
                client.giveUpAt = now + kLinger;
        }
        flushClient(listener);
        // A read of 100 bytes has emptied the socket, while a full 4096 may have left more behind
        // and earns another turn.
        if (static_cast<std::size_t>(n) < buffer.size())
            return; // all there was; the loop says when more (or the end) comes
    }
}

void Listeners::flushClient(Listener& listener) {
    Client& client = *listener.client;
    // An endless fault is fed as the client takes it, a piece at a time, so it never waits here
    // beyond what one turn of the loop writes.
    for (int turn = 0; turn < kTurnsPerWake; ++turn) {
        const auto written = client.box.out.writeTo(client.socket.get());
        if (written == OutputQueue::Written::Failed) {
            closeClient(listener, "\\closed");
            return;
        }
        if (written == OutputQueue::Written::WouldBlock)
            return;
        // What was queued for writing has gone by now, so a closing client need not wait for
        // giveUpAt.
        if (client.closing()) {
            closeClient(listener, "\\closed");
            return;
        }
        if (!client.telnet || !client.telnet->streaming())
            return;
        client.box.out.append(client.telnet->more());
    }
}

void Listeners::closeClient(Listener& listener, const std::string& mark) {
    Client& client = *listener.client;
    // The loop lets go of the socket while the descriptor is still open; after reset() its number
    // could already belong to another connection.
    loop_.watch(client.socket.get(), client.watched, 0, 0);
    discardInput(client.socket.get());
    listener.client.reset();
    listener.device.lineLost();
    player_.log().note(listener.name, mark);
}

} // namespace vemra::repeater

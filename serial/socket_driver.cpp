/*
 * Runs a comm port over a TCP connection and leaves the protocol to hooks that a derived driver
 * fills in. open() connects and settles on a thread of its own; data that arrives meanwhile goes
 * to early_, which read() empties before it turns to the socket. read() passes what it receives
 * through decoded(), and write() passes its bytes through framed() into queuedOut_, which
 * sendQueued() drains as the socket takes them. A failed send or read sets broken_, and both then
 * leave the socket alone until release() clears it. Activity is reported once startWatching() has
 * followed open().
 */
#include "serial/socket_driver.h"

#include "base/errors.h"
#include "serial/port_wait.h"
#include "serial/target_schemes.h"

#include <algorithm>
#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vemra {

namespace {

// The longest text of a server's refusal kept for the message.
constexpr std::size_t kMaxRefusalText = 120;

// What a server wrote as text before it closed (ser2net: "Port already in use"), printable
// ASCII only, for the message.
std::string refusalText(const std::deque<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (text.size() >= kMaxRefusalText)
            break;
        // A run of other bytes becomes one space, and none at the start: "\r\nBusy\r\nbye\r\n"
        // gives "Busy bye" once the trailing space is cut.
        if (byte >= 0x20 && byte < 0x7F)
            text += static_cast<char>(byte);
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

SocketCommDriver::SocketCommDriver(const TargetScheme& scheme, const DescriptorWatchMaker& watches)
    : scheme_(scheme)
    , readable_((watches ? watches : socketNotifierWatch)(DescriptorWatch::Kind::Read,
                                                          [this] { activity(); }))
    , writable_((watches ? watches : socketNotifierWatch)(DescriptorWatch::Kind::Write,
                                                          [this] { sendQueued(); })) {
    // Early bytes have already left the socket, so no descriptor reports them; this timer stands
    // in for the readable watch.
    earlyData_.setSingleShot(true);
    QObject::connect(&earlyData_, &QTimer::timeout, [this] { activity(); });
}

SocketCommDriver::~SocketCommDriver() {
    // The protocol's part is gone by now: only the connection is left to close.
    closeConnection();
}

void SocketCommDriver::open(const PortTarget& target) {
    if (isOpen())
        throw EAlreadyOpen();
    if (target.scheme != &scheme_)
        throw EBadId();
    target_ = target;
    server_ = "the server " + targetText(target);
    // Comes before the wait because settle() may already use the protocol state that this sets up.
    starting();
    bool completed = false;
    bool abandoned = false; // the work saw the stop, even if it then finished in time
    openingDeadline_ = Clock::now() + kNetworkOpeningTimeout;
    try {
        completed = waitOnThread([&](int stop) {
            // Abandonment is caught inside the work, so that waitOnThread() does not rethrow it as
            // a failure of the server.
            try {
                fd_ = dialing::connectTo(target_, server_, stop, openingDeadline_);
                settle(stop);
            } catch (const dialing::Abandoned&) {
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

std::string SocketCommDriver::lineText() const {
    std::string text = lineSettings();
    if (earlyDropped_ > 0)
        text += "; of the data the server sent while the opening went on, the first " +
                std::to_string(kMaxEarlyBytes) + " bytes were kept and " +
                std::to_string(earlyDropped_) + " dropped";
    return text;
}

void SocketCommDriver::setLine(std::int32_t baud) {
    if (baud <= 0)
        throw ENotSupported();
}

void SocketCommDriver::startWatching(std::function<void()> onActivity) {
    // The write watch is on only while something is queued: a socket with room is ready all the
    // time and would wake the loop without end.
    onActivity_ = std::move(onActivity);
    readable_->setDescriptor(fd_.get());
    writable_->setDescriptor(fd_.get());
    watching_ = true;
    watchReceived(true);
    writable_->setEnabled(!queuedOut_.empty());
}

void SocketCommDriver::watchReceived(bool on) noexcept {
    // Remembered even when nothing can be switched now, as resumeWatching() and startWatching() go
    // by it.
    receiving_ = on;
    if (!isOpen() || !watching_ || portWaitUnderWay())
        return; // taken up when the exchange under way ends
    readable_->setEnabled(on);
    // A zero timer reports the early bytes from the event loop, not from inside this call.
    if (on && !early_.empty())
        earlyData_.start(0);
}

std::size_t SocketCommDriver::receiveQueued() const noexcept {
    int waiting = 0;
    if (::ioctl(fd_.get(), FIONREAD, &waiting) != 0 || waiting < 0)
        waiting = 0;
    // The socket's share is counted as it came over the wire, before decoded(), so read() may
    // yield fewer bytes.
    return early_.size() + static_cast<std::size_t>(waiting);
}

std::size_t SocketCommDriver::transmitQueued() const noexcept {
    int unsent = 0;
    // SIOCOUTQNSD counts what the kernel has not sent yet and leaves out bytes sent but not
    // acknowledged.
    if (::ioctl(fd_.get(), SIOCOUTQNSD, &unsent) != 0 || unsent < 0)
        unsent = 0;
    return queuedOut_.size() + static_cast<std::size_t>(unsent);
}

ReadResult SocketCommDriver::read(std::span<std::uint8_t> into) noexcept {
    ReadResult result;
    // Early bytes arrived first and must be handed out first, or the stream would be out of order.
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
            dialing::acknowledgeAtOnce(fd_.get());
            // Only decoded bytes count, and the next receive overwrites the rest. With room for 8
            // and 3 early bytes, 5 are asked for; if 4 of those are data, the count is 7 and 1
            // more is asked for.
            result.count += decoded(into.subspan(result.count, static_cast<std::size_t>(n)));
            continue;
        }
        // 0: the server closed; EAGAIN: nothing more now; anything else: reset or timed out.
        if (n == 0 || errno != EAGAIN)
            broken_ = true;
        break;
    }
    // Decoding may have queued answers for the server, which should not wait for the next write.
    sendQueued();
    // A server that closed in good order is reported only by a read that yields nothing, so data
    // before the close is delivered first.
    result.hungUp = broken_ || (result.count == 0 && hungUp());
    return result;
}

std::size_t SocketCommDriver::write(std::span<const std::uint8_t> bytes) noexcept {
    if (!isOpen() || broken_)
        return 0;
    try {
        framed(bytes, queuedOut_);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    sendQueued();
    // All the bytes count as written once they are queued, even if the socket took just some of
    // them; transmitQueued() tells what is left.
    return broken_ ? 0 : bytes.size();
}

void SocketCommDriver::flushTransmit() {
    if (!isOpen())
        return;
    // Bytes the kernel has already taken cannot be called back. With the queue empty, sendQueued()
    // merely switches the write watch off.
    queuedOut_.clear();
    sendQueued();
}

bool SocketCommDriver::hungUp() const noexcept {
    if (broken_)
        return true;
    // Only POLLRDHUP has to be asked for; poll reports the other three by itself. The zero timeout
    // makes this a look, not a wait.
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

void SocketCommDriver::close() noexcept {
    if (closeConnection())
        dropped();
}

// True means the connection was released here, and close() then calls dropped(). When an exchange
// is running, exchangeOnThread() does that later, so the protocol state outlives the work that
// uses it. The destructor calls this instead of close(), since the derived part and its dropped()
// no longer exist.
bool SocketCommDriver::closeConnection() noexcept {
    if (!open_)
        return false;
    if (exchanging_) {
        // The wait's thread has the socket: the exchange is given up and the port closes as
        // soon as it has returned.
        closeAfterExchange_ = true;
        abandonPortWait();
        return false;
    }
    release();
    return true;
}

void SocketCommDriver::drop() noexcept {
    release();
    dropped();
}

void SocketCommDriver::release() noexcept {
    // The watches let go of the descriptor before it is closed, as its number may be given to
    // another file afterwards.
    readable_->setDescriptor(-1);
    writable_->setDescriptor(-1);
    earlyData_.stop();
    watching_ = false;
    fd_.close();
    open_ = false;
    closeAfterExchange_ = false;
    early_.clear();
    earlyDropped_ = 0;
    queuedOut_.clear();
    broken_ = false;
}

void SocketCommDriver::activity() {
    if (onActivity_)
        onActivity_();
}

std::size_t SocketCommDriver::receivedWhileSettling(std::span<std::uint8_t> buffer) const {
    const ssize_t n =
        sys::retry([&] { return ::recv(fd_.get(), buffer.data(), buffer.size(), 0); });
    // Zero returned means nothing has come yet; the end of the stream, where recv itself gives 0,
    // throws through failClosed().
    if (n < 0 && errno == EAGAIN)
        return 0;
    if (n <= 0)
        failClosed();
    dialing::acknowledgeAtOnce(fd_.get());
    return static_cast<std::size_t>(n);
}

void SocketCommDriver::keepEarly(std::span<const std::uint8_t> data) {
    // The oldest bytes are kept, as a server's refusal tends to be what it sends first. With room
    // for 10 and 25 arriving, 10 are kept and 15 are added to earlyDropped_.
    const std::size_t room = kMaxEarlyBytes - std::min(kMaxEarlyBytes, early_.size());
    const std::size_t kept = std::min(room, data.size());
    const auto taken = data.first(kept);
    early_.insert(early_.end(), taken.begin(), taken.end());
    earlyDropped_ += data.size() - kept;
}

void SocketCommDriver::failClosed() const {
    const std::string said = refusalText(early_);
    if (!said.empty())
        throw EHardware(server_ + " says \"" + said + "\" and closed the connection");
    throw EDefault(server_ + " closed the connection while negotiating");
}

void SocketCommDriver::exchangeOnThread(const std::function<void(int stop)>& work) {
    // The local event loop still serves notifiers, so with these left on, read() could take the
    // answers the work is waiting for.
    readable_->setEnabled(false);
    writable_->setEnabled(false);
    bool completed = false;
    bool abandoned = false;
    exchanging_ = true;
    try {
        completed = waitOnThread([&](int stop) {
            try {
                work(stop);
            } catch (const dialing::Abandoned&) {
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
        // After drop() open_ is false, so a connection already released is not marked broken for
        // the next opening.
        broken_ = open_; // the port is gone for the next operation
        throw EDefault(server_ + ": the wait was given up as the program ends");
    }
}

void SocketCommDriver::resumeWatching() {
    if (!watching_)
        return;
    readable_->setEnabled(receiving_);
    writable_->setEnabled(!queuedOut_.empty());
    if (receiving_ && !early_.empty())
        earlyData_.start(0);
}

void SocketCommDriver::sendQueued() noexcept {
    while (!queuedOut_.empty() && !broken_) {
        const ssize_t n = sys::retry([&] {
            // MSG_NOSIGNAL turns a send on a closed connection into an error; without it SIGPIPE
            // would end the program by default.
            return ::send(fd_.get(), queuedOut_.data(), queuedOut_.size(),
                          MSG_DONTWAIT | MSG_NOSIGNAL);
        });
        if (n > 0) {
            // The socket may take just a part: of 1000 bytes it takes 600, the other 400 move to
            // the front, and EAGAIN leaves them for the write watch.
            queuedOut_.erase(queuedOut_.begin(), queuedOut_.begin() + n);
            continue;
        }
        if (n < 0 && errno != EAGAIN)
            broken_ = true;
        break;
    }
    // During an exchange this runs on the wait's thread, where Qt's notifiers must not be
    // switched; resumeWatching() sets them afterwards.
    if (watching_ && !portWaitUnderWay())
        writable_->setEnabled(!queuedOut_.empty() && !broken_);
}

} // namespace vemra

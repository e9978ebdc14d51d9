#include "exercise/reply_check.h"

namespace vemra {

std::optional<ClosedWindow> ReplyCheck::commandSent(Command command, SteadyTime now) {
    if (!enabled())
        return std::nullopt;
    // A window whose time has run out closed then, not at this send.
    std::optional<ClosedWindow> closed = expire(now);
    if (!closed && open_)
        closed = close(ClosedWindow::How::NextCommand);
    open_ = true;
    command_ = command;
    sentAt_ = now;
    // The LF is optional, but a byte in its place that is not one is a reply all the same, so
    // it can be matched like the rest.
    echo_.assign(specOf(command).text);
    echo_ += static_cast<char>(kCommandEnd);
    echo_ += '\n';
    echoMatched_ = 0;
    return closed;
}

std::optional<ClosedWindow> ReplyCheck::received(std::span<const std::uint8_t> bytes,
                                                 SteadyTime now) {
    if (const auto closed = expire(now))
        return closed;
    if (!open_)
        return std::nullopt;
    for (const std::uint8_t byte : bytes) {
        if (echoMatched_ < echo_.size() && byte == static_cast<std::uint8_t>(echo_[echoMatched_])) {
            ++echoMatched_;
            continue;
        }
        return close(ClosedWindow::How::Answered); // the outcome is known: no need to wait
    }
    return std::nullopt;
}

std::optional<ClosedWindow> ReplyCheck::expire(SteadyTime now) {
    if (!open_ || now < sentAt_ + timeout_)
        return std::nullopt;
    return close(ClosedWindow::How::TimedOut);
}

std::optional<SteadyTime> ReplyCheck::deadline() const noexcept {
    if (!open_)
        return std::nullopt;
    return sentAt_ + timeout_;
}

std::optional<Command> ReplyCheck::openCommand() const noexcept {
    if (!open_)
        return std::nullopt;
    return command_;
}

std::optional<ClosedWindow> ReplyCheck::close(ClosedWindow::How how) {
    open_ = false;
    return ClosedWindow{command_, how};
}

} // namespace vemra

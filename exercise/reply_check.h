#pragma once
// The reply check: did the device answer each command the cycle sent?
//
// How it works
// - A command whose block went out whole opens its reply window. The command counts as answered
//   when, before the window closes, the line carries at least one byte that is not part of the
//   device echoing the command. An echo is the command's own bytes and its CR, optionally
//   followed by an LF, at the very start of what arrives after the send; it is matched on the
//   byte stream, so an echo split across batches is still an echo. Any other byte is a reply,
//   also the late tail of an earlier answer: the check cannot tell the two apart.
// - The window closes at the first byte of a reply (the command is answered), when the reply
//   timeout has run out (on the monotonic clock, from the successful write) or at the next
//   successful send, whichever comes first. A window that closes without a reply makes the
//   command silent; one still open when the run ends is open.
// - Typed bytes open no window, and a failed send opens none (it is counted as failed).
// - A timeout of zero turns the check off: no window ever opens.
// Time is passed in, never read here, so the rule is a plain function of its inputs.

#include "exercise/command_table.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vemra {

using SteadyTime = std::chrono::steady_clock::time_point;

// A reply window that has closed.
struct ClosedWindow {
    enum class How { Answered, TimedOut, NextCommand };
    Command command = Command::Info;
    How how = How::Answered;

    bool silent() const noexcept { return how != How::Answered; }
};

class ReplyCheck {
public:
    explicit ReplyCheck(std::chrono::nanoseconds timeout) noexcept
        : timeout_(timeout) {}

    bool enabled() const noexcept { return timeout_.count() > 0; }
    std::chrono::nanoseconds timeout() const noexcept { return timeout_; }

    // `command` went out whole at `now`. Closes the window still open (returned) and opens the
    // new one.
    std::optional<ClosedWindow> commandSent(Command command, SteadyTime now);

    // Bytes that arrived at `now`. Closes the open window: as timed out when its timeout ran out
    // before them (they then answer nothing), as answered when one of them is a reply.
    std::optional<ClosedWindow> received(std::span<const std::uint8_t> bytes, SteadyTime now);

    // Closes the open window when its timeout has run out by `now`.
    std::optional<ClosedWindow> expire(SteadyTime now);

    // When the open window closes by itself; nothing while none is open.
    std::optional<SteadyTime> deadline() const noexcept;

    // The command whose window is open.
    std::optional<Command> openCommand() const noexcept;

private:
    std::optional<ClosedWindow> close(ClosedWindow::How how);

    std::chrono::nanoseconds timeout_;
    bool open_ = false;
    Command command_ = Command::Info;
    SteadyTime sentAt_{};
    std::string echo_;            // the command, CR and LF, as the device would echo them
    std::size_t echoMatched_ = 0; // bytes of the echo seen so far
};

} // namespace vemra

#pragma once
// The reply check: did the device answer each command the cycle sent, and what did it answer?
//
// How it works
// - A command whose block went out whole opens its reply window; its clock starts at the time
//   given (the block's write returned, plus the time its bytes take on the line).
// - Until the first reply byte the window waits: a byte that is part of the device echoing the
//   command is no reply: the command's own text in any letter case and any run of CR and LF
//   after it, once or again and again, at the very start of what arrives, matched on the stream
//   so an echo split across batches is still one. A byte off the echo starts the reply, the
//   command's letters before it included. The command is silent when no reply byte has come by
//   the reply timeout, or before the next command.
// - Once the first reply byte has come, the reply goes on until the prompt arrives (when one is
//   set), the next command goes out, or the line has been quiet for the reply timeout, whichever
//   comes first. Its bytes are gathered for judging, at most kMaxJudged (the rest is counted).
//   When it ends it is judged (reply_rules.h) and timed: first byte (from the clock's start to
//   the first reply byte's arrival) and, with a prompt, complete (to the prompt's last byte).
// - When the run ends, a window still waiting is open; a reply under way ends there (and is
//   judged on its bytes only, see reply_rules.h).
// - Typed bytes open no window, and a failed send opens none (it is counted as failed); keys
//   typed while a window is open are noted on its reply.
// - A timeout of zero turns the check off: no window ever opens.
// Time is passed in, never read here, so the rule is a plain function of its inputs.

#include "base/code_page.h"
#include "exercise/command_table.h"
#include "exercise/reply_rules.h"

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
    SteadyTime clockStart{};

    // An answered command's reply: how it ended, its judgement and times, its bytes as judged
    // (echo and prompt left out) and the count of those past kMaxJudged.
    ReplyEnd end = ReplyEnd::Prompt;
    Judgement judgement;
    std::chrono::nanoseconds firstByte{0};
    std::optional<std::chrono::nanoseconds> complete;
    std::string reply;
    std::uint64_t beyond = 0;
    bool typedInto = false;

    bool silent() const noexcept { return how != How::Answered; }
};

class ReplyCheck {
public:
    static constexpr std::size_t kMaxJudged = std::size_t{64} * 1024;

    explicit ReplyCheck(std::chrono::nanoseconds timeout, ReplyRules rules = {},
                        CodePage page = kDefaultCodePage);

    bool enabled() const noexcept { return timeout_.count() > 0; }
    std::chrono::nanoseconds timeout() const noexcept { return timeout_; }
    const ReplyRules& rules() const noexcept { return rules_; }

    // `command` went out whole; its clock starts at `clockStart`. Closes the window still open
    // (returned) and opens the new one.
    std::optional<ClosedWindow> commandSent(Command command, SteadyTime clockStart);

    // Bytes that arrived at `now`. Closes the open window when its time ran out before them
    // (they then answer nothing), or when they end its reply with the prompt.
    std::optional<ClosedWindow> received(std::span<const std::uint8_t> bytes, SteadyTime now);

    // Closes the open window when its time has run out by `now`: silent while waiting, the
    // reply ended by its quiet once it has begun.
    std::optional<ClosedWindow> expire(SteadyTime now);

    // The run ends: a reply under way ends with it (returned); a waiting window stays open.
    std::optional<ClosedWindow> runEnds(SteadyTime now);
    // A line error the device counted while the window is open (its reply is then garbled).
    void lineError(std::string_view why);
    // Keys typed while the window is open.
    void typed() noexcept;

    // When the open window closes by itself; nothing while none is open.
    std::optional<SteadyTime> deadline() const noexcept;
    // The command whose window is open.
    std::optional<Command> openCommand() const noexcept;
    // A window waits for its first reply byte.
    bool waiting() const noexcept { return state_ == State::Waiting; }

private:
    enum class State { Closed, Waiting, Replying };

    std::optional<ClosedWindow> silence(ClosedWindow::How how);
    std::optional<ClosedWindow> replyEnded(ReplyEnd end, SteadyTime at);
    void gather(std::span<const std::uint8_t> bytes);
    // How many of `bytes`, at the start, are the device's echo of the command.
    std::size_t echoIn(std::span<const std::uint8_t> bytes);

    std::chrono::nanoseconds timeout_;
    ReplyRules rules_;
    CodePage page_;
    State state_ = State::Closed;
    Command command_ = Command::Info;
    SteadyTime clockStart_{};
    SteadyTime lastByte_{};
    std::chrono::nanoseconds firstByte_{0};
    std::size_t echoMatched_ = 0; // letters of the command's echo seen so far
    bool echoLineEnded_ = false;  // the echo's CR or LF has come: another echo may follow
    std::string echoPending_;     // the letters of an echo not yet ended: a reply's, if it is not
    std::string reply_;           // the reply's bytes, up to kMaxJudged
    std::uint64_t beyond_ = 0;
    std::string tail_; // the last bytes of the reply, where a prompt may have begun
    std::string lineError_;
    bool typedInto_ = false;
};

} // namespace vemra

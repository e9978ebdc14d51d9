/*
 * Follows one command at a time through a three-state window (closed, waiting, replying) and hands
 * back a ClosedWindow whenever an event ends it. Calls that carry a time run expire() first, so a
 * window that has already run out closes before the new event counts. From there silence() or
 * replyEnded() builds the result, while commandSent() alone opens a window and resets the
 * per-window state. Calls need to come in time order, since each event is judged against the clock
 * start or last byte stored earlier.
 */
#include "exercise/reply_check.h"

#include <algorithm>

namespace vemra {

ReplyCheck::ReplyCheck(std::chrono::nanoseconds timeout, ReplyRules rules, CodePage page)
    : timeout_(timeout)
    , rules_(std::move(rules))
    , page_(page) {}

std::optional<ClosedWindow> ReplyCheck::commandSent(Command command, SteadyTime clockStart) {
    // With the check off the state never leaves Closed, which is what makes the other calls do
    // nothing.
    if (!enabled())
        return std::nullopt;
    // A window whose time has run out closed then, not at this send.
    std::optional<ClosedWindow> closed = expire(clockStart);
    if (!closed && state_ == State::Waiting)
        closed = silence(ClosedWindow::How::NextCommand);
    else if (!closed && state_ == State::Replying)
        closed = replyEnded(ReplyEnd::NextCommand, clockStart);
    // Overwrites what silence() and replyEnded() read (command, clock start, line error, typed
    // flag), so the old window has to be closed before this point.
    state_ = State::Waiting;
    command_ = command;
    clockStart_ = clockStart;
    echoMatched_ = 0;
    echoLineEnded_ = false;
    echoPending_.clear();
    reply_.clear();
    beyond_ = 0;
    tail_.clear();
    lineError_.clear();
    typedInto_ = false;
    return closed;
}

std::optional<ClosedWindow> ReplyCheck::received(std::span<const std::uint8_t> bytes,
                                                 SteadyTime now) {
    if (auto closed = expire(now))
        return closed;
    if (state_ == State::Waiting) {
        // A batch that is all echo leaves the window waiting on its original clock: an echo
        // neither counts as the first byte nor extends the timeout.
        const std::size_t echoed = echoIn(bytes);
        bytes = bytes.subspan(echoed);
        if (bytes.empty())
            return std::nullopt;
        state_ = State::Replying;
        // Never before the clock's start: the line time is an estimate.
        firstByte_ = std::max(now - clockStart_, std::chrono::nanoseconds(0));
        // What looked like the start of an echo was the reply's own start.
        if (!echoPending_.empty()) {
            // Gathered ahead of the rest of the batch to keep the order of arrival. echoIn() has
            // already taken these letters out of `bytes`, so they would otherwise be missing from
            // the reply.
            gather(std::span(reinterpret_cast<const std::uint8_t*>(echoPending_.data()),
                             echoPending_.size()));
            // The prompt may start within these letters too: with the prompt "OK>" and "NO"
            // pending, the tail becomes "NO", and a following "K>" completes the prompt.
            if (rules_.prompt)
                tail_.assign(echoPending_,
                             echoPending_.size() -
                                 std::min(echoPending_.size(), rules_.prompt->size() - 1));
            echoPending_.clear();
        }
    }
    if (state_ != State::Replying)
        return std::nullopt;
    lastByte_ = now;
    if (!rules_.prompt) {
        gather(bytes);
        return std::nullopt;
    }
    // The prompt may have begun in an earlier batch, in the tail kept from it: look where the
    // two meet first, then in the batch alone (no copy of the batch).
    const std::string& prompt = *rules_.prompt;
    const std::string_view batch(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Both sides are at most one byte shorter than the prompt, so a match here has to span the two
    // batches. With the prompt "OK>", tail "xO" and batch "K>", it is found at 1 in "xOK>", giving
    // start = 1 - 2 = -1: one byte was gathered already.
    std::string junction = tail_;
    junction.append(batch.substr(0, std::min(prompt.size() - 1, batch.size())));
    std::ptrdiff_t start = 0; // of the prompt, from the batch's first byte
    if (const std::size_t at = junction.find(prompt);
        at != std::string::npos && at < tail_.size()) {
        start = static_cast<std::ptrdiff_t>(at) - static_cast<std::ptrdiff_t>(tail_.size());
    } else if (const std::size_t found = batch.find(prompt); found != std::string_view::npos) {
        start = static_cast<std::ptrdiff_t>(found);
    } else {
        gather(bytes);
        const std::size_t keep = prompt.size() - 1;
        // A batch shorter than the tail needs older bytes as well; the junction then holds the old
        // tail and the whole batch, so its end is the new tail.
        if (batch.size() >= keep)
            tail_.assign(batch.substr(batch.size() - keep));
        else
            tail_.assign(junction, junction.size() - std::min(junction.size(), keep));
        return std::nullopt;
    }
    // The reply is what came before the prompt; bytes after it answer nothing.
    if (start >= 0) {
        gather(bytes.first(static_cast<std::size_t>(start)));
    } else {
        // Part of the prompt was gathered already: take it back.
        auto back = static_cast<std::uint64_t>(-start);
        // The bytes past the limit were the last to arrive, so they go first: with 2 to take back
        // and 1 beyond, the count drops to 0 and one byte leaves reply_.
        const std::uint64_t fromBeyond = std::min(back, beyond_);
        beyond_ -= fromBeyond;
        back -= fromBeyond;
        reply_.resize(reply_.size() - std::min<std::size_t>(back, reply_.size()));
    }
    return replyEnded(ReplyEnd::Prompt, now);
}

std::size_t ReplyCheck::echoIn(std::span<const std::uint8_t> bytes) {
    const std::string_view text = commandRow(command_).text;
    // Folds ASCII letters only, whatever the locale. The table's text is compared as it stands, so
    // it has to be in upper case to match.
    const auto upper = [](std::uint8_t byte) {
        return static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
    };
    std::size_t echoed = 0;
    for (; echoed < bytes.size(); ++echoed) {
        const std::uint8_t byte = bytes[echoed];
        const bool lineEnd = byte == kCommandEnd || byte == '\n';
        // Line ends count as echo only after the full command text; a CR or LF before that starts
        // the reply.
        if (echoMatched_ == text.size() && lineEnd) {
            echoLineEnded_ = true;
            echoPending_.clear();
            continue;
        }
        if (echoLineEnded_ && upper(byte) == text.front()) // the echo again
            echoMatched_ = 0;
        // Letters stay pending until a line end confirms the echo, so even the whole command text
        // followed by another byte becomes reply.
        if (echoMatched_ < text.size() && upper(byte) == text[echoMatched_]) {
            ++echoMatched_;
            echoLineEnded_ = false;
            echoPending_ += static_cast<char>(byte);
            continue;
        }
        break;
    }
    return echoed;
}

std::optional<ClosedWindow> ReplyCheck::expire(SteadyTime now) {
    // The limit itself counts as expired, matching deadline(): a caller that wakes exactly then
    // finds the window closed.
    if (state_ == State::Waiting && now >= clockStart_ + timeout_)
        return silence(ClosedWindow::How::TimedOut);
    if (state_ == State::Replying && now >= lastByte_ + timeout_)
        return replyEnded(ReplyEnd::Quiet, lastByte_ + timeout_);
    return std::nullopt;
}

std::optional<ClosedWindow> ReplyCheck::runEnds(SteadyTime now) {
    if (auto closed = expire(now))
        return closed;
    // A waiting window is left as it is, so openCommand() still names the unanswered command
    // afterwards.
    if (state_ == State::Replying)
        return replyEnded(ReplyEnd::RunEnd, now);
    return std::nullopt;
}

void ReplyCheck::lineError(std::string_view why) {
    // The first reason is kept, and one noted while still waiting carries over to the reply that
    // follows.
    if (state_ != State::Closed && lineError_.empty())
        lineError_ = why;
}

void ReplyCheck::typed() noexcept {
    if (state_ != State::Closed)
        typedInto_ = true;
}

std::optional<SteadyTime> ReplyCheck::deadline() const noexcept {
    switch (state_) {
    case State::Waiting:
        return clockStart_ + timeout_;
    case State::Replying:
        return lastByte_ + timeout_;
    case State::Closed:
        break;
    }
    return std::nullopt;
}

std::optional<Command> ReplyCheck::openCommand() const noexcept {
    if (state_ == State::Closed)
        return std::nullopt;
    return command_;
}

std::optional<ClosedWindow> ReplyCheck::silence(ClosedWindow::How how) {
    state_ = State::Closed;
    ClosedWindow closed;
    closed.command = command_;
    closed.how = how;
    closed.clockStart = clockStart_;
    return closed;
}

std::optional<ClosedWindow> ReplyCheck::replyEnded(ReplyEnd end, SteadyTime at) {
    state_ = State::Closed;
    ClosedWindow closed;
    closed.command = command_;
    closed.how = ClosedWindow::How::Answered;
    closed.clockStart = clockStart_;
    closed.end = end;
    closed.firstByte = firstByte_;
    // The clock's start is an estimate, so the difference can be negative; the bound keeps this
    // from being less than the first byte's time. Other endings leave it unset.
    if (end == ReplyEnd::Prompt)
        closed.complete = std::max(at - clockStart_, firstByte_);
    closed.judgement =
        judgeReply(rules_, command_,
                   std::span(reinterpret_cast<const std::uint8_t*>(reply_.data()), reply_.size()),
                   end, lineError_, page_);
    // Moved only after judgeReply() has read it; the clear() then gives the moved-from string a
    // definite, empty state.
    closed.reply = std::move(reply_);
    reply_.clear();
    closed.beyond = beyond_;
    closed.typedInto = typedInto_;
    return closed;
}

void ReplyCheck::gather(std::span<const std::uint8_t> bytes) {
    // Cannot wrap around, because reply_ grows only here and by no more than the room. With 65,530
    // bytes held and 10 arriving, 6 are kept and 4 counted.
    const std::size_t room = kMaxJudged - reply_.size();
    const std::size_t take = std::min(room, bytes.size());
    reply_.append(reinterpret_cast<const char*>(bytes.data()), take);
    beyond_ += bytes.size() - take;
}

} // namespace vemra

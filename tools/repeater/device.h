#pragma once
// The simulated repeater on one serial line, with no I/O of its own: received bytes go in through
// receive(), and what the device sends back comes out as an echo (to send at once) and one reply
// per completed line (to send after the configured delay).
//
// How lines are read:
//   - A line ends at CR or at LF. An LF straight after a CR belongs to that CR and is dropped, so
//     CR (what Vemra sends), CR LF and a lone LF each end exactly one line.
//   - BS and DEL erase the last character of the line, as a terminal user expects.
//   - A line holds at most kMaxLine characters. The rest of a longer line is dropped up to its
//     end, where the device answers "?LINE TOO LONG ..." instead of running the command.
//   - Every other byte, 0 to 255, is part of the line.
//   - Blanks (space, tab) around the text are ignored and commands are matched regardless of
//     case. An empty line gets only a new prompt and is not a command.
// Every reply starts with CR LF (so it begins on a line of its own, echo or not), ends each line
// with CR LF and ends with the prompt "> ".
//
// Misbehaving on purpose (Behaviour), for testing what Vemra does with a device that fails:
//   - muteEvery N: every Nth command (counted per device) gets no reply and no prompt at all;
//     the echo goes on as usual.
//   - silentFrom: from that moment on nothing at all is sent, neither echo nor reply.
//   - replySize: the reply to every command is padded with filler lines before its prompt to
//     that many bytes (one more when only one was missing, as a line needs its CR LF).
//   - wrongEvery, garbleEvery, noPromptEvery N: every Nth reply to a command (counted per device:
//     a muted or silent command has no reply, an empty line's prompt is no reply to a command)
//     is another command's reply, carries the bytes kGarble in its first line, or lacks its
//     prompt. They count the same replies, so one reply may get several; the padding comes
//     first.
//   - jitter: every reply waits a further 0..jitter, drawn by jitterOf() in turn, from `seed`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::repeater {

inline constexpr std::size_t kMaxLine = 255;
inline constexpr std::string_view kPrompt = "> ";
// What a garbled reply carries after the first character of its first line: bytes that no reply
// in text holds.
inline constexpr std::string_view kGarble = "\x01\x7F";

using Clock = std::chrono::steady_clock;

struct Behaviour {
    bool echo = false;
    unsigned muteEvery = 0; // 0: never
    Clock::time_point silentFrom = Clock::time_point::max();
    std::size_t replySize = 0; // 0: replies as they are
    unsigned wrongEvery = 0;   // 0: never
    unsigned garbleEvery = 0;
    unsigned noPromptEvery = 0;
    std::chrono::milliseconds jitter{0}; // the most a reply waits beyond the delay
    std::uint64_t seed = 1;
};

// The `n`th (from 0) extra wait of the replies of `port`, from 0 to `most`: the same for the same
// seed, port and n, on every run and every machine.
std::chrono::milliseconds jitterOf(std::uint64_t seed, std::string_view port, std::uint64_t n,
                                   std::chrono::milliseconds most);

enum class Answer {
    Replied,
    Muted,  // by muteEvery
    Silent, // after silentFrom
};

// One completed line and the device's answer to it.
struct Completed {
    std::string text;     // the line as received (at most kMaxLine bytes), blanks and case kept
    bool cut = false;     // the line was longer than kMaxLine and has been cut
    bool command = false; // false for an empty line, which is answered but not logged
    Answer answer = Answer::Replied;
    bool wrong = false; // misbehaviours of a Replied command, by the Behaviour's counts
    bool garbled = false;
    bool noPrompt = false;
    std::optional<std::chrono::milliseconds> jitter; // with Behaviour::jitter: the further wait
    std::string reply; // the bytes to send back, prompt included; empty unless Replied
};

struct Received {
    std::string echo; // bytes to send back at once; always empty without echo
    std::vector<Completed> lines;
};

class Repeater {
public:
    Repeater(std::string portName, Clock::time_point poweredUp, Behaviour behaviour);

    Received receive(std::string_view bytes, Clock::time_point now);

    // The line has been broken (a hang-up): a line half received is gone.
    void lineLost();

    bool silent(Clock::time_point now) const { return now >= behaviour_.silentFrom; }

private:
    // The reply to a command, or with `wrong` that of another one.
    std::string answer(std::string_view text, bool cut, Clock::time_point now, bool wrong);
    // What the device does with the reply to a command that is not muted.
    void misbehave(Completed& done);
    std::string padded(std::string reply) const;
    std::string info(Clock::time_point now) const;
    std::string errors() const;
    static std::string sets();
    static std::string help();

    std::string portName_;
    Clock::time_point poweredUp_;
    Behaviour behaviour_;

    std::string line_;
    bool overflow_ = false; // the current line passed kMaxLine; dropping up to its end
    bool afterCr_ = false;  // the last byte was a CR, so an LF now is its pair

    unsigned commands_ = 0;
    unsigned replies_ = 0;    // to commands
    std::uint64_t waits_ = 0; // jitter drawn so far
    unsigned unknown_ = 0;
    unsigned tooLong_ = 0;
};

// `text` made safe for a log line or a terminal: bytes 0x20..0x7E except the backslash stay as
// they are, a backslash becomes "\\" and every other byte "\xHH" (two upper-case hex digits).
std::string escaped(std::string_view text);

// How a completed line appears in the log: escaped() as above, blanks at either edge written
// "\x20" so they stay visible, "\..." appended when the line was cut, and " \muted" or
// " \silent" when it got no answer, or its misbehaviours: " \wrong", " \garbled", " \no-prompt"
// and " \jitter=Nms". (A literal backslash is always doubled, so none of these can come from the
// text itself.)
std::string logText(const Completed& line);

} // namespace vemra::repeater

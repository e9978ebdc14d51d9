#pragma once
// Reply times as vemra-soak measures them, for bench_reply_timing and bench_network_port: a
// responder on a pty's master side answers every command exactly D ms after its CR has reached
// it, while the port component on whatever target leads to that pty, watched by the session
// with a prompt set and at 115 200 baud as vemra-soak has it, sends the commands one after
// another and times the replies.

#include <chrono>
#include <cstdint>

namespace vemra {
class TApdComPort;
}

namespace vemra::bench {

// What the session counted and measured, in milliseconds.
struct ReplyFigures {
    std::uint64_t answered = 0;
    std::uint64_t silent = 0;
    double firstByteP50 = 0;
    double firstByteP99 = 0;
    double firstByteMax = 0;
    double completeP50 = 0;
    double completeP99 = 0;
};

// Sends `commands` HELP commands through `port` (closed; the first one opens it), each once the
// one before has been answered or found silent, while the device on `master` answers each
// `delay` after its CR. The port is given 115 200 baud; it is left open, and unobserved.
ReplyFigures measureReplies(TApdComPort& port, int master, std::chrono::milliseconds delay,
                            int commands);

} // namespace vemra::bench

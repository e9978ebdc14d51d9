#pragma once
// The simulator's command line, parsed into a value. Parsing is pure: it neither prints nor
// exits, so main decides what a usage error does.

#include "tools/repeater/com_port_server.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vemra::repeater {

inline constexpr std::size_t kMaxPorts = 1024;
inline constexpr std::size_t kMaxReplySize = std::size_t{256} * 1024;
inline constexpr unsigned kMaxThreads = 64;

enum class ListenKind { Rfc2217, Tcp };

// One --listen: a port of 127.0.0.1 (0: any free one) serving a repeater of its own.
struct Listen {
    ListenKind kind;
    std::uint16_t port;
    bool operator==(const Listen&) const = default;
};

struct Options {
    std::vector<std::string> ports; // "COMn" names, in the order given, no repeats; none when
                                    // only --listen was given
    std::vector<Listen> listens;    // in the order given
    std::optional<std::filesystem::path> dir; // empty: the directory of the executable
    bool echo = false;
    std::chrono::milliseconds delay{0};
    unsigned threads = 1; // the loops the lines are dealt out to, each on a thread of its own

    // Misbehaving on purpose.
    unsigned muteEvery = 0;                               // 0: never
    std::optional<std::chrono::milliseconds> silentAfter; // since start
    std::optional<std::chrono::milliseconds> hangupAfter; // since start, or since coming back
    bool hangupRepeats = false;                           // --hangup-every rather than -after
    std::chrono::milliseconds returnAfter{1000};          // since the hang-up
    std::size_t replySize = 0;                            // 0: replies as they are
    unsigned garbleEvery = 0;                             // 0: never; and so on
    unsigned wrongEvery = 0;
    unsigned noPromptEvery = 0;
    std::chrono::milliseconds jitter{0}; // the most added to each reply's delay
    std::uint64_t seed = 1;              // of the jitter

    // Faults of the listeners.
    ComPortFaults faults;                               // of the rfc2217 ones
    std::optional<std::chrono::milliseconds> dropAfter; // since a client was accepted
};

struct ShowHelp {};
struct ShowVersion {};
// What is wrong, starting in lower case, then "; " and what to type instead: the one line after
// "vemra-repeater: " on standard error.
struct UsageError {
    std::string message;
};

using ParseResult = std::variant<Options, ShowHelp, ShowVersion, UsageError>;

// `program` is the name a message tells the user to type.
ParseResult parseOptions(const std::vector<std::string_view>& args, std::string_view program);

// True for "COM" followed by a decimal number 0..65535 without leading zeros: the names Vemra
// forms from its port number.
bool isPortName(std::string_view name);

// A whole number with a unit, "500ms", "10s", "2m" or "1h", up to 30 days.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

std::string usage(std::string_view program);

} // namespace vemra::repeater

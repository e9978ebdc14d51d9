#pragma once
// The simulator's command line, parsed into a value. Parsing is pure: it neither prints nor
// exits, so main decides what a usage error does.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vemra::repeater {

struct Options {
    std::vector<std::string> ports;           // "COMn" names, in the order given, no repeats
    std::optional<std::filesystem::path> dir; // empty: the directory of the executable
    bool echo = false;
    std::chrono::milliseconds delay{0};
};

struct ShowHelp {};
struct UsageError {
    std::string message;
};

using ParseResult = std::variant<Options, ShowHelp, UsageError>;

ParseResult parseOptions(const std::vector<std::string_view>& args);

// True for "COM" followed by a decimal number 0..65535 without leading zeros: the names Vemra
// forms from its port number.
bool isPortName(std::string_view name);

std::string usage(std::string_view program);

} // namespace vemra::repeater

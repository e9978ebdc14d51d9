#pragma once
// vemra-soak's command line, read before the application object exists, so that --help,
// --version and a bad option open nothing. Besides the options both programs share
// (entry/run_options.h):
//   --port COMn|DEVICE      the port (soak_port.h); required
//   --speed N               bits per second (default 9600)
//   --send NAME=PAUSE       a command to send (its name in any letter case) and its pause in
//                           seconds, as the window's pause box holds it (the integer text
//                           rule); repeatable. Without any, the commands ticked when the window
//                           starts, with their start pauses (HELP=4).
//   --duration TIME         8h, 90m, 300s, ... (default: until a signal)
//   --max-silent N          end the run after N silent commands in a row
//   --name LABEL            the run's name (1 to 64 of A-Z a-z 0-9 . _ -): the port's name in
//                           the log, the JUnit suite's and the metrics' bay label
//   --junit FILE            a JUnit XML report, kept true while the run goes (soak_junit.h)
//   --metrics FILE          Prometheus metrics for node_exporter's textfile collector
//                           (soak_metrics.h); needs --name
//   --wait-port TIME        a port that cannot be opened at the start is waited for that long
//   --options-file FILE     more options, from a file (options_file.h)
//   --default-log FILE      the log when no --log is given (the systemd unit's, so that a --log
//                           in a bay's options file replaces it)
//   --help, --version
// Without --log or --default-log the log goes to standard output. Soak's own options are checked
// before the shared ones, which open the log and capture files; the report files are only checked
// here (their folder may be written), and made by the run.

#include "exercise/command_cycle.h"
#include "exercise/run_options.h"
#include "soak/soak_port.h"

#include <QStringList>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vemra::soak {

inline constexpr std::int32_t kDefaultSpeed = 9600;

struct Options {
    CommonOptions common;
    PortChoice port;
    std::int32_t speed = kDefaultSpeed;
    // The pause text of each command to send; nothing: not sent.
    PerCommand<std::optional<std::string>> pauses;
    std::optional<std::chrono::nanoseconds> duration;
    std::optional<std::uint64_t> maxSilent;
    std::optional<std::string> name;
    std::optional<std::string> junit; // absolute paths
    std::optional<std::string> metrics;
    std::optional<std::chrono::nanoseconds> waitPort;
    std::string given; // the options as given, for the log's first line
};

inline constexpr std::size_t kLongestName = 64;
// Whether `name` may name a run: 1 to kLongestName characters of A-Z a-z 0-9 . _ -.
bool validName(std::string_view name) noexcept;

std::variant<Options, EarlyExit> parseOptions(const QStringList& arguments,
                                              const std::string& version);

} // namespace vemra::soak

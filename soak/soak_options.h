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
//   --junit FILE            a JUnit XML file, kept true while the run goes (soak_junit.h)
//   --metrics FILE          Prometheus metrics for node_exporter's textfile collector
//                           (soak_metrics.h); needs --name
//                           (these two, --log, --default-log and --capture are the outputs'
//                           rows, run_output.h)
//   --wait-port TIME        a port that cannot be opened at the start is waited for that long
//   --options-file FILE     more options, from a file (options_file.h)
//   --default-log FILE      the log when no --log is given (the systemd unit's, so that a --log
//                           in a bay's options file replaces it)
//   --help, --version
// Without --log or --default-log the log goes to standard output. Soak's own options are checked
// before the shared ones, which open the log and capture files; the run files are only checked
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
#include <vector>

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
    // The files of the outputs the run replaces whole (--junit, --metrics, ...), by option,
    // absolute.
    struct OutputFile {
        std::string option;
        std::string path;
    };
    std::vector<OutputFile> files;
    std::optional<std::chrono::nanoseconds> waitPort;
    std::string given; // the options as given, for the log's first line

    // The file given to --`option`, or nothing.
    const std::string* fileFor(std::string_view option) const;
};

inline constexpr std::size_t kLongestName = 64;
// Whether `name` may name a run: 1 to kLongestName characters of A-Z a-z 0-9 . _ -.
bool validName(std::string_view name) noexcept;

std::variant<Options, EarlyExit> parseOptions(const QStringList& arguments,
                                              const std::string& version);

// A run file's path (the value of --`option`) made absolute into `path`, or the message for why
// the run could not write it. Nothing is made: the folder must be there and ours to write in, so
// that the run can replace the file as it goes. `example` is a file for the advice.
std::optional<std::string> checkRunFile(std::string_view option, const std::string& value,
                                        std::string_view example, std::string& path);

} // namespace vemra::soak

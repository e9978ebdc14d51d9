#include "tools/repeater/options.h"

#include <algorithm>
#include <charconv>

namespace vemra::repeater {

namespace {

constexpr long kMaxDelayMs = 60'000;

template <class Int> std::optional<Int> decimal(std::string_view text) {
    Int value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Splits "--name=value" into its parts; "--name" alone gives no value.
std::pair<std::string_view, std::optional<std::string_view>> splitOption(std::string_view arg) {
    const auto eq = arg.find('=');
    if (arg.starts_with("--") && eq != std::string_view::npos)
        return {arg.substr(0, eq), arg.substr(eq + 1)};
    return {arg, std::nullopt};
}

} // namespace

bool isPortName(std::string_view name) {
    if (!name.starts_with("COM"))
        return false;
    const std::string_view digits = name.substr(3);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
        return false;
    return decimal<unsigned short>(digits).has_value();
}

ParseResult parseOptions(const std::vector<std::string_view>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto [name, inlineValue] = splitOption(args[i]);
        auto value = [&]() -> std::optional<std::string_view> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };

        if (name == "--help" || name == "-h") {
            return ShowHelp{};
        } else if (name == "--echo" && !inlineValue) {
            options.echo = true;
        } else if (name == "--port") {
            const auto list = value();
            if (!list)
                return UsageError{"--port needs a port name, e.g. --port COM2"};
            std::string_view rest = *list;
            while (true) {
                const auto comma = rest.find(',');
                const std::string_view port = rest.substr(0, comma);
                if (!isPortName(port))
                    return UsageError{"not a port name: '" + std::string(port) +
                                      "' (expected COM1, COM2, ...)"};
                if (std::ranges::find(options.ports, port) != options.ports.end())
                    return UsageError{"port given twice: " + std::string(port)};
                options.ports.emplace_back(port);
                if (comma == std::string_view::npos)
                    break;
                rest = rest.substr(comma + 1);
            }
        } else if (name == "--dir") {
            const auto dir = value();
            if (!dir || dir->empty())
                return UsageError{"--dir needs a directory"};
            options.dir = std::filesystem::path(*dir);
        } else if (name == "--delay") {
            const auto text = value();
            const auto ms = text ? decimal<long>(*text) : std::nullopt;
            if (!ms || *ms < 0 || *ms > kMaxDelayMs)
                return UsageError{"--delay needs a number of milliseconds from 0 to " +
                                  std::to_string(kMaxDelayMs)};
            options.delay = std::chrono::milliseconds(*ms);
        } else {
            return UsageError{"unknown option: " + std::string(args[i])};
        }
    }
    if (options.ports.empty())
        options.ports = {"COM1", "COM2"};
    return options;
}

std::string usage(std::string_view program) {
    std::string text;
    text += "Usage: ";
    text += program;
    text += R"( [--port COMn[,COMm...]]... [--dir DIR] [--echo] [--delay MS]

A simulated radio repeater for trying Vemra without the real device. For each port it
makes a pseudo-terminal and links it as DIR/COMn, where Vemra finds its ports, then answers
the commands INFO, ERRORS, SETS and HELP like the repeater does.

Options:
  --port COMn[,COMm...]  ports to simulate (repeatable; default COM1 and COM2)
  --dir DIR              where to put the COMn links (default: the directory of this
                         program, which is where Vemra is built)
  --echo                 send every received character back, as many devices do
  --delay MS             wait MS milliseconds (0..60000) before each reply (default 0)
  -h, --help             show this text

A command is a line ended by CR (CR LF and LF work too); case does not matter. Lines
longer than 255 characters are answered with "?LINE TOO LONG", anything unknown with
"?UNKNOWN COMMAND: <text>". Every reply ends with the prompt "> ".

Standard output, one line each, flushed at once:
  <DIR>/COMn -> /dev/pts/N       once per port at start
  ready                          once, when every port answers
  HH:MM:SS.mmm COMn TEXT         each received command line, empty ones excepted
                                 (local time; TEXT as received, escaped: "\\" for a
                                 backslash, "\xHH" for bytes outside 0x20..0x7E and for
                                 blanks at either end, "\..." appended when cut at 255)

An existing DIR/COMn is never replaced, except a dangling link into /dev/pts/ left by a
simulator that was killed. SIGINT, SIGTERM or SIGHUP remove the links and end the program
with exit code 0. Exit code 1: a port could not be set up; 2: wrong command line.
)";
    return text;
}

} // namespace vemra::repeater

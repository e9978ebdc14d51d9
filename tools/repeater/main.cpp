// vemra-repeater: a simulated radio repeater on pseudo-terminals linked as COMn, and on network
// ports of 127.0.0.1, so Vemra can be tried, shown and tested without the real device. The
// ports and the loop are in simulator.h, the listeners in listeners.h; here are the command
// line, the signals, the open-files limit and the exit codes.

#include "tools/repeater/log_output.h"
#include "tools/repeater/options.h"
#include "tools/repeater/pty_port.h"
#include "tools/repeater/simulator.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace vemra::repeater {

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void installSignals() {
    if (::pipe(signalPipe) != 0)
        throw SetupError(std::string("pipe: ") + std::strerror(errno));
    for (int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    // A reader of our stdout that goes away must not kill us before the links are removed.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

// The descriptors the simulator holds besides its lines: standard input, output and error, the
// signal pipe, an eventfd, the first loop's epoll set and inotify instance, and a few for a
// moment (/proc/locks, a client turned away).
constexpr rlim_t kBaseDescriptors = 16;

// The open files `options` need: each pty port holds its master and its slave, and a pidfd
// while a holder has it exclusive; each listener its socket and its client's; each loop but the
// first its epoll set and inotify instance.
rlim_t descriptorsNeeded(const Options& options) {
    return kBaseDescriptors + 3 * static_cast<rlim_t>(options.ports.size()) +
           2 * static_cast<rlim_t>(options.listens.size()) + 2 * (options.threads - rlim_t{1});
}

// "3 ports", "1 listener", "1000 ports and 1000 listeners".
std::string linesNamed(const Options& options) {
    auto count = [](std::size_t n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    if (options.listens.empty())
        return count(options.ports.size(), "port");
    if (options.ports.empty())
        return count(options.listens.size(), "listener");
    return count(options.ports.size(), "port") + " and " +
           count(options.listens.size(), "listener");
}

// Many lines need more than the usual soft limit of 1024 open files, which the hard limit
// normally allows: the soft one is raised as far as they need. When the hard one is too low,
// what is wrong and what to do instead.
std::optional<std::string> allowDescriptors(const Options& options) {
    const rlim_t wanted = descriptorsNeeded(options);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return std::nullopt;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return "the " + linesNamed(options) +
               (options.ports.size() + options.listens.size() == 1 ? " needs " : " need ") +
               std::to_string(wanted) + " open files, and the hard limit is " +
               std::to_string(limit.rlim_max) +
               "; raise it (LimitNOFILE=" + std::to_string(wanted) + " in a unit, ulimit -Hn " +
               std::to_string(wanted) + " as root), or serve fewer";
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return "cannot raise the open-files limit to the " + std::to_string(wanted) + " that the " +
               linesNamed(options) + " need (" + std::strerror(errno) + "); serve fewer";
    return std::nullopt;
}

std::filesystem::path executableDir(const char* argv0) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        self = std::filesystem::absolute(argv0, error);
    return self.parent_path();
}

// The folder for the links, made first when --dir names one that does not exist yet (as
// mkdir -p does), so a fresh machine needs no set-up; or what is wrong with it.
std::variant<std::filesystem::path, UsageError> linkFolder(const Options& options,
                                                           const char* argv0) {
    namespace fs = std::filesystem;
    const fs::path wanted = options.dir.value_or(executableDir(argv0));
    std::error_code error;
    if (!fs::exists(fs::symlink_status(wanted, error)) && !fs::create_directories(wanted, error) &&
        error)
        return UsageError{"cannot make the folder '" + wanted.string() + "' (" + error.message() +
                          "); type a folder you may write, such as --dir ~/shelf"};
    fs::path dir = fs::canonical(wanted, error);
    if (error || !fs::is_directory(dir, error))
        return UsageError{"--dir '" + wanted.string() +
                          "' is not a folder; type a folder for the COMn links, such as "
                          "--dir ~/shelf"};
    return dir;
}

int run(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    // Named as the user typed it, without its folder, as the other programs name themselves.
    const std::string program = argc > 0 && *argv[0]
                                    ? std::filesystem::path(argv[0]).filename().string()
                                    : "vemra-repeater";
    auto refuse = [&](const UsageError& error) {
        std::cerr << program << ": " << error.message << "\n";
        return 2;
    };
    const ParseResult parsed = parseOptions(args, program);
    if (std::holds_alternative<ShowHelp>(parsed)) {
        std::cout << usage(program);
        return 0;
    }
    if (std::holds_alternative<ShowVersion>(parsed)) {
        std::cout << program << " " << VEMRA_VERSION << "\n";
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed))
        return refuse(*error);
    const auto& options = std::get<Options>(parsed);
    if (const auto tooFew = allowDescriptors(options)) { // before anything is made
        std::cerr << program << ": " << *tooFew << "\n";
        return 1;
    }
    std::filesystem::path dir; // none is needed when there are only listeners
    if (!options.ports.empty()) {
        auto folder = linkFolder(options, argc > 0 ? argv[0] : "");
        if (const auto* error = std::get_if<UsageError>(&folder))
            return refuse(*error);
        dir = std::get<std::filesystem::path>(std::move(folder));
    }
    try {
        installSignals();
        LogOutput log(STDOUT_FILENO);
        Simulator simulator(options, dir, log);
        simulator.announce();
        simulator.run(signalPipe[0]);
        return 0; // the destructors have removed the links
    } catch (const SetupError& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return 1;
    }
}

} // namespace

} // namespace vemra::repeater

// What escapes is a fault of the program: terminate's message and the abort keep its trace.
int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape)
    return vemra::repeater::run(argc, argv);
}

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

// Each port holds two descriptors (master and slave), as each listener does (its socket and its
// client's); many ports need more than the usual soft limit of 1024, which the hard limit
// normally allows.
void allowDescriptors(std::size_t lines) {
    const rlim_t wanted = 2 * static_cast<rlim_t>(lines) + 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit); // if refused, the pty that does not fit says so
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
    std::filesystem::path dir; // none is needed when there are only listeners
    if (!options.ports.empty()) {
        auto folder = linkFolder(options, argc > 0 ? argv[0] : "");
        if (const auto* error = std::get_if<UsageError>(&folder))
            return refuse(*error);
        dir = std::get<std::filesystem::path>(std::move(folder));
    }
    try {
        installSignals();
        allowDescriptors(options.ports.size() + options.listens.size());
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

int main(int argc, char** argv) {
    return vemra::repeater::run(argc, argv);
}

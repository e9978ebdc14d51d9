// vemra-repeater: a simulated radio repeater on pseudo-terminals linked as COMn, so Vemra can
// be tried, shown and tested without the real device.
//
// How this works: one PtyPort per port gives a non-blocking master descriptor; one Repeater per
// port turns received bytes into echo, log lines and replies. A single poll loop waits on the
// masters and on a self-pipe that the signal handler writes to. Output to a master is queued and
// written when the master takes it, so a peer that stops reading never blocks the loop; the
// queue is capped. Replies held back by --delay wait in a per-port list with their due time, and
// the poll timeout is the nearest due time, so an idle simulator sleeps in poll.

#include "base/posix_fd.h"
#include "tools/repeater/device.h"
#include "tools/repeater/log_output.h"
#include "tools/repeater/options.h"
#include "tools/repeater/pty_port.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <limits>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vemra::repeater {

namespace {

constexpr std::size_t kOutputCap = 1 << 20; // per port; beyond it replies are dropped
constexpr std::size_t kReadChunk = 4096;
constexpr int kReadsPerWake = 16;                      // then the other ports get a turn
constexpr std::chrono::milliseconds kHangupRetry{200}; // only if a master ever hangs up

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

std::string timeOfDay(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms.count() % 1000));
    return text.data();
}

std::filesystem::path executableDir(const char* argv0) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        self = std::filesystem::absolute(argv0, error);
    return self.parent_path();
}

struct Pending {
    Clock::time_point due;
    std::string bytes;
};

struct Port {
    Port(PtyPort p, Repeater d)
        : pty(std::move(p))
        , device(std::move(d)) {}

    PtyPort pty;
    Repeater device;
    std::string out;           // bytes waiting for the master to take them
    std::size_t outDone = 0;   // how much of `out` has been written
    std::deque<Pending> later; // replies held back by --delay, in due order
    std::size_t laterBytes = 0;
    Clock::time_point hungUntil{};
    bool toldDropping = false;

    std::size_t queued() const { return out.size() - outDone; }

    // False when the bytes would take this port past kOutputCap; they are then dropped.
    bool fits(std::size_t bytes) {
        if (queued() + laterBytes + bytes <= kOutputCap)
            return true;
        if (!toldDropping) // once only: stderr may be a pipe that nobody reads either
            std::cerr << pty.name() << ": nobody is reading; replies that do not fit are dropped\n";
        toldDropping = true;
        return false;
    }

    void enqueue(std::string_view bytes) {
        if (fits(bytes.size()))
            out.append(bytes);
    }

    void enqueueLater(Clock::time_point due, std::string bytes) {
        if (!fits(bytes.size()))
            return;
        laterBytes += bytes.size();
        later.push_back({due, std::move(bytes)});
    }

    void releaseDue(Clock::time_point now) {
        bool any = false;
        while (!later.empty() && later.front().due <= now) {
            laterBytes -= later.front().bytes.size();
            out.append(later.front().bytes); // counted against the cap already
            later.pop_front();
            any = true;
        }
        if (any)
            flush();
    }

    // Writes what the master takes now; never waits.
    void flush() {
        while (queued() > 0) {
            const ssize_t n =
                sys::retry([&] { return ::write(pty.master(), out.data() + outDone, queued()); });
            if (n <= 0)
                break; // EAGAIN: the peer's input queue is full; poll says when to go on
            outDone += static_cast<std::size_t>(n);
        }
        if (outDone == out.size()) {
            out.clear();
            outDone = 0;
        } else if (outDone > out.size() / 2) {
            out.erase(0, outDone);
            outDone = 0;
        }
    }
};

class Simulator {
public:
    Simulator(const Options& options, const std::filesystem::path& dir, LogOutput& log)
        : delay_(options.delay)
        , log_(log) {
        const auto start = Clock::now();
        // Check every name first, so a refusal leaves no link of ours behind, even briefly.
        for (const auto& name : options.ports) {
            if (classifyExisting(dir / name) == Existing::Other)
                throw SetupError((dir / name).string() +
                                 " already exists and is not a leftover of this simulator; "
                                 "not replacing it (remove it or choose another --dir)");
        }
        ports_.reserve(options.ports.size());
        for (const auto& name : options.ports) {
            PtyPort pty(name, dir);
            if (pty.replacedStale())
                std::cerr << "replaced the stale link " << pty.link().string() << "\n";
            ports_.emplace_back(std::move(pty), Repeater(name, start, options.echo));
        }
    }

    void announce() {
        for (const Port& port : ports_)
            log_.line(port.pty.link().string() + " -> " + port.pty.slavePath());
        log_.line("ready");
    }

    void run() {
        // [0] the signal pipe, [1] standard output while log lines wait, then one per port.
        std::vector<pollfd> fds(ports_.size() + 2);
        while (true) {
            const auto now = Clock::now();
            fds[0] = {signalPipe[0], POLLIN, 0};
            fds[1] = {log_.pending() ? log_.fd() : -1, POLLOUT, 0};
            for (std::size_t i = 0; i < ports_.size(); ++i) {
                Port& port = ports_[i];
                const bool hung = now < port.hungUntil;
                const short events = POLLIN | (port.queued() > 0 ? POLLOUT : 0);
                fds[i + 2] = {hung ? -1 : port.pty.master(), events, 0};
            }
            const int ready =
                sys::retry([&] { return ::poll(fds.data(), fds.size(), timeoutMs(now)); });
            if (ready < 0)
                throw SetupError(std::string("poll: ") + std::strerror(errno));
            if (fds[0].revents != 0)
                return; // a stop signal
            if (fds[1].revents != 0)
                log_.flush(); // also on POLLERR: the write then finds the reader gone
            for (std::size_t i = 0; i < ports_.size(); ++i)
                serve(ports_[i], fds[i + 2].revents);
            for (Port& port : ports_)
                port.releaseDue(Clock::now());
        }
    }

private:
    int timeoutMs(Clock::time_point now) const {
        auto nearest = Clock::time_point::max();
        for (const Port& port : ports_) {
            if (!port.later.empty())
                nearest = std::min(nearest, port.later.front().due);
            if (now < port.hungUntil)
                nearest = std::min(nearest, port.hungUntil);
        }
        if (nearest == Clock::time_point::max())
            return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count();
        return static_cast<int>(std::clamp<long long>(wait, 0, std::numeric_limits<int>::max()));
    }

    void serve(Port& port, short revents) {
        if (revents & POLLIN)
            receive(port);
        if (revents & POLLOUT)
            port.flush();
        // With our own slave descriptor open this does not happen; should it, the master would
        // report POLLHUP on every poll, so leave it out of the poll set for a while.
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN))
            port.hungUntil = Clock::now() + kHangupRetry;
    }

    void receive(Port& port) {
        std::array<char, kReadChunk> buffer{};
        for (int turn = 0; turn < kReadsPerWake; ++turn) {
            const ssize_t n =
                sys::retry([&] { return ::read(port.pty.master(), buffer.data(), buffer.size()); });
            if (n <= 0) {
                if (n == 0 || errno == EIO)
                    port.hungUntil = Clock::now() + kHangupRetry;
                break;
            }
            const auto now = Clock::now();
            Received got = port.device.receive(
                std::string_view(buffer.data(), static_cast<std::size_t>(n)), now);
            port.enqueue(got.echo);
            for (Completed& line : got.lines) {
                if (line.command)
                    log(port, line);
                if (delay_.count() == 0)
                    port.enqueue(line.reply);
                else
                    port.enqueueLater(now + delay_, std::move(line.reply));
            }
            port.flush();
        }
    }

    void log(const Port& port, const Completed& line) {
        log_.line(timeOfDay(std::chrono::system_clock::now()) + " " + port.pty.name() + " " +
                  logText(line));
    }

    std::chrono::milliseconds delay_;
    LogOutput& log_;
    std::vector<Port> ports_;
};

int run(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const std::string_view program = argc > 0 ? argv[0] : "vemra-repeater";
    const ParseResult parsed = parseOptions(args);
    if (std::holds_alternative<ShowHelp>(parsed)) {
        std::cout << usage(program);
        return 0;
    }
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << program << ": " << error->message << "\n"
                  << "Try '" << program << " --help'.\n";
        return 2;
    }
    const auto& options = std::get<Options>(parsed);
    try {
        std::error_code error;
        const auto wanted = options.dir.value_or(executableDir(program.data()));
        const auto dir = std::filesystem::canonical(wanted, error);
        if (error || !std::filesystem::is_directory(dir))
            throw SetupError("not a directory: " + wanted.string());
        installSignals();
        LogOutput log(STDOUT_FILENO);
        Simulator simulator(options, dir, log);
        simulator.announce();
        simulator.run();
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

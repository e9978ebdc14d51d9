// The simulated repeater's own CPU under a steady load of many ports: the simulator is started
// with PORTS ports in a temporary directory; this program opens every COMn as Vemra would (raw)
// and sends each one "HELP\r" every PERIOD ms, the ports spread evenly over the period, reading
// every reply. After a second to settle it measures SECONDS of the simulator's CPU time (from
// /proc/PID/task/*/schedstat, in nanoseconds) and prints it as a share of one core, per port and
// per command, with how many commands were answered. Extra arguments go to the simulator (e.g.
// --reply-size 4096, --echo).
//
//   repeater_load [PORTS [PERIOD_MS [SECONDS [simulator options...]]]]   (default 64 100 20)

#include "child_process.h"
#include "temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "repeater_load: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Port {
    int fd = -1;
    Clock::time_point next;
    std::string got;
    long sent = 0;
    long answered = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int ports = argc > 1 ? std::atoi(argv[1]) : 64;
    const auto period = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 100);
    const auto seconds = std::chrono::seconds(argc > 3 ? std::atoi(argv[3]) : 20);
    if (ports < 1 || ports > 1024 || period.count() < 1 || seconds.count() < 1) {
        std::fprintf(stderr, "usage: %s [PORTS [PERIOD_MS [SECONDS [options...]]]]\n", argv[0]);
        return 2;
    }

    vemra::test::TempDir dir;
    std::vector<std::string> args{VEMRA_REPEATER_PATH, "--dir", dir.path().string(), "--port",
                                  "COM1-COM" + std::to_string(ports)};
    for (int i = 4; i < argc; ++i)
        args.emplace_back(argv[i]);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        die("pipe2");
    vemra::test::ChildProcess simulator(args, {}, {}, {{STDOUT_FILENO, out[1]}});
    ::close(out[1]);

    // Up to "ready"; the command log that follows is read and thrown away, as a terminal would.
    std::string log;
    while (log.find("ready\n") == std::string::npos) {
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            std::fprintf(stderr, "repeater_load: the simulator did not start\n");
            return 1;
        }
        log.append(buffer, static_cast<std::size_t>(n));
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);

    std::vector<Port> lines(static_cast<std::size_t>(ports));
    const auto begin = Clock::now();
    for (int i = 0; i < ports; ++i) {
        const auto path = dir / ("COM" + std::to_string(i + 1));
        Port& port = lines[static_cast<std::size_t>(i)];
        port.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (port.fd < 0)
            die("open " + path.string());
        termios raw{};
        ::tcgetattr(port.fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(port.fd, TCSANOW, &raw);
        port.next = begin + period * i / ports;
    }

    const auto measureFrom = begin + 1s;
    const auto end = measureFrom + seconds;
    std::optional<std::chrono::nanoseconds> cpuBefore;
    long sentBefore = 0;
    std::vector<pollfd> fds(lines.size() + 1);
    while (true) {
        const auto now = Clock::now();
        if (!cpuBefore && now >= measureFrom) {
            cpuBefore = simulator.cpuTime();
            for (const Port& port : lines)
                sentBefore += port.sent;
        }
        if (now >= end)
            break;
        auto nearest = end;
        for (Port& port : lines) {
            if (now >= port.next) {
                if (::write(port.fd, "HELP\r", 5) == 5)
                    ++port.sent;
                port.next += period;
            }
            nearest = std::min(nearest, port.next);
        }
        for (std::size_t i = 0; i < lines.size(); ++i)
            fds[i] = {lines[i].fd, POLLIN, 0};
        fds.back() = {out[0], POLLIN, 0};
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now());
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait.count())));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            char buffer[8192];
            const ssize_t n = ::read(lines[i].fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            Port& port = lines[i];
            port.got.append(buffer, static_cast<std::size_t>(n));
            for (auto at = port.got.find("\n> "); at != std::string::npos;
                 at = port.got.find("\n> ")) {
                ++port.answered;
                port.got.erase(0, at + 3);
            }
        }
        if (fds.back().revents & POLLIN) {
            char buffer[65536];
            while (::read(out[0], buffer, sizeof buffer) > 0) {
            }
        }
    }
    const double cpuMs =
        std::chrono::duration<double, std::milli>(simulator.cpuTime() - *cpuBefore).count();
    long sent = -sentBefore;
    long answered = 0;
    for (const Port& port : lines) {
        sent += port.sent;
        answered += port.answered;
    }
    long sentAll = 0;
    for (const Port& port : lines)
        sentAll += port.sent;

    const double span = std::chrono::duration<double>(seconds).count();
    std::printf("simulator: %d ports, a command every %lld ms on each, %.0f s measured\n", ports,
                static_cast<long long>(period.count()), span);
    std::printf("  CPU %.2f %% of a core (%.2f ms per s), %.1f us per port per s, %.1f us per "
                "command\n",
                cpuMs / span / 10, cpuMs / span, cpuMs * 1e3 / span / ports,
                sent > 0 ? cpuMs * 1e3 / static_cast<double>(sent) : 0.0);
    std::printf("  commands sent %ld (measured %ld), replies %ld\n", sentAll, sent, answered);

    simulator.signal(SIGTERM);
    simulator.waitExit(10s);
    for (const Port& port : lines)
        ::close(port.fd);
    return answered + ports < sentAll ? 1 : 0; // a few may still be on their way at the end
}

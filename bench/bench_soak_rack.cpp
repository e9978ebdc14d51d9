// vemra-soak on a rack: what one port costs, and whether memory stays flat.
//
//   bench_soak_rack rack [SECONDS [N...]]          (default 20 s; 8 64 256 ports)
//   bench_soak_rack flood [SECONDS [REPLY_BYTES]]  (default 600 s; 8192 bytes)
//
// rack: for each N, the simulated repeater (vemra-repeater) makes N ports in a temporary folder
// and answers every command; N vemra-soak processes run one port each at pause 0
// (--send HELP=0, a log file each). After 3 s to settle, SECONDS are measured: the CPU time of
// every soak (all its threads, from /proc/PID/task/*/schedstat, in nanoseconds) per port per
// second, and each one's resident memory (VmRSS) at the end. The window program, idle on its own
// Xvfb with COM1 and COM2 linked to ptys in a folder of its own, is measured over the same
// seconds for comparison. Then the soaks get SIGTERM and their exit codes are counted.
//
// flood: one soak sends all four commands at pause 0 (one every tick) to a simulator that pads
// every reply to REPLY_BYTES; its resident memory is printed after 10 s and then every minute up
// to SECONDS, with its CPU.
//
// Goal: under 0.5 ms CPU per port per second and under 15 MiB RSS per process; memory flat.

#include "bench_support.h"
#include "child_process.h"
#include "files.h"
#include "process_figures.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "x_display.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vemra::test::ChildProcess;
using vemra::test::PtyPair;
using vemra::test::readFile;
using vemra::test::TempDir;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_soak_rack: %s\n", what.c_str());
    std::exit(1);
}

// CPU time of every thread of `pid` so far, in nanoseconds.
double cpuNs(pid_t pid) {
    return static_cast<double>(vemra::test::cpuTimeOf(pid).count());
}

// Resident memory of `pid`, in MiB.
double rssMiB(pid_t pid) {
    return static_cast<double>(vemra::test::statusValue(pid, "VmRSS")) / 1024.0;
}

// The window program, idle, on its own display, with both its ports linked.
class IdleWindow {
public:
    IdleWindow() {
        com1_.linkAs(folder_.path() / "COM1");
        com2_.linkAs(folder_.path() / "COM2");
        program_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{VEMRA_BINARY_PATH, "--dir", folder_.path().string()},
            display_.environment(), folder_.path());
        if (!display_.findWindow("RS232", 30s))
            die("the window program did not show its window: " + program_->errors());
    }
    ~IdleWindow() { program_->signal(SIGTERM); }
    pid_t pid() const { return program_->pid(); }

private:
    TempDir folder_;
    PtyPair com1_;
    PtyPair com2_;
    vemra::test::XvfbDisplay display_;
    std::unique_ptr<ChildProcess> program_;
};

// The simulated repeater with `ports` ports COM1..COMn in `folder`, once it answers.
std::unique_ptr<ChildProcess> startRepeater(const std::filesystem::path& folder, int ports,
                                            const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {VEMRA_REPEATER_PATH, "--dir", folder.string(), "--port",
                                     "COM1-COM" + std::to_string(ports)};
    argv.insert(argv.end(), more.begin(), more.end());
    auto repeater = std::make_unique<ChildProcess>(argv);
    if (!repeater->waitForOutput("ready\n", 60s))
        die("the simulator did not start: " + repeater->errors());
    return repeater;
}

struct Figures {
    double cpuMsPerSecond = 0; // of one process
    double rss = 0;
};

void printSpread(const char* what, const std::vector<double>& values, const char* unit) {
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    std::printf("  %-28s mean %7.3f  median %7.3f  max %7.3f %s\n", what, mean,
                vemra::bench::median(values), *std::max_element(values.begin(), values.end()),
                unit);
}

// What a 100 ms tick costs at the least on this machine: a process that only wakes ten times a
// second (poll with a timeout), and vemra-soak with nothing due (one HELP, then a pause of
// 6553 s), over `span`.
void printFloor(std::chrono::seconds span) {
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        for (;;)
            ::poll(nullptr, 0, 100);
    }
    TempDir folder;
    auto repeater = startRepeater(folder.path(), 1);
    ChildProcess idle({VEMRA_SOAK_PATH, "--dir", folder.path().string(), "--port", "COM1", "--send",
                       "HELP=6553", "--log", (folder.path() / "idle.log").string()});
    QThread::sleep(3);
    const double sleeperBefore = cpuNs(sleeper);
    const double idleBefore = cpuNs(idle.pid());
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(span).count();
    std::printf("  %-28s %7.3f ms per second\n", "bare process, 10 wakeups/s",
                (cpuNs(sleeper) - sleeperBefore) / 1e6 / seconds);
    std::printf("  %-28s %7.3f ms per second, RSS %.1f MiB\n", "soak with nothing due",
                (cpuNs(idle.pid()) - idleBefore) / 1e6 / seconds, rssMiB(idle.pid()));
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

int rack(std::chrono::seconds span, const std::vector<int>& sizes) {
    IdleWindow window;
    std::printf("the least a 100 ms tick costs here, %lld s measured after 3 s:\n",
                static_cast<long long>(span.count()));
    printFloor(span);
    std::printf("vemra-soak rack: each soak on its own simulated port at --send HELP=0, %lld s "
                "measured after 3 s\n",
                static_cast<long long>(span.count()));
    for (const int ports : sizes) {
        TempDir folder;
        auto repeater = startRepeater(folder.path(), ports);
        std::vector<std::unique_ptr<ChildProcess>> soaks;
        for (int i = 1; i <= ports; ++i) {
            const std::string port = "COM" + std::to_string(i);
            soaks.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
                VEMRA_SOAK_PATH, "--dir", folder.path().string(), "--port", port, "--send",
                "HELP=0", "--log", (folder.path() / (port + ".log")).string()}));
        }
        QThread::sleep(3);

        std::vector<double> before;
        for (const auto& soak : soaks)
            before.push_back(cpuNs(soak->pid()));
        const double windowBefore = cpuNs(window.pid());
        const double repeaterBefore = cpuNs(repeater->pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(span);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<double> cpu;
        std::vector<double> rss;
        for (std::size_t i = 0; i < soaks.size(); ++i) {
            cpu.push_back((cpuNs(soaks[i]->pid()) - before[i]) / 1e6 / seconds);
            rss.push_back(rssMiB(soaks[i]->pid()));
        }
        const double windowCpu = (cpuNs(window.pid()) - windowBefore) / 1e6 / seconds;
        const double repeaterCpu = (cpuNs(repeater->pid()) - repeaterBefore) / 1e6 / seconds;

        std::map<int, int> codes;
        for (const auto& soak : soaks)
            soak->signal(SIGTERM);
        for (const auto& soak : soaks)
            ++codes[soak->waitExit(60s).value_or(-1)];
        long sent = 0;
        long answered = 0;
        for (int i = 1; i <= ports; ++i) {
            const std::string log = readFile(folder.path() / ("COM" + std::to_string(i) + ".log"));
            const auto at = log.find("= summary HELP sent ");
            long s = 0;
            long a = 0;
            if (at != std::string::npos &&
                std::sscanf(log.c_str() + at, "= summary HELP sent %ld answered %ld", &s, &a) ==
                    2) {
                sent += s;
                answered += a;
            }
        }

        std::printf("%d ports (%d soak processes, one simulator):\n", ports, ports);
        printSpread("CPU per port per second", cpu, "ms");
        printSpread("RSS per soak process", rss, "MiB");
        std::printf("  %-28s %7.3f ms per second, RSS %.1f MiB\n", "window program, idle",
                    windowCpu, rssMiB(window.pid()));
        std::printf("  %-28s %7.3f ms per second (%.3f per port)\n", "simulator", repeaterCpu,
                    repeaterCpu / ports);
        std::printf("  commands sent %ld, answered %ld; exit codes:", sent, answered);
        for (const auto& [code, count] : codes)
            std::printf(" %d x%d", code, count);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

int flood(std::chrono::seconds span, int replyBytes) {
    TempDir folder;
    auto repeater = startRepeater(folder.path(), 1, {"--reply-size", std::to_string(replyBytes)});
    const auto log = folder.path() / "flood.log";
    ChildProcess soak({VEMRA_SOAK_PATH, "--dir", folder.path().string(), "--port", "COM1", "--send",
                       "INFO=0", "--send", "ERRORS=0", "--send", "SETS=0", "--send", "HELP=0",
                       "--log", log.string()});
    std::printf("vemra-soak flood: all four commands at pause 0, every reply padded to %d bytes, "
                "%lld s\n",
                replyBytes, static_cast<long long>(span.count()));
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    std::this_thread::sleep_for(10s);
    const double cpuStart = cpuNs(soak.pid());
    const auto cpuFrom = elapsed();
    std::printf(
        "  %4lld s  RSS %6.2f MiB  (start)\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count()),
        rssMiB(soak.pid()));
    std::fflush(stdout);
    for (auto next = 60s; next <= span; next += 60s) {
        std::this_thread::sleep_until(start + next);
        std::error_code ignored;
        std::printf("  %4lld s  RSS %6.2f MiB  log %.1f MiB\n",
                    static_cast<long long>(next.count()), rssMiB(soak.pid()),
                    std::filesystem::file_size(log, ignored) / 1048576.0);
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(elapsed() - cpuFrom).count();
    const double cpu = (cpuNs(soak.pid()) - cpuStart) / 1e6 / seconds;
    soak.signal(SIGTERM);
    const auto code = soak.waitExit(60s);
    const std::string text = readFile(log);
    const auto total = text.rfind("= total ");
    std::printf("  CPU %.3f ms per second; exit code %d; %s", cpu, code.value_or(-1),
                total == std::string::npos ? "no total line\n" : text.c_str() + total);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv); // the test helpers wait on its event loop
    const std::string mode = argc > 1 ? argv[1] : "rack";
    if (mode == "rack") {
        const auto span = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 20);
        std::vector<int> sizes;
        for (int i = 3; i < argc; ++i)
            sizes.push_back(std::atoi(argv[i]));
        if (sizes.empty())
            sizes = {8, 64, 256};
        return rack(span, sizes);
    }
    if (mode == "flood")
        return flood(std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 600),
                     argc > 3 ? std::atoi(argv[3]) : 8192);
    std::fprintf(stderr, "usage: %s rack [SECONDS [N...]] | flood [SECONDS [REPLY_BYTES]]\n",
                 argv[0]);
    return 2;
}

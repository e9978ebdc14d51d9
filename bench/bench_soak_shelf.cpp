// vemra-soak --shelf: what a bay costs when many share one process, and whether the scale
// changes the exchange.
//
//   bench_soak_shelf [SECONDS [N...]]   (default 20 s; shelves of 10 100 1000 bays on ptys)
//
// For each N the simulated repeater (vemra-repeater) makes N ports in a temporary folder and
// answers every command 5 ms after it (--delay 5); one vemra-soak --shelf runs a bay on each at
// --send HELP=1 with a log of its own (and --prompt '> ', the simulator's, so that every reply's
// first-byte time is a line of its log). Then the same for a shelf of the largest N over RFC 2217,
// one simulator listener a bay, and 100 vemra-soak processes of one port each beside it. After
// 5 s and 10 ms a bay to settle (the bays' start, all at once, is not the steady state), SECONDS
// are measured: the shelf's CPU time (every thread, from /proc/PID/task/*/schedstat) per bay per
// second, its resident memory (VmRSS) at the end, per bay beyond a shelf of one; then SIGTERM,
// and from the logs the first byte of every reply of the measured seconds (p50, p99, against the
// 5 ms the simulator waits), the lines the logs dropped, and the verdicts. Every bay draws as a
// single run would, so all of them send on the same ticks: each tick that sends is a burst of
// every bay at once, the hard case.
//
// From 100 ports on, the simulator serves its lines on 4 threads (--threads 4), so that its own
// lateness at a burst stays out of the shelf's figures.
//
// Goals (at 1000 bays): at most 0.03 ms CPU per bay per second, at most 1 MiB per bay beyond
// the base, first byte p50 within 1 ms of the delay and p99 within 3 ms, nothing dropped, every
// verdict 0. A thousand ptys need /proc/sys/kernel/pty/max above 1000 (and two descriptors each
// in the simulator), a thousand bays about 6000 open files (the shelf raises its own limit).

#include "bench_support.h"
#include "child_process.h"
#include "files.h"
#include "process_figures.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vemra::test::ChildProcess;
using vemra::test::readFile;
using vemra::test::TempDir;

constexpr double kDelayMs = 5.0;
constexpr int kThreadedFrom = 100; // ports
constexpr int kSimulatorThreads = 4;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_soak_shelf: %s\n", what.c_str());
    std::exit(1);
}

double cpuNs(pid_t pid) {
    return static_cast<double>(vemra::test::cpuTimeOf(pid).count());
}

double rssMiB(pid_t pid) {
    return static_cast<double>(vemra::test::statusValue(pid, "VmRSS")) / 1024.0;
}

// The simulator: `ports` ptys COM1.. in `folder`, or as many RFC 2217 listeners; their targets.
struct Simulator {
    std::unique_ptr<ChildProcess> process;
    std::vector<std::string> ports; // what each bay's --port is
};

Simulator simulator(const std::filesystem::path& folder, int ports, bool network) {
    std::vector<std::string> argv = {VEMRA_REPEATER_PATH, "--dir", folder.string(), "--delay",
                                     std::to_string(static_cast<int>(kDelayMs))};
    // One simulator thread answers a burst on a thousand lines late by itself (its README
    // figures); shared among a few, the lateness measured is the shelf's.
    if (ports >= kThreadedFrom)
        argv.insert(argv.end(), {"--threads", std::to_string(kSimulatorThreads)});
    if (network) {
        for (int i = 0; i < ports; ++i) {
            argv.push_back("--listen");
            argv.push_back("rfc2217:0");
        }
    } else {
        argv.insert(argv.end(), {"--port", "COM1-COM" + std::to_string(ports)});
    }
    Simulator made{std::make_unique<ChildProcess>(argv), {}};
    if (!made.process->waitForOutput("ready\n", 120s))
        die("the simulator did not start: " + made.process->errors());
    if (!network) {
        for (int i = 1; i <= ports; ++i)
            made.ports.push_back("COM" + std::to_string(i));
        return made;
    }
    std::istringstream lines(made.process->output());
    const std::string announce = "listening rfc2217 on ";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(announce))
            made.ports.push_back("rfc2217://" + line.substr(announce.size()));
    }
    if (static_cast<int>(made.ports.size()) != ports)
        die("the simulator listens on " + std::to_string(made.ports.size()) + " ports");
    return made;
}

const std::vector<std::string> kBayOptions = {"--send", "HELP=1", "--prompt", "> "};

struct Figures {
    std::string from; // the measured seconds' start, as the logs write a time
    double cpuMsPerBaySecond = 0;
    double rss = 0; // MiB, the process's
    double simulatorMsPerSecond = 0;
    std::vector<double> firstByte; // ms, every reply
    int dropped = 0;               // log lines that say something was dropped
    std::string verdicts;
};

// The first-byte times of every reply in `log`, and whether it dropped anything.
void readLog(const std::string& log, Figures& figures) {
    static const std::regex reply(
        "\n([0-9-]+ [0-9:.]+) = reply HELP [a-z]+, first byte ([0-9.]+) ms");
    for (std::sregex_iterator it(log.begin(), log.end(), reply), end; it != end; ++it) {
        if ((*it)[1].str() >= figures.from)
            figures.firstByte.push_back(std::stod((*it)[2]));
    }
    if (log.find(" were dropped while writing fell behind") != std::string::npos ||
        log.find(" dropped while writing fell behind") != std::string::npos)
        ++figures.dropped;
}

// A time as the logs write it (local, to the millisecond).
std::string logTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    char full[40];
    std::snprintf(full, sizeof full, "%s.%03lld", text, static_cast<long long>(ms));
    return full;
}

std::chrono::milliseconds settling(int bays) {
    return 5s + std::chrono::milliseconds(10) * bays;
}

// Measures `pid` (and the simulator) over `span` once the bays have settled.
void measure(pid_t pid, const Simulator& sim, std::chrono::seconds span, int bays,
             Figures& figures) {
    std::this_thread::sleep_for(settling(bays));
    figures.from = logTime(std::chrono::system_clock::now());
    const double before = cpuNs(pid);
    const double simulatorBefore = cpuNs(sim.process->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpuMsPerBaySecond = (cpuNs(pid) - before) / 1e6 / seconds / bays;
    figures.simulatorMsPerSecond = (cpuNs(sim.process->pid()) - simulatorBefore) / 1e6 / seconds;
    figures.rss = rssMiB(pid);
}

Figures shelf(int bays, bool network, std::chrono::seconds span) {
    TempDir folder;
    const Simulator sim = simulator(folder.path(), bays, network);
    std::string lines;
    for (int i = 0; i < bays; ++i)
        lines += "--name bay" + std::to_string(i + 1) + " --port " + sim.ports[i] + " --log " +
                 (folder.path() / ("bay" + std::to_string(i + 1) + ".log")).string() + "\n";
    vemra::test::writeFile(folder.path() / "shelf.conf", lines);
    std::vector<std::string> argv = {VEMRA_SOAK_PATH, "--shelf",
                                     (folder.path() / "shelf.conf").string(), "--dir",
                                     folder.path().string()};
    argv.insert(argv.end(), kBayOptions.begin(), kBayOptions.end());
    ChildProcess run(argv);
    Figures figures;
    measure(run.pid(), sim, span, bays, figures);
    run.signal(SIGTERM);
    const auto code = run.waitExit(120s);
    for (int i = 1; i <= bays; ++i)
        readLog(readFile(folder.path() / ("bay" + std::to_string(i) + ".log")), figures);
    const std::string errors = run.errors();
    const auto last = errors.rfind("shelf ");
    figures.verdicts =
        "exit code " + std::to_string(code.value_or(-1)) + "; " +
        (last == std::string::npos ? std::string("no last line")
                                   : errors.substr(last, errors.find(';', last) - last));
    return figures;
}

Figures rack(int ports, std::chrono::seconds span) {
    TempDir folder;
    const Simulator sim = simulator(folder.path(), ports, false);
    std::vector<std::unique_ptr<ChildProcess>> soaks;
    for (const std::string& port : sim.ports) {
        std::vector<std::string> argv = {VEMRA_SOAK_PATH,
                                         "--dir",
                                         folder.path().string(),
                                         "--port",
                                         port,
                                         "--log",
                                         (folder.path() / (port + ".log")).string()};
        argv.insert(argv.end(), kBayOptions.begin(), kBayOptions.end());
        soaks.push_back(std::make_unique<ChildProcess>(argv));
    }
    std::this_thread::sleep_for(settling(ports));
    Figures figures;
    figures.from = logTime(std::chrono::system_clock::now());
    std::vector<double> before;
    for (const auto& soak : soaks)
        before.push_back(cpuNs(soak->pid()));
    const double simulatorBefore = cpuNs(sim.process->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = 0;
    for (std::size_t i = 0; i < soaks.size(); ++i) {
        cpu += cpuNs(soaks[i]->pid()) - before[i];
        figures.rss += rssMiB(soaks[i]->pid());
    }
    figures.cpuMsPerBaySecond = cpu / 1e6 / seconds / ports;
    figures.simulatorMsPerSecond = (cpuNs(sim.process->pid()) - simulatorBefore) / 1e6 / seconds;
    std::map<int, int> codes;
    for (const auto& soak : soaks)
        soak->signal(SIGTERM);
    for (const auto& soak : soaks)
        ++codes[soak->waitExit(60s).value_or(-1)];
    for (const std::string& port : sim.ports)
        readLog(readFile(folder.path() / (port + ".log")), figures);
    for (const auto& [code, count] : codes)
        figures.verdicts +=
            "exit code " + std::to_string(code) + " x" + std::to_string(count) + " ";
    return figures;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

void print(const std::string& what, int bays, const Figures& f, double baseRss) {
    std::printf("%s:\n", what.c_str());
    std::printf("  CPU per bay per second      %8.4f ms\n", f.cpuMsPerBaySecond);
    std::printf("  resident memory             %8.1f MiB", f.rss);
    if (baseRss >= 0)
        std::printf(" (%.3f MiB per bay beyond a shelf of one)", (f.rss - baseRss) / bays);
    std::printf("\n  first byte, %zu replies      p50 %.2f ms (%+.2f)  p99 %.2f ms (%+.2f)\n",
                f.firstByte.size(), percentile(f.firstByte, 0.5),
                percentile(f.firstByte, 0.5) - kDelayMs, percentile(f.firstByte, 0.99),
                percentile(f.firstByte, 0.99) - kDelayMs);
    std::printf("  logs that dropped lines     %d; %s\n", f.dropped, f.verdicts.c_str());
    std::printf("  simulator                   %8.3f ms per second\n", f.simulatorMsPerSecond);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv); // the test helpers wait on its event loop
    const auto span = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 20);
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10, 100, 1000};
    std::printf(
        "vemra-soak --shelf, every bay at --send HELP=1 with a log, the simulator answering "
        "%.0f ms after each command; %lld s measured after 5 s and 10 ms a bay; load %s\n",
        kDelayMs, static_cast<long long>(span.count()), vemra::bench::loadAverage().c_str());
    std::fflush(stdout);
    const Figures one = shelf(1, false, span);
    print("a shelf of 1 bay on a pty (the base)", 1, one, -1);
    for (const int bays : sizes)
        print("a shelf of " + std::to_string(bays) + " bays on ptys", bays,
              shelf(bays, false, span), one.rss);
    const int largest = *std::max_element(sizes.begin(), sizes.end());
    print("a shelf of " + std::to_string(largest) + " bays over RFC 2217", largest,
          shelf(largest, true, span), one.rss);
    print("100 vemra-soak processes, one port each (memory: all of them)", 100, rack(100, span),
          -1);
    return 0;
}

// The port component on a pty directly, and on the same pty through a real ser2net (RFC 2217 and
// raw TCP, on loopback: tests/support/port_server_rig.h), side by side:
// - Flood: 16 MiB pushed into the pty's master side as fast as it takes them, the component
//   taking every batch (support/port_flood.h). MiB/s and the CPU milliseconds per MiB of our
//   event-loop thread (goal: through ser2net at most 1.5x the direct path); for the network
//   paths also ser2net's own CPU per MiB, from the scheduler's account of its threads
//   (process_figures.h), for information.
// - Replies: a responder on the master side answers each command exactly D = 5 ms after its CR
//   arrived, timed by the session as vemra-soak has it, at 115 200 baud
//   (support/reply_timing.h). First-byte p50 and p99, and what each network path adds to the
//   direct p50 (goal: at most 1 ms).
// Every case has a fresh pty and, through the network, a ser2net of its own: ser2net takes a
// moment to let go of the device after a client, and a second client would be refused as busy.
//
// ser2net holds the device's output back for a few character times by default (its chardelay),
// which every reply pays; --no-chardelay runs it without, as one tuned for replies would be.
//
//   bench_network_port [--runs N] [--commands N] [--no-chardelay]
//       (3 runs, 300 commands per path and run; the medians are printed last, as one block)

#include "bench_support.h"
#include "port_flood.h"
#include "port_server_rig.h"
#include "process_figures.h"
#include "pty_pair.h"
#include "reply_timing.h"
#include "serial/comm_driver.h"
#include "serial/comm_port.h"
#include "serial/comm_port_name.h"
#include "serial/comm_target.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vemra::bench::kFloodBytes;
using vemra::bench::kMiB;
using vemra::bench::median;

constexpr auto kReplyDelay = 5ms;

enum class Path { Direct, Rfc2217, Raw };
constexpr std::array kPaths{Path::Direct, Path::Rfc2217, Path::Raw};
constexpr std::size_t kPathCount = kPaths.size();

const char* nameOf(Path path) {
    switch (path) {
    case Path::Direct:
        return "direct";
    case Path::Rfc2217:
        return "rfc2217";
    case Path::Raw:
        return "raw";
    }
    return "?";
}

// A process's CPU time (user and system, all its threads now) in milliseconds; nothing when it
// cannot be read (the process is gone: cpuTimeOf() gives zero then).
std::optional<double> cpuMsOf(pid_t pid) {
    const std::chrono::duration<double, std::milli> cpu = vemra::test::cpuTimeOf(pid);
    if (cpu.count() <= 0)
        return std::nullopt;
    return cpu.count();
}

// The device (a pty) and the port component on it along `path`: a COM1 link to its slave side,
// or ser2net in front of the slave side and the component on its RFC 2217 or raw accepter.
struct Line {
    Line(Path path, bool charDelay) {
        if (path == Path::Direct) {
            pty.linkAs(dir / "COM1");
            port = std::make_unique<vemra::TApdComPort>(dir.path());
            return;
        }
        server.emplace(pty.slavePath(), charDelay);
        const std::string text = path == Path::Rfc2217 ? server->rfc2217() : server->raw();
        port = std::make_unique<vemra::TApdComPort>(
            vemra::makeSystemCommDriver(),
            vemra::alwaysTarget(std::get<vemra::PortTarget>(vemra::parseTarget(text, {}))));
        serverPid = server->pid();
    }

    vemra::test::TempDir dir;
    vemra::test::PtyPair pty;
    std::optional<vemra::test::Ser2NetRig> server;
    std::optional<pid_t> serverPid;
    std::unique_ptr<vemra::TApdComPort> port; // last: it closes before the server goes
};

struct FloodRun {
    vemra::bench::FloodFigures ours;
    std::optional<double> serverCpuMsPerMib; // ser2net's, on the network paths
};

FloodRun flood(Path path, bool charDelay) {
    Line line(path, charDelay);
    vemra::bench::PortFlood flood(*line.port);
    const auto serverBefore = line.serverPid ? cpuMsOf(*line.serverPid) : std::nullopt;
    FloodRun run{flood.push(line.pty.masterFd()), std::nullopt};
    const auto serverAfter = line.serverPid ? cpuMsOf(*line.serverPid) : std::nullopt;
    if (serverBefore && serverAfter)
        run.serverCpuMsPerMib = (*serverAfter - *serverBefore) / (kFloodBytes / kMiB);
    return run;
}

vemra::bench::ReplyFigures replies(Path path, int commands, bool charDelay) {
    Line line(path, charDelay);
    return vemra::bench::measureReplies(*line.port, line.pty.masterFd(), kReplyDelay, commands);
}

// Each figure of each path, one value per run.
struct Series {
    std::array<std::vector<double>, kPathCount> rate, cpu, serverCpu, p50, p99;
};

std::size_t indexOf(Path path) {
    return static_cast<std::size_t>(path);
}

void printFloodLine(const char* lead, Path path, double rate, double cpu, double directCpu,
                    std::optional<double> serverCpu) {
    std::printf("%s%-8s %8.1f MiB/s %8.3f ms CPU/MiB", lead, nameOf(path), rate, cpu);
    if (path != Path::Direct) {
        std::printf("  %5.2fx direct", cpu / directCpu);
        if (serverCpu)
            std::printf("  ser2net %7.3f ms CPU/MiB", *serverCpu);
        else
            std::printf("  ser2net CPU not read");
    }
    std::printf("\n");
}

void printReplyLine(const char* lead, Path path, double p50, double p99, double directP50) {
    std::printf("%s%-8s first byte p50 %6.2f ms  p99 %6.2f ms", lead, nameOf(path), p50, p99);
    if (path != Path::Direct)
        std::printf("  added p50 %+5.2f ms", p50 - directP50);
    std::printf("\n");
}

int run(int runs, int commands, bool charDelay) {
    std::printf("bench_network_port: %d runs; flood %zu MiB; replies D = %lld ms, %d commands per "
                "path; ser2net %s; %s build\n",
                runs, kFloodBytes >> 20, static_cast<long long>(kReplyDelay.count()), commands,
                charDelay ? "as configured by default" : "with chardelay: false", VEMRA_BUILD_TYPE);
    Series series;
    for (int round = 1; round <= runs; ++round) {
        char lead[32];
        std::snprintf(lead, sizeof lead, "run %d: flood   ", round);
        std::array<FloodRun, kPathCount> floods{};
        for (const Path path : kPaths) {
            floods[indexOf(path)] = flood(path, charDelay);
            const FloodRun& f = floods[indexOf(path)];
            printFloodLine(lead, path, f.ours.mibPerSecond, f.ours.cpuMsPerMib,
                           floods[indexOf(Path::Direct)].ours.cpuMsPerMib, f.serverCpuMsPerMib);
            series.rate[indexOf(path)].push_back(f.ours.mibPerSecond);
            series.cpu[indexOf(path)].push_back(f.ours.cpuMsPerMib);
            if (f.serverCpuMsPerMib)
                series.serverCpu[indexOf(path)].push_back(*f.serverCpuMsPerMib);
        }
        std::snprintf(lead, sizeof lead, "run %d: replies ", round);
        double directP50 = 0;
        for (const Path path : kPaths) {
            const vemra::bench::ReplyFigures r = replies(path, commands, charDelay);
            if (path == Path::Direct)
                directP50 = r.firstByteP50;
            printReplyLine(lead, path, r.firstByteP50, r.firstByteP99, directP50);
            if (r.answered != static_cast<std::uint64_t>(commands))
                std::printf("%s%-8s only %llu of %d answered (%llu silent)\n", lead, nameOf(path),
                            static_cast<unsigned long long>(r.answered), commands,
                            static_cast<unsigned long long>(r.silent));
            series.p50[indexOf(path)].push_back(r.firstByteP50);
            series.p99[indexOf(path)].push_back(r.firstByteP99);
        }
    }

    const auto at = [](const std::array<std::vector<double>, kPathCount>& values, Path path) {
        return median(values[indexOf(path)]);
    };
    const double directCpu = at(series.cpu, Path::Direct);
    const double directP50 = at(series.p50, Path::Direct);
    std::printf("\n== bench_network_port: medians of %d runs (%s build, load %s) ==\n", runs,
                VEMRA_BUILD_TYPE, vemra::bench::loadAverage().c_str());
    std::printf("flood of %zu MiB into the pty, our event-loop thread's CPU:\n", kFloodBytes >> 20);
    for (const Path path : kPaths) {
        const auto& server = series.serverCpu[indexOf(path)];
        printFloodLine("  ", path, at(series.rate, path), at(series.cpu, path), directCpu,
                       server.empty() ? std::nullopt : std::optional(median(server)));
    }
    std::printf("  goal: our CPU per MiB through ser2net at most 1.5x direct\n");
    std::printf("replies answered %lld ms after the CR, %d commands per path and run:\n",
                static_cast<long long>(kReplyDelay.count()), commands);
    for (const Path path : kPaths)
        printReplyLine("  ", path, at(series.p50, path), at(series.p99, path), directP50);
    std::printf("  goal: added p50 at most 1 ms\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    int runs = 3;
    int commands = 300;
    bool charDelay = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-chardelay") {
            charDelay = false;
        } else if (option == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--commands" && i + 1 < argc) {
            commands = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--commands N] [--no-chardelay]\n", argv[0]);
            return 2;
        }
    }
    try {
        return run(runs, commands, charDelay);
    } catch (const std::exception& failure) {
        // A port that would not open, or a ser2net that would not start.
        std::fprintf(stderr, "bench_network_port: %s\n", failure.what());
        return 1;
    }
}

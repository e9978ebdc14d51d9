// The window program's idle CPU with the live view (--monitor) and without it: the built
// program on an Xvfb display of its own, COM1 and COM2 linked to ptys beside it, measured over
// SECONDS from the scheduler's account of all its threads (/proc/PID/task/*/schedstat).
//
//   bench_monitor [SECONDS [ROUNDS]]     (default 60 s, 3 rounds; the figures are medians)
//
// Two states, each with the live view and without, each its own program after 3 s to settle:
// - never started: nothing to show, nothing happens;
// - after a short exercise, stopped: HELP sent and answered eight times, then Start pressed again
//   to stop; the replies stay in the chart's ten minutes, which moves them left now and then.
// The live view's own cost is the difference between the two of a state. Goal: at most 0.3 ms
// per second.

#include "bench_support.h"
#include "child_process.h"
#include "process_figures.h"
#include "program_rig.h"
#include "pty_pair.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Idle {
    double programMs = 0; // per second
    double serverMs = 0;
};

// The program's CPU (and the X server's) per second over `span`, once it has settled.
Idle measure(vemra::test::ProgramRig& rig, std::chrono::seconds span) {
    std::this_thread::sleep_for(3s);
    const auto program0 = vemra::test::cpuTimeOf(rig.program->pid());
    const auto server0 = vemra::test::cpuTimeOf(rig.display.pid());
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(span).count();
    const auto ms = [&](std::chrono::nanoseconds from, pid_t pid) {
        return std::chrono::duration<double, std::milli>(vemra::test::cpuTimeOf(pid) - from)
                   .count() /
               seconds;
    };
    return {ms(program0, rig.program->pid()), ms(server0, rig.display.pid())};
}

Idle run(bool monitor, bool exercised, std::chrono::seconds span) {
    vemra::test::ProgramRig rig(VEMRA_BINARY_PATH);
    rig.dir.plug(1);
    vemra::test::PtyPair& com2 = rig.dir.plug(2);
    std::vector<std::string> arguments;
    if (monitor)
        arguments.push_back("--monitor");
    rig.start(arguments);
    if (!rig.mainWindow()) {
        std::fprintf(stderr, "bench_monitor: no window: %s\n", rig.program->errors().c_str());
        std::exit(1);
    }
    if (monitor && !rig.display.findWindow("Vemra: live view", 30s)) {
        std::fprintf(stderr, "bench_monitor: no live view: %s\n", rig.program->errors().c_str());
        std::exit(1);
    }
    if (exercised) {
        rig.pressStart();
        for (int i = 0; i < 8; ++i) {
            if (com2.read(5, 10s) == "HELP\r")
                com2.write("HELP\r\nCommands: INFO ERRORS SETS HELP\r\n> ");
        }
        rig.pressStart(); // stop
    }
    const Idle idle = measure(rig, span);
    rig.display.requestClose(*rig.window);
    rig.program->waitExit(20s);
    return idle;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::chrono::seconds span(argc > 1 ? std::atoi(argv[1]) : 60);
    const int rounds = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 3;
    std::printf("the window program idle on its own Xvfb, COM1 and COM2 on ptys, %lld s measured "
                "after 3 s, median of %d:\n",
                static_cast<long long>(span.count()), rounds);
    for (const bool exercised : {false, true}) {
        const char* state = exercised ? "stopped after an exercise" : "never started";
        std::vector<double> plain, live, plainServer, liveServer;
        for (int round = 0; round < rounds; ++round) {
            const Idle without = run(false, exercised, span);
            const Idle with = run(true, exercised, span);
            plain.push_back(without.programMs);
            plainServer.push_back(without.serverMs);
            live.push_back(with.programMs);
            liveServer.push_back(with.serverMs);
        }
        using vemra::bench::median;
        std::printf("  %-26s without --monitor %7.3f ms per second (X server %.3f)\n", state,
                    median(plain), median(plainServer));
        std::printf("  %-26s with --monitor    %7.3f ms per second (X server %.3f): the live view "
                    "%+.3f\n",
                    state, median(live), median(liveServer), median(live) - median(plain));
    }
    std::printf("goal: the live view at most 0.3 ms per second while idle\n");
    return 0;
}

// How fast received bytes get through the port component, against the floor of reading a pty.
//
// Each run pushes 16 MiB into the master side of a fresh pty pair as fast as the pty takes them
// (a writer thread that waits whenever the pty is full; the line speed means nothing to a pty),
// once with the port component on the slave side (a listener that takes every batch with
// GetBlock, support/port_flood.h) and once with plain `cat` reading the slave into /dev/null.
// It prints MiB/s and the reader's CPU milliseconds per MiB: for the component the CPU time of
// the thread running the event loop, for cat that of the cat process.
//
//   port_throughput [runs]     (default 3; the medians are printed last)

#include "bench_support.h"
#include "child_process.h"
#include "port_flood.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vemra::bench::FloodFigures;
using vemra::bench::kFloodBytes;
using vemra::bench::kMiB;
using vemra::bench::median;

FloodFigures runComponent() {
    vemra::test::PtyPair pty;
    vemra::test::TempDir dir;
    pty.linkAs(dir / "COM1");
    vemra::TApdComPort port(dir.path());
    vemra::bench::PortFlood flood(port);
    return flood.push(pty.masterFd());
}

FloodFigures runCat() {
    vemra::test::PtyPair pty;
    // Its output is thrown away, and its EIO at the hang-up that ends it is expected.
    const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    vemra::test::ChildProcess cat({"/bin/cat", pty.slavePath().string()}, {}, {},
                                  {{STDOUT_FILENO, discard}, {STDERR_FILENO, discard}});
    ::close(discard);
    // Let cat start and block in its first read, so the clock runs for reading, not for exec.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto start = Clock::now();
    std::thread writer = vemra::bench::startFloodWriter(pty.masterFd());
    writer.join();
    vemra::bench::waitUntilRead(pty.slaveFd()); // cat has read everything
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    pty.closeMaster(); // the hang-up ends cat
    if (!cat.waitExit(std::chrono::seconds(10))) {
        std::fprintf(stderr, "cat did not end at the hang-up\n");
        std::exit(1);
    }
    const double cpuMs = std::chrono::duration<double, std::milli>(cat.cpuTime()).count();
    return {kFloodBytes / kMiB / elapsed.count(), cpuMs / (kFloodBytes / kMiB)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<double> componentRate, componentCpu, catRate, catCpu;
    std::printf("16 MiB through a pty, %d runs\n", runs);
    for (int run = 1; run <= runs; ++run) {
        const FloodFigures component = runComponent();
        const FloodFigures plainCat = runCat();
        std::printf("run %d: component %7.1f MiB/s %6.3f ms CPU/MiB | cat %7.1f MiB/s %6.3f ms "
                    "CPU/MiB\n",
                    run, component.mibPerSecond, component.cpuMsPerMib, plainCat.mibPerSecond,
                    plainCat.cpuMsPerMib);
        componentRate.push_back(component.mibPerSecond);
        componentCpu.push_back(component.cpuMsPerMib);
        catRate.push_back(plainCat.mibPerSecond);
        catCpu.push_back(plainCat.cpuMsPerMib);
    }
    const double rate = median(componentRate), cpu = median(componentCpu);
    const double catRateMedian = median(catRate), catCpuMedian = median(catCpu);
    std::printf("median: component %7.1f MiB/s %6.3f ms CPU/MiB | cat %7.1f MiB/s %6.3f ms "
                "CPU/MiB\n",
                rate, cpu, catRateMedian, catCpuMedian);
    std::printf("component/cat: CPU per MiB %.2fx (goal <= 1.5x), throughput %.2f (goal >= "
                "0.75)\n",
                cpu / catCpuMedian, rate / catRateMedian);
    return 0;
}

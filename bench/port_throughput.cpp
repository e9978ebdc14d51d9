// How fast received bytes get through the port component, against the floor of reading a pty.
//
// Each run pushes 16 MiB into the master side of a fresh pty pair as fast as the pty takes them
// (a writer thread that waits whenever the pty is full; the line speed means nothing to a pty),
// once with the port component on the slave side (a listener that takes every batch with
// GetBlock) and once with plain `cat` reading the slave into /dev/null. It prints MiB/s and the
// reader's CPU milliseconds per MiB: for the component the CPU time of the thread running the
// event loop, for cat that of the cat process.
//
//   port_throughput [runs]     (default 3; the medians are printed last)

#include "bench_support.h"
#include "child_process.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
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
using vemra::bench::median;
using vemra::bench::threadCpuMs;
constexpr std::size_t kTotal = 16u << 20;
constexpr double kMiB = 1 << 20;

// Writes kTotal bytes to the master, as fast as the pty takes them.
std::thread startWriter(int master) {
    return std::thread([master] {
        std::string chunk(64 * 1024, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 31 % 256);
        for (std::size_t sent = 0; sent < kTotal; sent += chunk.size())
            vemra::bench::writeAll(master, std::string_view(chunk).substr(0, kTotal - sent));
    });
}

struct Figures {
    double mibPerSecond;
    double cpuMsPerMib;
};

class TakingReader : public vemra::PortReader {
public:
    explicit TakingReader(QEventLoop& loop)
        : loop_(loop) {}
    void readerLinked(vemra::TApdComPort&) override {}
    void readerUnlinked(vemra::TApdComPort&) override {}
    void bytesWaiting(vemra::TApdComPort& port, std::size_t) override {
        received += port.GetBlock(buffer_);
        if (received >= kTotal)
            loop_.quit();
    }
    std::size_t received = 0;

private:
    QEventLoop& loop_;
    std::vector<std::uint8_t> buffer_ =
        std::vector<std::uint8_t>(vemra::TApdComPort::kReceiveBatch);
};

Figures runComponent() {
    vemra::test::PtyPair pty;
    vemra::test::TempDir dir;
    pty.linkAs(dir / "COM1");

    QEventLoop loop;
    TakingReader listener(loop);
    vemra::TApdComPort port(dir.path());
    port.SetReader(&listener);
    port.Loaded();
    QTimer::singleShot(std::chrono::seconds(60), &loop, [&] {
        std::fprintf(stderr, "component: timed out at %zu bytes\n", listener.received);
        std::exit(1);
    });

    const double cpuBefore = threadCpuMs();
    const auto start = Clock::now();
    std::thread writer = startWriter(pty.masterFd());
    loop.exec();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const double cpu = threadCpuMs() - cpuBefore;
    writer.join();
    port.SetReader(nullptr);
    return {kTotal / kMiB / elapsed.count(), cpu / (kTotal / kMiB)};
}

Figures runCat() {
    vemra::test::PtyPair pty;
    // Its output is thrown away, and its EIO at the hang-up that ends it is expected.
    const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    vemra::test::ChildProcess cat({"/bin/cat", pty.slavePath().string()}, {}, {},
                                  {{STDOUT_FILENO, discard}, {STDERR_FILENO, discard}});
    ::close(discard);
    // Let cat start and block in its first read, so the clock runs for reading, not for exec.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto start = Clock::now();
    std::thread writer = startWriter(pty.masterFd());
    writer.join();
    vemra::bench::waitUntilRead(pty.slaveFd()); // cat has read everything
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    pty.closeMaster(); // the hang-up ends cat
    if (!cat.waitExit(std::chrono::seconds(10))) {
        std::fprintf(stderr, "cat did not end at the hang-up\n");
        std::exit(1);
    }
    const double cpuMs = std::chrono::duration<double, std::milli>(cat.cpuTime()).count();
    return {kTotal / kMiB / elapsed.count(), cpuMs / (kTotal / kMiB)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<double> componentRate, componentCpu, catRate, catCpu;
    std::printf("16 MiB through a pty, %d runs\n", runs);
    for (int run = 1; run <= runs; ++run) {
        const Figures component = runComponent();
        const Figures plainCat = runCat();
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

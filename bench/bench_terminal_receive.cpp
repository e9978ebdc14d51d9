// The whole receive path: bytes written on a pty's master side, read by the serial-port
// component, fed to the terminal panel's screen and painted by the panel (a shown widget on
// the offscreen platform). Three rounds, each with:
// - a flood: 16 MiB of 80-byte lines (78 characters, CR, LF) written from another thread as
//   fast as the pty takes them. Prints MiB/s and the GUI thread's CPU milliseconds per MiB,
//   beside plain `cat` reading the same amount from another pty in the same round; the batches
//   the port announced and the panel's repaints; and the slowest round trip of the event loop
//   during the flood (a 0 ms single-shot posted every 10 ms, its delay measured);
// - a sustained flood: the same lines again and again for 2 s, for the repaint rate and the
//   event loop's slowest round trip over a span long enough to mean something;
// - latency: 200 single bytes, 25 ms apart, each timed from its write on the pty to the end of
//   the panel's paint that shows it; p50 and p99.
// Then the medians of the three rounds.

#include "bench_support.h"
#include "child_process.h"
#include "link/comm_port.h"
#include "link/terminal_panel.h"
#include "pty_pair.h"
#include "temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vemra::TApdComPort;
using vemra::TApdTerminal;
using vemra::bench::median;
using vemra::bench::threadCpuMs;
using vemra::bench::writeAll;

constexpr std::size_t kFloodSize = 16u << 20;
constexpr double kMiB = 1 << 20;

// The panel with counters for what the benchmark reports.
class CountingPanel : public TApdTerminal {
public:
    using TApdTerminal::TApdTerminal;

    std::uint64_t batches = 0;
    std::uint64_t received = 0;
    std::uint64_t paints = 0;
    qint64 lastPaintEnd = 0; // ns on `clock`
    qint64 paintNs = 0;      // spent in paintEvent
    QElapsedTimer clock;

protected:
    void portDataAvailable(TApdComPort& port, std::size_t count) override {
        ++batches;
        received += count;
        TApdTerminal::portDataAvailable(port, count);
    }
    void paintEvent(QPaintEvent* event) override {
        const qint64 start = clock.nsecsElapsed();
        TApdTerminal::paintEvent(event);
        ++paints;
        lastPaintEnd = clock.nsecsElapsed();
        paintNs += lastPaintEnd - start;
    }
};

std::string floodBytes() {
    std::string bytes;
    bytes.reserve(kFloodSize);
    for (int line = 0; bytes.size() < kFloodSize; ++line) {
        for (int i = 0; i < 78; ++i)
            bytes += char('!' + (line + i) % 94);
        bytes += "\r\n";
    }
    bytes.resize(kFloodSize);
    return bytes;
}

// The event loop's round trip: how late a 0 ms single-shot posted every 10 ms runs.
struct LoopProbe {
    QTimer timer;
    QElapsedTimer clock;
    qint64 slowestNs = 0;
    int runs = 0;

    LoopProbe() {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 posted = clock.nsecsElapsed();
            QTimer::singleShot(0, [this, posted] {
                slowestNs = std::max(slowestNs, clock.nsecsElapsed() - posted);
                ++runs;
            });
        });
        timer.start(10);
    }
};

// A shown panel linked to a pty as COM1.
struct Rig {
    vemra::test::TempDir dir;
    vemra::test::PtyPair pty;
    TApdComPort port{dir.path()};
    CountingPanel panel{port};

    Rig() {
        pty.linkAs(dir / "COM1");
        port.Loaded();
        panel.show();
        if (!QTest::qWaitForWindowExposed(&panel))
            std::printf("the panel did not show\n");
        QTest::qWait(50);
        panel.clock.start();
    }
};

struct Flood {
    double mibPerSecond = 0;
    double cpuMsPerMib = 0;
    std::uint64_t batches = 0;
    std::uint64_t paints = 0;
    double slowestLoopMs = 0;
    int probes = 0;
};

Flood floodThePanel(const std::string& bytes) {
    Rig rig;
    CountingPanel& panel = rig.panel;
    const std::uint64_t paintsBefore = panel.paints;
    LoopProbe probe;
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    std::thread writer([&] { writeAll(rig.pty.masterFd(), bytes); });
    while (panel.received < bytes.size() && wall.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the probe wakes it
    const double cpuMs = threadCpuMs() - cpuStart;
    const double seconds = wall.nsecsElapsed() / 1e9;
    writer.join();
    if (panel.received < bytes.size())
        std::printf("  only %llu of %zu bytes arrived\n",
                    static_cast<unsigned long long>(panel.received), bytes.size());
    return {bytes.size() / kMiB / seconds, cpuMs / (bytes.size() / kMiB), panel.batches,
            panel.paints - paintsBefore,   probe.slowestNs / 1e6,         probe.runs};
}

struct Sustained {
    double mibPerSecond = 0;
    std::uint64_t batches = 0;
    std::uint64_t paints = 0;
    double paintsPerSecond = 0;
    double slowestLoopMs = 0;
    int probes = 0;
    double msPerPaint = 0;
};

Sustained sustainedFlood(const std::string& bytes) {
    Rig rig;
    CountingPanel& panel = rig.panel;
    const std::string piece = bytes.substr(0, 1 << 20);
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!stop)
            writeAll(rig.pty.masterFd(), piece);
        done = true;
    });
    // Measure once the flood is under way.
    while (panel.received == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::uint64_t paintsBefore = panel.paints;
    const std::uint64_t batchesBefore = panel.batches;
    const std::uint64_t receivedBefore = panel.received;
    const qint64 paintNsBefore = panel.paintNs;
    LoopProbe probe;
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = wall.nsecsElapsed() / 1e9;
    Sustained result{
        (panel.received - receivedBefore) / kMiB / seconds,
        panel.batches - batchesBefore,
        panel.paints - paintsBefore,
        (panel.paints - paintsBefore) / seconds,
        probe.slowestNs / 1e6,
        probe.runs,
        (panel.paintNs - paintNsBefore) / 1e6 /
            static_cast<double>(std::max<std::uint64_t>(1, panel.paints - paintsBefore))};
    stop = true;
    probe.timer.stop();
    // The writer finishes its last piece, which the panel has to take in.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    writer.join();
    return result;
}

struct Cat {
    double mibPerSecond = 0;
    double cpuMsPerMib = 0;
};

// Plain `cat` reading the slave side of a fresh pty while the same bytes are written to it.
Cat floodCat(const std::string& bytes) {
    vemra::test::PtyPair pty;
    // Its output is thrown away; its read error when the master closes is how it ends, not news.
    const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    QElapsedTimer wall;
    wall.start();
    vemra::test::ChildProcess cat({"/bin/cat", pty.slavePath().string()}, {}, {},
                                  {{STDOUT_FILENO, discard}, {STDERR_FILENO, discard}});
    ::close(discard);

    writeAll(pty.masterFd(), bytes);
    vemra::bench::waitUntilRead(pty.slaveFd()); // cat has read everything
    const double seconds = wall.nsecsElapsed() / 1e9;
    pty.closeMaster(); // cat's next read fails and it ends
    if (!cat.waitExit(std::chrono::seconds(10))) {
        std::printf("cat did not end at the hang-up\n");
        std::exit(1);
    }
    const double cpuMs = std::chrono::duration<double, std::milli>(cat.cpuTime()).count();
    return {bytes.size() / kMiB / seconds, cpuMs / (bytes.size() / kMiB)};
}

struct Latency {
    double p50Ms = 0;
    double p99Ms = 0;
};

Latency latencyOfSingleBytes() {
    Rig rig;
    CountingPanel& panel = rig.panel;
    vemra::test::PtyPair& pty = rig.pty;

    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
        QTest::qWait(25); // longer than a frame, so no repaint is held back
        const std::uint64_t before = panel.received;
        const char byte = char('a' + i % 26);
        const qint64 written = panel.clock.nsecsElapsed();
        if (::write(pty.masterFd(), &byte, 1) != 1) {
            std::perror("write to pty master");
            std::exit(1);
        }
        QElapsedTimer guard;
        guard.start();
        while ((panel.received == before || panel.lastPaintEnd < written) && guard.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        samples.push_back((panel.lastPaintEnd - written) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    const std::string bytes = floodBytes();

    std::vector<double> rate, cpu, catRate, catCpu, ratio, loop, p50, p99, perSecond, sustainedRate,
        sustainedLoop;
    for (int round = 1; round <= 3; ++round) {
        const Flood flood = floodThePanel(bytes);
        const Cat cat = floodCat(bytes);
        const Sustained sustained = sustainedFlood(bytes);
        const Latency latency = latencyOfSingleBytes();
        std::printf(
            "round %d:\n"
            "  16 MiB flood: panel %.1f MiB/s, %.2f CPU ms/MiB; cat %.1f MiB/s, %.2f CPU "
            "ms/MiB (ratio %.2f); %llu batches, %llu repaints; slowest loop round trip "
            "%.2f ms (%d probes)\n"
            "  2 s flood: %.1f MiB/s, %llu batches, %llu repaints (%.1f/s, %.2f ms each); "
            "slowest loop round trip %.2f ms (%d probes)\n"
            "  single bytes: latency p50 %.2f ms, p99 %.2f ms\n",
            round, flood.mibPerSecond, flood.cpuMsPerMib, cat.mibPerSecond, cat.cpuMsPerMib,
            flood.cpuMsPerMib / cat.cpuMsPerMib, static_cast<unsigned long long>(flood.batches),
            static_cast<unsigned long long>(flood.paints), flood.slowestLoopMs, flood.probes,
            sustained.mibPerSecond, static_cast<unsigned long long>(sustained.batches),
            static_cast<unsigned long long>(sustained.paints), sustained.paintsPerSecond,
            sustained.msPerPaint, sustained.slowestLoopMs, sustained.probes, latency.p50Ms,
            latency.p99Ms);
        if (flood.paints > flood.batches || sustained.paints > sustained.batches)
            std::printf("  more repaints than batches!\n");
        rate.push_back(flood.mibPerSecond);
        cpu.push_back(flood.cpuMsPerMib);
        catRate.push_back(cat.mibPerSecond);
        catCpu.push_back(cat.cpuMsPerMib);
        ratio.push_back(flood.cpuMsPerMib / cat.cpuMsPerMib);
        loop.push_back(std::max(flood.slowestLoopMs, sustained.slowestLoopMs));
        perSecond.push_back(sustained.paintsPerSecond);
        sustainedRate.push_back(sustained.mibPerSecond);
        p50.push_back(latency.p50Ms);
        p99.push_back(latency.p99Ms);
    }
    std::printf("\nmedians of 3 rounds:\n"
                "  receive path, 16 MiB of 80-byte lines: %.1f MiB/s (goal at least 26); "
                "sustained %.1f MiB/s\n"
                "  CPU per MiB: panel %.2f ms, cat %.2f ms, ratio %.2f (goal at most 1.3); cat "
                "read at %.1f MiB/s\n"
                "  repaints during a sustained flood: %.1f per second (goal at most about 60, "
                "and no more than batches)\n"
                "  slowest event-loop round trip during the floods: %.2f ms (goal under 50)\n"
                "  single byte to painted: p50 %.2f ms (goal under 5), p99 %.2f ms (goal under "
                "16)\n",
                median(rate), median(sustainedRate), median(cpu), median(catCpu), median(ratio),
                median(catRate), median(perSecond), median(loop), median(p50), median(p99));
    return 0;
}

// The whole receive path: bytes written on a pty's master side, read by the serial-port
// component, fed to the terminal panel's screen and painted by the panel (a shown widget on
// the offscreen platform). Three rounds, each with:
// - a flood: 16 MiB of 80-byte lines (78 characters, CR, LF) written from another thread as
//   fast as the pty takes them. Prints MiB/s and the GUI thread's CPU milliseconds per MiB,
//   beside plain `cat` reading the same amount from another pty in the same round; the batches
//   the port announced and the panel's repaints; and the slowest round trip of the event loop
//   during the flood (a 0 ms single-shot posted every 10 ms, its delay measured);
// - latency: 200 single bytes, 25 ms apart, each timed from its write on the pty to the end of
//   the panel's paint that shows it; p50 and p99.
// Then the medians of the three rounds.

#include "link/comport.h"
#include "link/terminal_panel.h"
#include "pty_pair.h"
#include "temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using vemra::TApdComPort;
using vemra::TApdTerminal;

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
    QElapsedTimer clock;

protected:
    void portDataAvailable(TApdComPort& port, std::size_t count) override {
        ++batches;
        received += count;
        TApdTerminal::portDataAvailable(port, count);
    }
    void paintEvent(QPaintEvent* event) override {
        TApdTerminal::paintEvent(event);
        ++paints;
        lastPaintEnd = clock.nsecsElapsed();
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

// Writes all of `bytes` to the non-blocking `fd`, waiting whenever the pty is full.
void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            std::perror("write to pty master");
            std::exit(1);
        }
    }
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Flood {
    double mibPerSecond = 0;
    double cpuMsPerMib = 0;
    std::uint64_t batches = 0;
    std::uint64_t paints = 0;
    double paintsPerSecond = 0;
    double slowestLoopMs = 0;
};

Flood floodThePanel(const std::string& bytes) {
    vemra::test::TempDir dir;
    vemra::test::PtyPair pty;
    pty.linkAs(dir / "COM1");
    TApdComPort port(dir.path());
    CountingPanel panel(port);
    port.Loaded();
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel))
        std::printf("the panel did not show\n");
    QTest::qWait(50);
    panel.clock.start();
    const std::uint64_t paintsBefore = panel.paints;

    // The event loop's round trip: how late a 0 ms single-shot posted every 10 ms runs.
    qint64 slowestNs = 0;
    QElapsedTimer loopClock;
    loopClock.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 posted = loopClock.nsecsElapsed();
        QTimer::singleShot(
            0, [&, posted] { slowestNs = std::max(slowestNs, loopClock.nsecsElapsed() - posted); });
    });
    probe.start(10);

    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    std::thread writer([&] { writeAll(pty.masterFd(), bytes); });
    while (panel.received < bytes.size() && wall.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the probe wakes it
    if (panel.received < bytes.size())
        std::printf("  only %llu of %zu bytes arrived\n",
                    static_cast<unsigned long long>(panel.received), bytes.size());
    const double cpuMs = threadCpuMs() - cpuStart;
    const double seconds = wall.nsecsElapsed() / 1e9;
    writer.join();
    probe.stop();

    Flood result;
    result.mibPerSecond = bytes.size() / kMiB / seconds;
    result.cpuMsPerMib = cpuMs / (bytes.size() / kMiB);
    result.batches = panel.batches;
    result.paints = panel.paints - paintsBefore;
    result.paintsPerSecond = result.paints / seconds;
    result.slowestLoopMs = slowestNs / 1e6;
    return result;
}

struct Cat {
    double mibPerSecond = 0;
    double cpuMsPerMib = 0;
};

// Plain `cat` reading the slave side of a fresh pty while the same bytes are written to it.
Cat floodCat(const std::string& bytes) {
    vemra::test::PtyPair pty;
    const std::string slave = pty.slavePath().string();
    const int watch = ::open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char catName[] = "cat";
    std::vector<char*> argv{catName, const_cast<char*>(slave.c_str()), nullptr};
    pid_t pid = 0;
    QElapsedTimer wall;
    wall.start();
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawnp cat");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);

    writeAll(pty.masterFd(), bytes);
    // Done when the slave's input queue is empty: cat has read everything.
    for (int waiting = 1; waiting > 0;) {
        if (::ioctl(watch, FIONREAD, &waiting) != 0)
            break;
        if (waiting > 0)
            ::usleep(200);
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    pty.closeMaster(); // cat's next read fails and it ends
    ::close(watch);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return {bytes.size() / kMiB / seconds, cpuMs / (bytes.size() / kMiB)};
}

struct Latency {
    double p50Ms = 0;
    double p99Ms = 0;
};

Latency latencyOfSingleBytes() {
    vemra::test::TempDir dir;
    vemra::test::PtyPair pty;
    pty.linkAs(dir / "COM1");
    TApdComPort port(dir.path());
    CountingPanel panel(port);
    port.Loaded();
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel))
        std::printf("the panel did not show\n");
    QTest::qWait(50);
    panel.clock.start();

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string bytes = floodBytes();

    std::vector<double> rate, cpu, catRate, catCpu, ratio, loop, p50, p99, perSecond;
    for (int round = 1; round <= 3; ++round) {
        const Flood flood = floodThePanel(bytes);
        const Cat cat = floodCat(bytes);
        const Latency latency = latencyOfSingleBytes();
        std::printf("round %d: panel %.1f MiB/s, %.2f CPU ms/MiB; cat %.1f MiB/s, %.2f CPU "
                    "ms/MiB (ratio %.2f); %llu batches, %llu repaints (%.1f/s); slowest loop "
                    "round trip %.1f ms; latency p50 %.2f ms, p99 %.2f ms\n",
                    round, flood.mibPerSecond, flood.cpuMsPerMib, cat.mibPerSecond, cat.cpuMsPerMib,
                    flood.cpuMsPerMib / cat.cpuMsPerMib,
                    static_cast<unsigned long long>(flood.batches),
                    static_cast<unsigned long long>(flood.paints), flood.paintsPerSecond,
                    flood.slowestLoopMs, latency.p50Ms, latency.p99Ms);
        if (flood.paints > flood.batches)
            std::printf("  more repaints than batches!\n");
        rate.push_back(flood.mibPerSecond);
        cpu.push_back(flood.cpuMsPerMib);
        catRate.push_back(cat.mibPerSecond);
        catCpu.push_back(cat.cpuMsPerMib);
        ratio.push_back(flood.cpuMsPerMib / cat.cpuMsPerMib);
        perSecond.push_back(flood.paintsPerSecond);
        loop.push_back(flood.slowestLoopMs);
        p50.push_back(latency.p50Ms);
        p99.push_back(latency.p99Ms);
    }
    std::printf("\nmedians of 3 rounds:\n"
                "  receive path, 16 MiB of 80-byte lines: %.1f MiB/s (goal at least 26)\n"
                "  CPU per MiB: panel %.2f ms, cat %.2f ms, ratio %.2f (goal at most 1.3); cat "
                "read at %.1f MiB/s\n"
                "  repaints: %.1f per second (goal at most about 60, and no more than batches)\n"
                "  slowest event-loop round trip during the flood: %.1f ms (goal under 50)\n"
                "  single byte to painted: p50 %.2f ms (goal under 5), p99 %.2f ms (goal under "
                "16)\n",
                median(rate), median(cpu), median(catCpu), median(ratio), median(catRate),
                median(perSecond), median(loop), median(p50), median(p99));
    return 0;
}

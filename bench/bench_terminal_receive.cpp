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
// - latency: 200 single bytes, 50 ms apart (each after a quiet spell longer than a frame and the
//   hold of the reads after it), each timed from its write on the pty to the end of the panel's
//   paint that shows it; p50 and p99.
// - the flood fed at a steady 1, 10 and 100 MiB/s (what is due written every millisecond) for
//   2 s each: the rate got, the GUI thread's CPU per MiB set against the 16 MiB flood's of the
//   same round (goal at 10 MiB/s: at most 1.5x), the batches and repaints a second.
// Each of the three again with the session log on, as --log FILE has it (a Session watching the
// port, its log a file in the rig's folder opened for appending): CPU per MiB of the GUI thread
// and of the whole receive path (every thread of the process but the writer's, the log's writer
// thread included, until the log is written out), set against the same flood with the log off;
// how much of the log fell behind and was dropped; the slowest round trip; and how often the
// log's thread woke (its context switches) against the batches it was given.
// The 16 MiB flood a third time with the log on and the reply rules set (a prompt and a pattern)
// and a command's reply window open, so the flood is a reply the rules follow: CPU per MiB against
// the log on without them (goal at most 1.05x).
// Then the medians of the rounds.
//
// --long SECONDS: instead, one sustained flood with the log on for SECONDS (10 minutes for the
// memory figure), the process's resident memory after 10 s and then every minute, with the
// rate, the CPU per MiB and the slowest round trip of each minute, and at the end how much the
// log dropped. The log is rotated away whenever it passes 1 GiB, to keep the disk free. With
// --judged, the reply rules are set and the whole flood is one reply they follow (its first
// 64 KiB judged, the rest counted), for memory that stays flat under them too.
//
// --traffic: the flood with the traffic view open, and closed, against none (see trafficRounds).
//
//   bench_terminal_receive [--rounds N] [--long SECONDS [--judged] | --traffic]

#include "app/traffic_view.h"
#include "bench_support.h"
#include "child_process.h"
#include "exercise/run_options.h"
#include "exercise/session.h"
#include "port_flood.h"
#include "process_figures.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "temp_dir.h"
#include "terminal/terminal_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using vemra::TApdComPort;
using vemra::TApdTerminal;
using vemra::bench::kFloodBytes;
using vemra::bench::kMiB;
using vemra::bench::median;
using vemra::bench::threadCpuMs;
using vemra::bench::writeAll;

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
    void bytesWaiting(TApdComPort& port, std::size_t count) override {
        ++batches;
        received += count;
        TApdTerminal::bytesWaiting(port, count);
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
    bytes.reserve(kFloodBytes);
    for (int line = 0; bytes.size() < kFloodBytes; ++line) {
        for (int i = 0; i < 78; ++i)
            bytes += char('!' + (line + i) % 94);
        bytes += "\r\n";
    }
    bytes.resize(kFloodBytes);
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

// The threads of this process now.
std::set<pid_t> threadIds() {
    std::set<pid_t> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::atoi(task.path().filename().c_str()));
    return ids;
}

// CPU time of one of our threads so far, in milliseconds (0 once it has ended).
double threadCpuMsOf(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    double ns = 0;
    stat >> ns;
    return ns / 1e6;
}

// How often one of our threads has been switched out so far: each wait it sleeps in, and each
// time the scheduler took the core away.
long switchesOf(pid_t thread) {
    return vemra::test::statusValue(thread, "voluntary_ctxt_switches") +
           vemra::test::statusValue(thread, "nonvoluntary_ctxt_switches");
}

// CPU time of every thread of the process so far, ended ones included, in milliseconds.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// What a log says it dropped because its writing fell behind ("= log: N events with B bytes
// were dropped ..."), and how large it is.
struct LogFigures {
    std::uint64_t droppedEvents = 0;
    std::uint64_t droppedBytes = 0;
    std::uint64_t size = 0;

    void add(const std::filesystem::path& log) {
        static constexpr std::string_view kMark = " bytes were dropped while writing fell behind";
        std::ifstream in(log, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        std::string text;
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
               in.gcount() > 0) {
            size += static_cast<std::uint64_t>(in.gcount());
            text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
            const auto lastLf = text.rfind('\n');
            if (lastLf == std::string::npos)
                continue;
            const std::string_view lines(text.data(), lastLf + 1);
            for (auto at = lines.find(kMark); at != std::string_view::npos;
                 at = lines.find(kMark, at + 1)) {
                const auto note = lines.rfind("= log: ", at);
                unsigned long long events = 0;
                unsigned long long bytes = 0;
                if (note != std::string_view::npos &&
                    std::sscanf(lines.data() + note, "= log: %llu events with %llu", &events,
                                &bytes) == 2) {
                    droppedEvents += events;
                    droppedBytes += bytes;
                }
            }
            text.erase(0, lastLf + 1);
        }
    }
};

// A shown panel linked to a pty as COM1; with `logged`, a session log on, as --log has it; with
// `judged` too, a prompt and a pattern set and a command's reply window open.
struct Rig {
    explicit Rig(bool logged = false, bool judged = false) {
        pty.linkAs(dir / "COM1");
        if (logged)
            startLog(judged);
        port.Loaded();
        if (judged)
            session->commandSent(vemra::Command::Help);
        panel.show();
        if (!QTest::qWaitForWindowExposed(&panel))
            std::printf("the panel did not show\n");
        QTest::qWait(50);
        panel.clock.start();
    }

    // The log written out to its end, its thread stopped.
    void finishLog() {
        if (session)
            session->finish();
    }

    std::filesystem::path logPath() const { return dir / "run.log"; }

    vemra::test::TempDir dir;
    vemra::test::PtyPair pty;
    std::optional<vemra::Session> session; // before the port: it sees the port close
    TApdComPort port{dir.path()};
    CountingPanel panel{port};
    pid_t logThread = 0; // the log's writer thread, while the log is on

private:
    void startLog(bool judged) {
        vemra::ReplyRules rules;
        if (judged) {
            rules.prompt = "\r\n> ";
            rules.patterns[vemra::Command::Help] =
                std::get<vemra::ReplyPattern>(vemra::patternFromText("^Commands"));
        }
        session.emplace(vemra::SessionSetup{.program = "bench_terminal_receive",
                                            .version = "bench",
                                            .folder = dir.path().string(),
                                            .options = "--log run.log",
                                            .rules = std::move(rules)});
        auto opened = vemra::openForAppending(logPath().string());
        auto* log = std::get_if<vemra::AppendFile>(&opened);
        if (!log) {
            std::printf("cannot open the log: %s\n", std::get<std::string>(opened).c_str());
            std::exit(1);
        }
        const std::set<pid_t> before = threadIds();
        session->setLog(log->fd.release(), log->path);
        for (const pid_t id : threadIds())
            if (!before.contains(id))
                logThread = id;
        session->watch(port);
    }
};

struct Flood {
    double mibPerSecond = 0;
    double cpuMsPerMib = 0;     // the GUI thread's
    double processMsPerMib = 0; // every thread's but the writer's, the log written out
    std::uint64_t batches = 0;
    std::uint64_t paints = 0;
    double slowestLoopMs = 0;
    int probes = 0;
    long logSwitches = 0; // of the log's thread during the flood
    double logMiB = 0;
    std::uint64_t droppedBytes = 0;
};

Flood floodThePanel(const std::string& bytes, bool logged, bool judged = false) {
    Rig rig(logged, judged);
    CountingPanel& panel = rig.panel;
    const std::uint64_t paintsBefore = panel.paints;
    const std::uint64_t batchesBefore = panel.batches;
    const long switchesBefore = logged ? switchesOf(rig.logThread) : 0;
    LoopProbe probe;
    QElapsedTimer wall;
    wall.start();
    const double processStart = processCpuMs();
    const double cpuStart = threadCpuMs();
    double writerMs = 0;
    std::thread writer([&] {
        const double start = threadCpuMs();
        writeAll(rig.pty.masterFd(), bytes);
        writerMs = threadCpuMs() - start;
    });
    while (panel.received < bytes.size() && wall.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the probe wakes it
    const double cpuMs = threadCpuMs() - cpuStart;
    const double seconds = wall.nsecsElapsed() / 1e9;
    writer.join();
    const long logSwitches = logged ? switchesOf(rig.logThread) - switchesBefore : 0;
    rig.finishLog();
    const double processMs = processCpuMs() - processStart - writerMs;
    LogFigures logFigures;
    if (logged)
        logFigures.add(rig.logPath());
    if (panel.received < bytes.size())
        std::printf("  only %llu of %zu bytes arrived\n",
                    static_cast<unsigned long long>(panel.received), bytes.size());
    const double mib = bytes.size() / kMiB;
    return {mib / seconds,
            cpuMs / mib,
            processMs / mib,
            panel.batches - batchesBefore,
            panel.paints - paintsBefore,
            probe.slowestNs / 1e6,
            probe.runs,
            logSwitches,
            static_cast<double>(logFigures.size) / kMiB,
            logFigures.droppedBytes};
}

// A thread that writes the first MiB of `bytes` into `fd` again and again, as a line that never
// pauses, until finish(): that lets the event loop take in its last piece, then joins it.
class EndlessFlood {
public:
    EndlessFlood(int fd, const std::string& bytes)
        : piece_(bytes.substr(0, 1 << 20))
        , thread_([this, fd] {
            while (!stop_)
                writeAll(fd, piece_);
            done_ = true;
        }) {}
    ~EndlessFlood() { finish(); }
    EndlessFlood(const EndlessFlood&) = delete;
    EndlessFlood& operator=(const EndlessFlood&) = delete;

    void finish() {
        if (!thread_.joinable())
            return;
        stop_ = true;
        while (!done_)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        thread_.join();
    }

private:
    const std::string piece_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct Sustained {
    double mibPerSecond = 0;
    std::uint64_t batches = 0;
    std::uint64_t paints = 0;
    double paintsPerSecond = 0;
    double slowestLoopMs = 0;
    int probes = 0;
    double msPerPaint = 0;
};

Sustained sustainedFlood(const std::string& bytes, bool logged) {
    Rig rig(logged);
    CountingPanel& panel = rig.panel;
    EndlessFlood writer(rig.pty.masterFd(), bytes);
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
    probe.timer.stop();
    writer.finish(); // its last piece the panel has to take in too
    return result;
}

struct Fed {
    double mibPerSecond = 0; // got
    double cpuMsPerMib = 0;  // the GUI thread's
    double batchesPerSecond = 0;
    double paintsPerSecond = 0;
};

// The flood's lines fed at `mibPerSecond` for `seconds`: each millisecond what is due by then is
// written (waiting while the pty is full, so a panel that cannot keep up slows the feed).
Fed fedFlood(const std::string& bytes, double mibPerSecond, double seconds) {
    using Clock = std::chrono::steady_clock;
    Rig rig;
    CountingPanel& panel = rig.panel;
    const std::string piece = bytes.substr(0, 1 << 20);
    const auto total = static_cast<std::uint64_t>(mibPerSecond * kMiB * seconds);
    const std::uint64_t paintsBefore = panel.paints;
    const std::uint64_t batchesBefore = panel.batches;
    const std::uint64_t receivedBefore = panel.received;
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    std::thread writer([&] {
        const auto start = Clock::now();
        std::uint64_t written = 0;
        for (auto tick = start; written < total;) {
            tick += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(tick);
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const auto due =
                std::min(total, static_cast<std::uint64_t>(elapsed * mibPerSecond * kMiB));
            while (written < due) {
                const std::size_t at = written % piece.size();
                const std::size_t count = std::min<std::uint64_t>(due - written, piece.size() - at);
                writeAll(rig.pty.masterFd(), std::string_view(piece).substr(at, count));
                written += count;
            }
        }
    });
    while (panel.received - receivedBefore < total && wall.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double cpuMs = threadCpuMs() - cpuStart;
    const double span = wall.nsecsElapsed() / 1e9;
    writer.join();
    const double mib = static_cast<double>(panel.received - receivedBefore) / kMiB;
    return {mib / span, cpuMs / mib, static_cast<double>(panel.batches - batchesBefore) / span,
            static_cast<double>(panel.paints - paintsBefore) / span};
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
    long logSwitches = 0; // the log thread's context switches, for this many batches:
    std::uint64_t batches = 0;
};

Latency latencyOfSingleBytes(bool logged) {
    Rig rig(logged);
    CountingPanel& panel = rig.panel;
    vemra::test::PtyPair& pty = rig.pty;
    const std::uint64_t batchesBefore = panel.batches;
    const long switchesBefore = logged ? switchesOf(rig.logThread) : 0;

    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
        QTest::qWait(50); // longer than a frame and the hold after it: a lone byte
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
    const long logSwitches = logged ? switchesOf(rig.logThread) - switchesBefore : 0;
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100], logSwitches,
            panel.batches - batchesBefore};
}

// A sustained flood's log is rotated, as a log rotation would (renamed, then the session told to
// open its path again), whenever it passes 1 GiB, and the old file is read for what it says was
// dropped (into `old`, its size into `rotated`), then removed; until `stop`.
void rotateLogUntil(const std::atomic<bool>& stop, Rig& rig, std::atomic<std::uint64_t>& rotated,
                    LogFigures& old) {
    using namespace std::chrono_literals;
    constexpr std::uintmax_t kLogLimit = 1u << 30;
    const std::filesystem::path away = rig.logPath().string() + ".1";
    while (!stop) {
        std::this_thread::sleep_for(200ms);
        std::error_code error;
        if (std::filesystem::file_size(rig.logPath(), error) <= kLogLimit || error)
            continue;
        std::filesystem::rename(rig.logPath(), away);
        QMetaObject::invokeMethod(
            &*rig.session, [&] { rig.session->reopenLog(); }, Qt::QueuedConnection);
        // Written to the old file up to the reopening, then to a new one from its first line.
        const auto reopened = [&] {
            std::error_code missing;
            const std::uintmax_t size = std::filesystem::file_size(rig.logPath(), missing);
            return !missing && size > 0;
        };
        while (!stop && !reopened())
            std::this_thread::sleep_for(10ms);
        std::error_code unread;
        const std::uintmax_t size = std::filesystem::file_size(away, unread);
        rotated += unread ? 0 : size; // counted while it is read
        old.add(away);
        std::filesystem::remove(away);
    }
}

// The sustained flood's closing lines: memory, the slowest round trip, what the logs dropped.
void printLongFloodEnd(double startRss, double endRss, double slowestMs, double received,
                       const LogFigures& all) {
    std::printf("resident memory %.2f MiB after 10 s, %.2f MiB at the end (%+.2f MiB), peak %.2f "
                "MiB; slowest event-loop round trip after the first 10 s: %.2f ms (goal under "
                "50)\n"
                "%.0f MiB received, %.0f MiB of log written; the log dropped %llu events with "
                "%.0f MiB (%.1f %% of what was received) while its writing fell behind\n",
                startRss, endRss, endRss - startRss,
                static_cast<double>(vemra::test::statusValue(::getpid(), "VmHWM")) / 1024.0,
                slowestMs, received / kMiB, static_cast<double>(all.size) / kMiB,
                static_cast<unsigned long long>(all.droppedEvents),
                static_cast<double>(all.droppedBytes) / kMiB,
                100.0 * static_cast<double>(all.droppedBytes) / std::max(1.0, received));
}

// One sustained flood with the log on for `span`: memory, rate, CPU and stalls minute by minute.
// To keep the disk free the log is rotated, as a log rotation would (renamed, then the session
// told to open its path again), whenever it passes 1 GiB, and the old file is read for what it
// says was dropped, then removed.
int longFlood(const std::string& bytes, std::chrono::seconds span, bool judged) {
    Rig rig(true, judged);
    CountingPanel& panel = rig.panel;
    std::atomic<bool> stop{false};         // the rotator's
    std::atomic<std::uint64_t> rotated{0}; // bytes in the logs rotated away
    LogFigures old;                        // what those said, once the rotator has ended
    EndlessFlood writer(rig.pty.masterFd(), bytes);
    std::thread rotator([&] { rotateLogUntil(stop, rig, rotated, old); });
    const auto logWritten = [&] {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(rig.logPath(), error);
        return static_cast<double>(rotated + (error ? 0 : size)) / kMiB;
    };
    const auto rss = [] {
        return static_cast<double>(vemra::test::statusValue(::getpid(), "VmRSS")) / 1024.0;
    };

    std::printf("sustained flood of 80-byte lines with the session log on%s, %lld s:\n",
                judged ? " and the flood one reply the rules follow (a prompt and a pattern)" : "",
                static_cast<long long>(span.count()));
    struct Mark {
        qint64 ms;
        std::uint64_t received;
        double guiMs;
        double logMs;
    };
    LoopProbe probe;
    QElapsedTimer wall;
    wall.start();
    Mark last{0, panel.received, threadCpuMs(), threadCpuMsOf(rig.logThread)};
    const qint64 endMs = span.count() * 1000;
    qint64 nextMs = std::min<qint64>(10'000, endMs);
    double startRss = 0;
    double slowestMs = 0;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the probe wakes it
        if (wall.elapsed() < nextMs)
            continue;
        const Mark now{wall.elapsed(), panel.received, threadCpuMs(), threadCpuMsOf(rig.logThread)};
        const double mib = static_cast<double>(now.received - last.received) / kMiB;
        const double intervalSlowest = probe.slowestNs / 1e6;
        probe.slowestNs = 0;
        if (last.ms == 0)
            startRss = rss();
        else
            slowestMs = std::max(slowestMs, intervalSlowest); // the first 10 s are the warm-up
        std::printf("  %4lld s  RSS %6.2f MiB  %6.1f MiB/s  CPU per MiB: GUI thread %.2f ms, log "
                    "thread %.2f ms  slowest loop round trip %6.2f ms  log written %.0f MiB\n",
                    static_cast<long long>(now.ms / 1000), rss(), mib / ((now.ms - last.ms) / 1e3),
                    (now.guiMs - last.guiMs) / mib, (now.logMs - last.logMs) / mib, intervalSlowest,
                    logWritten());
        last = now;
        if (nextMs >= endMs)
            break;
        nextMs = std::min(endMs, nextMs < 60'000 ? 60'000 : nextMs + 60'000);
    }
    const double endRss = rss();
    stop = true;
    probe.timer.stop();
    writer.finish(); // its last piece the panel has to take in too
    rotator.join();
    rig.finishLog();
    LogFigures all = old;
    all.add(rig.logPath());
    printLongFloodEnd(startRss, endRss, slowestMs, static_cast<double>(panel.received), all);
    return 0;
}

// --traffic: the 16 MiB flood through a session watching the port, as the window has one, with the
// traffic view (--traffic) open and following beside the panel (just opened, and after a flood
// of the same), against the same with no view and with a view made and then closed. Each round runs
// them in turn; the GUI thread's CPU per MiB (goal: open at most 1.2x none, closed 1.0x), the event
// loop's slowest round trip (goal at most 16 ms), the view's frames and the rows it held and
// dropped; then a 2 s sustained flood with the view open, for the slowest round trip over a longer
// span. Before the rounds, the view's own work alone: its rows taking in the flood, and a frame.
enum class TrafficState { None, Open, Closed };

struct TrafficRig {
    explicit TrafficRig(TrafficState state) {
        pty.linkAs(dir / "COM1");
        session.emplace(vemra::SessionSetup{.program = "bench_terminal_receive",
                                            .version = "bench",
                                            .folder = dir.path().string(),
                                            .options = "--traffic"});
        if (state != TrafficState::None)
            view.emplace(*session);
        session->watch(port);
        port.Loaded();
        panel.show();
        if (view) {
            view->move(panel.frameGeometry().right() + 10, 0);
            view->show();
        }
        if (!QTest::qWaitForWindowExposed(&panel) ||
            (view && !QTest::qWaitForWindowExposed(&*view)))
            std::printf("a window did not show\n");
        if (state == TrafficState::Closed)
            view->close();
        QTest::qWait(50);
        panel.clock.start();
    }

    vemra::test::TempDir dir;
    vemra::test::PtyPair pty;
    std::optional<vemra::Session> session;
    TApdComPort port{dir.path()};
    CountingPanel panel{port};
    std::optional<vemra::TrafficView> view; // after the port: it goes first
};

struct TrafficFlood {
    double cpuMsPerMib = 0;
    double mibPerSecond = 0;
    double slowestLoopMs = 0;
    int frames = 0;
    std::uint64_t rows = 0;
    std::uint64_t dropped = 0;
};

// `bytes` through the rig, as fast as the pty takes them, and the frames after them.
void floodOnce(TrafficRig& rig, const std::string& bytes, QElapsedTimer& wall) {
    const std::uint64_t until = rig.panel.received + bytes.size();
    std::thread writer([&] { writeAll(rig.pty.masterFd(), bytes); });
    while (rig.panel.received < until && wall.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the probe wakes it
    writer.join();
}

// With `warm`, the view has taken in a flood already (it was open a while), and this is its
// second: its memory is its own by then.
TrafficFlood floodWithTraffic(const std::string& bytes, TrafficState state, bool warm = false) {
    TrafficRig rig(state);
    if (warm) {
        QElapsedTimer before;
        before.start();
        floodOnce(rig, bytes, before);
        QTest::qWait(2 * static_cast<int>(vemra::TrafficView::kFramePause.count()));
    }
    const int framesBefore = rig.view ? rig.view->frames() : 0;
    const std::uint64_t droppedBefore = rig.view ? rig.view->rows().dropped() : 0;
    LoopProbe probe;
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    floodOnce(rig, bytes, wall);
    const double seconds = wall.nsecsElapsed() / 1e9;
    // The view's last frame, which shows the flood's end, is part of its cost (and the panel's
    // last paint is part of the panel's).
    QTest::qWait(2 * static_cast<int>(vemra::TrafficView::kFramePause.count()));
    const double cpuMs = threadCpuMs() - cpuStart;
    const double mib = bytes.size() / kMiB;
    TrafficFlood flood{cpuMs / mib, mib / seconds, probe.slowestNs / 1e6, 0, 0, 0};
    if (rig.view) {
        flood.frames = rig.view->frames() - framesBefore;
        flood.rows = rig.view->rows().end() - rig.view->rows().first();
        flood.dropped = rig.view->rows().dropped() - droppedBefore;
    }
    return flood;
}

// The slowest round trip of the event loop over 2 s of a sustained flood, the view open.
double sustainedWithTraffic(const std::string& bytes) {
    TrafficRig rig(TrafficState::Open);
    EndlessFlood writer(rig.pty.masterFd(), bytes);
    while (rig.panel.received == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    LoopProbe probe;
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double slowest = probe.slowestNs / 1e6;
    probe.timer.stop();
    writer.finish();
    return slowest;
}

// The view's own work, without the port and the panel around it: the flood's bytes taken in by
// its rows in the batches the port reads (40 KiB), a frame taking them in every 2 MiB, in ms of
// the thread's CPU per MiB; the first time in a process (memory new to it) and again.
double rowsIntakeMsPerMib(const std::string& bytes) {
    constexpr std::size_t kBatch = 40u << 10;
    vemra::TrafficRows rows(vemra::CodePage::Cp1251);
    const double start = threadCpuMs();
    const auto wall = std::chrono::system_clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += kBatch) {
        const std::size_t size = std::min(kBatch, bytes.size() - at);
        rows.bytesReceived(
            wall, std::chrono::steady_clock::now(),
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), size));
        if ((at / kBatch) % 50 == 49)
            rows.take();
    }
    return (threadCpuMs() - start) / (bytes.size() / kMiB);
}

// A frame of the view following a flood: a screenful of new rows taken in and painted, as the
// view's frame does it, in ms of CPU (the rows' intake left out: it is counted above).
double frameMs(const std::string& bytes) {
    TrafficRig rig(TrafficState::Open);
    vemra::TrafficRows& rows = rig.view->rows();
    constexpr int kFrames = 200;
    double ms = 0;
    for (int i = 0; i < kFrames; ++i) {
        const auto span =
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + i * 80 * 40, 80 * 40);
        rows.bytesReceived(std::chrono::system_clock::now(), std::chrono::steady_clock::now(),
                           span);
        const double start = threadCpuMs();
        rows.take();
        rig.view->list()->refresh();
        QCoreApplication::processEvents(); // the paint
        ms += threadCpuMs() - start;
    }
    return ms / kFrames;
}

int trafficRounds(const std::string& bytes, int rounds) {
    const double firstIntake = rowsIntakeMsPerMib(bytes);
    std::vector<double> intakes;
    for (int i = 0; i < 5; ++i)
        intakes.push_back(rowsIntakeMsPerMib(bytes));
    const double frame = frameMs(bytes);
    std::printf("the view's own work: its rows take in 80-byte lines at %.2f ms of CPU per MiB "
                "(%.2f ms the first time in the process); a frame costs %.2f ms\n",
                median(intakes), firstIntake, frame);
    std::vector<double> none, open, warm, closed, openRatio, warmRatio, closedRatio, loop,
        sustained;
    for (int round = 1; round <= rounds; ++round) {
        // In turn, starting with another each round, so that a drift of the machine's speed
        // falls on each alike: no view, the view just opened, the view open a flood long, closed.
        constexpr int kKinds = 4;
        TrafficFlood floods[kKinds];
        for (int i = 0; i < kKinds; ++i) {
            const int which = (round - 1 + i) % kKinds;
            floods[which] = which == 0   ? floodWithTraffic(bytes, TrafficState::None)
                            : which == 1 ? floodWithTraffic(bytes, TrafficState::Open)
                            : which == 2 ? floodWithTraffic(bytes, TrafficState::Open, true)
                                         : floodWithTraffic(bytes, TrafficState::Closed);
        }
        const auto& [without, with, warmed, shut] = floods;
        const double slowest = sustainedWithTraffic(bytes);
        std::printf("round %d: 16 MiB flood, GUI thread CPU per MiB: no view %.2f ms (%.1f MiB/s); "
                    "view just opened %.2f ms (%.2fx; %d frames, %llu rows held, %llu dropped); "
                    "view open a flood long %.2f ms (%.2fx; %llu dropped); view closed %.2f ms "
                    "(%.2fx); slowest loop round trip: view open %.2f ms, 2 s sustained %.2f ms\n",
                    round, without.cpuMsPerMib, without.mibPerSecond, with.cpuMsPerMib,
                    with.cpuMsPerMib / without.cpuMsPerMib, with.frames,
                    static_cast<unsigned long long>(with.rows),
                    static_cast<unsigned long long>(with.dropped), warmed.cpuMsPerMib,
                    warmed.cpuMsPerMib / without.cpuMsPerMib,
                    static_cast<unsigned long long>(warmed.dropped), shut.cpuMsPerMib,
                    shut.cpuMsPerMib / without.cpuMsPerMib, with.slowestLoopMs, slowest);
        none.push_back(without.cpuMsPerMib);
        open.push_back(with.cpuMsPerMib);
        warm.push_back(warmed.cpuMsPerMib);
        closed.push_back(shut.cpuMsPerMib);
        openRatio.push_back(with.cpuMsPerMib / without.cpuMsPerMib);
        warmRatio.push_back(warmed.cpuMsPerMib / without.cpuMsPerMib);
        closedRatio.push_back(shut.cpuMsPerMib / without.cpuMsPerMib);
        loop.push_back(std::max(with.slowestLoopMs, warmed.slowestLoopMs));
        sustained.push_back(slowest);
    }
    std::printf("\nmedians of %d rounds (load average %s):\n"
                "  GUI thread CPU per MiB of a 16 MiB flood: no view %.2f ms; the traffic view "
                "open and following, just opened %.2f ms (%.2fx), open a flood long %.2f ms "
                "(%.2fx) (goal at most 1.2); closed %.2f ms (%.2fx, goal 1.0)\n"
                "  slowest event-loop round trip with the view open: %.2f ms in the flood, %.2f ms "
                "over 2 s sustained (goal at most 16)\n",
                rounds, vemra::bench::loadAverage().c_str(), median(none), median(open),
                median(openRatio), median(warm), median(warmRatio), median(closed),
                median(closedRatio), median(loop), median(sustained));
    // What the view's own work adds to the window's: steadier than the floods' ratios, which
    // the machine's other work moves by tens of percent from flood to flood.
    const double frames = 5; // a 16 MiB flood at the floods' rate shows about this many
    const double own = median(intakes) + frames * frame / (bytes.size() / kMiB);
    const double ownFirst = firstIntake + frames * frame / (bytes.size() / kMiB);
    std::printf("  the view's own work per MiB of the flood (its rows, and %.0f frames): %.2f ms, "
                "%.2fx the window's %.2f ms without it (%.2f ms, %.2fx, the first time in the "
                "process)\n",
                frames, own, (median(none) + own) / median(none), median(none), ownFirst,
                (median(none) + ownFirst) / median(none));
    return 0;
}

// The steady rates at which the default run feeds the panel, in MiB/s.
constexpr double kFedRates[] = {1, 10, 100};

// What one round of the default run measures.
struct Round {
    Flood flood;
    Flood logged;
    Flood judged;
    Cat cat;
    Sustained sustained;
    Sustained loggedSustained;
    Latency latency;
    Latency loggedLatency;
    std::vector<Fed> fed; // at each of kFedRates
};

Round measureRound(const std::string& bytes) {
    Round r{floodThePanel(bytes, false),
            floodThePanel(bytes, true),
            floodThePanel(bytes, true, true),
            floodCat(bytes),
            sustainedFlood(bytes, false),
            sustainedFlood(bytes, true),
            latencyOfSingleBytes(false),
            latencyOfSingleBytes(true),
            {}};
    for (const double rate : kFedRates)
        r.fed.push_back(fedFlood(bytes, rate, 2));
    return r;
}

void printRound(int round, const Round& r) {
    const Flood& flood = r.flood;
    const Flood& logged = r.logged;
    std::printf("round %d:\n"
                "  16 MiB flood: panel %.1f MiB/s, %.2f CPU ms/MiB; cat %.1f MiB/s, %.2f CPU "
                "ms/MiB (ratio %.2f); %llu batches, %llu repaints; slowest loop round trip "
                "%.2f ms (%d probes)\n"
                "  2 s flood: %.1f MiB/s, %llu batches, %llu repaints (%.1f/s, %.2f ms each); "
                "slowest loop round trip %.2f ms (%d probes)\n"
                "  single bytes: latency p50 %.2f ms, p99 %.2f ms\n",
                round, flood.mibPerSecond, flood.cpuMsPerMib, r.cat.mibPerSecond, r.cat.cpuMsPerMib,
                flood.cpuMsPerMib / r.cat.cpuMsPerMib,
                static_cast<unsigned long long>(flood.batches),
                static_cast<unsigned long long>(flood.paints), flood.slowestLoopMs, flood.probes,
                r.sustained.mibPerSecond, static_cast<unsigned long long>(r.sustained.batches),
                static_cast<unsigned long long>(r.sustained.paints), r.sustained.paintsPerSecond,
                r.sustained.msPerPaint, r.sustained.slowestLoopMs, r.sustained.probes,
                r.latency.p50Ms, r.latency.p99Ms);
    std::printf(
        "  with the log on: 16 MiB flood %.1f MiB/s, GUI thread %.2f CPU ms/MiB (%.2fx off), "
        "receive path with the log's thread %.2f ms/MiB against %.2f off (%.2fx); log %.1f "
        "MiB, %llu bytes dropped; log thread woke %ld times for %llu batches; slowest loop "
        "round trip %.2f ms\n"
        "    2 s flood %.1f MiB/s, slowest loop round trip %.2f ms (%d probes); single "
        "bytes p50 %.2f ms, p99 %.2f ms, log thread woke %ld times for %llu batches\n",
        logged.mibPerSecond, logged.cpuMsPerMib, logged.cpuMsPerMib / flood.cpuMsPerMib,
        logged.processMsPerMib, flood.processMsPerMib,
        logged.processMsPerMib / flood.processMsPerMib, logged.logMiB,
        static_cast<unsigned long long>(logged.droppedBytes), logged.logSwitches,
        static_cast<unsigned long long>(logged.batches), logged.slowestLoopMs,
        r.loggedSustained.mibPerSecond, r.loggedSustained.slowestLoopMs, r.loggedSustained.probes,
        r.loggedLatency.p50Ms, r.loggedLatency.p99Ms, r.loggedLatency.logSwitches,
        static_cast<unsigned long long>(r.loggedLatency.batches));
    std::printf("  with the log on and a prompt and a pattern: 16 MiB flood %.1f MiB/s, GUI "
                "thread %.2f CPU ms/MiB (%.2fx the log on without them), receive path %.2fx\n",
                r.judged.mibPerSecond, r.judged.cpuMsPerMib,
                r.judged.cpuMsPerMib / logged.cpuMsPerMib,
                r.judged.processMsPerMib / logged.processMsPerMib);
    std::printf("  fed at a steady rate, 2 s each:\n");
    for (std::size_t i = 0; i < std::size(kFedRates); ++i) {
        const Fed& fed = r.fed[i];
        std::printf("    %3.0f MiB/s: got %.1f MiB/s, GUI thread %.2f CPU ms/MiB (%.2fx the 16 MiB "
                    "flood's), %.0f batches and %.1f repaints a second\n",
                    kFedRates[i], fed.mibPerSecond, fed.cpuMsPerMib,
                    fed.cpuMsPerMib / flood.cpuMsPerMib, fed.batchesPerSecond, fed.paintsPerSecond);
    }
    if (flood.paints > flood.batches || r.sustained.paints > r.sustained.batches)
        std::printf("  more repaints than batches!\n");
}

// Each round's figures, for their medians.
struct Medians {
    std::vector<double> rate, cpu, catRate, catCpu, ratio, loop, p50, p99, perSecond, sustainedRate;
    std::vector<double> loggedCpu, loggedRatio, pathCpu, loggedPathCpu, loggedPathRatio, loggedLoop,
        wakesPerFlood, wakesPerByte, dropped, loggedP99, judgedCpu, judgedRatio, judgedPathRatio;
    std::vector<double> fedCpu[std::size(kFedRates)], fedRatio[std::size(kFedRates)];

    void add(const Round& r) {
        const Flood& flood = r.flood;
        const Flood& logged = r.logged;
        for (std::size_t i = 0; i < std::size(kFedRates); ++i) {
            fedCpu[i].push_back(r.fed[i].cpuMsPerMib);
            fedRatio[i].push_back(r.fed[i].cpuMsPerMib / flood.cpuMsPerMib);
        }
        judgedCpu.push_back(r.judged.cpuMsPerMib);
        judgedRatio.push_back(r.judged.cpuMsPerMib / logged.cpuMsPerMib);
        judgedPathRatio.push_back(r.judged.processMsPerMib / logged.processMsPerMib);
        rate.push_back(flood.mibPerSecond);
        cpu.push_back(flood.cpuMsPerMib);
        catRate.push_back(r.cat.mibPerSecond);
        catCpu.push_back(r.cat.cpuMsPerMib);
        ratio.push_back(flood.cpuMsPerMib / r.cat.cpuMsPerMib);
        loop.push_back(std::max(flood.slowestLoopMs, r.sustained.slowestLoopMs));
        perSecond.push_back(r.sustained.paintsPerSecond);
        sustainedRate.push_back(r.sustained.mibPerSecond);
        p50.push_back(r.latency.p50Ms);
        p99.push_back(r.latency.p99Ms);
        loggedCpu.push_back(logged.cpuMsPerMib);
        loggedRatio.push_back(logged.cpuMsPerMib / flood.cpuMsPerMib);
        pathCpu.push_back(flood.processMsPerMib);
        loggedPathCpu.push_back(logged.processMsPerMib);
        loggedPathRatio.push_back(logged.processMsPerMib / flood.processMsPerMib);
        loggedLoop.push_back(std::max(logged.slowestLoopMs, r.loggedSustained.slowestLoopMs));
        wakesPerFlood.push_back(static_cast<double>(logged.logSwitches));
        wakesPerByte.push_back(
            static_cast<double>(r.loggedLatency.logSwitches) /
            static_cast<double>(std::max<std::uint64_t>(1, r.loggedLatency.batches)));
        dropped.push_back(static_cast<double>(logged.droppedBytes));
        loggedP99.push_back(r.loggedLatency.p99Ms);
    }

    void print(int rounds) const {
        std::printf("\nmedians of %d rounds:\n"
                    "  receive path, 16 MiB of 80-byte lines: %.1f MiB/s (goal at least 26); "
                    "sustained %.1f MiB/s\n"
                    "  CPU per MiB: panel %.2f ms, cat %.2f ms, ratio %.2f (goal at most 1.3); cat "
                    "read at %.1f MiB/s\n"
                    "  repaints during a sustained flood: %.1f per second (goal at most about 30, "
                    "and no more than batches)\n"
                    "  slowest event-loop round trip during the floods: %.2f ms (goal under 50)\n"
                    "  single byte to painted: p50 %.2f ms (goal under 5), p99 %.2f ms (goal under "
                    "2)\n",
                    rounds, median(rate), median(sustainedRate), median(cpu), median(catCpu),
                    median(ratio), median(catRate), median(perSecond), median(loop), median(p50),
                    median(p99));
        std::printf(
            "  with the session log on: CPU per MiB of the GUI thread %.2f ms, %.2fx the same "
            "flood with the log off (goal at most 1.2); of the receive path with the log's "
            "thread %.2f ms against %.2f ms, %.2fx; %.0f bytes dropped\n"
            "  slowest event-loop round trip during the floods with the log on: %.2f ms (goal "
            "under 50); single byte to painted p99 %.2f ms\n"
            "  the log's thread woke %.0f times in a 16 MiB flood, %.2f times per batch of "
            "single bytes\n",
            median(loggedCpu), median(loggedRatio), median(loggedPathCpu), median(pathCpu),
            median(loggedPathRatio), median(dropped), median(loggedLoop), median(loggedP99),
            median(wakesPerFlood), median(wakesPerByte));
        for (std::size_t r = 0; r < std::size(kFedRates); ++r)
            std::printf(
                "  fed at %.0f MiB/s: CPU per MiB of the GUI thread %.2f ms, %.2fx the 16 MiB "
                "flood's%s\n",
                kFedRates[r], median(fedCpu[r]), median(fedRatio[r]),
                kFedRates[r] == 10 ? " (goal at most 1.5)" : "");
        std::printf(
            "  with a prompt and a pattern set and the flood a reply: CPU per MiB of the GUI "
            "thread %.2f ms, %.2fx the log on without them (goal at most 1.05); receive path "
            "%.2fx\n",
            median(judgedCpu), median(judgedRatio), median(judgedPathRatio));
    }
};

struct Options {
    int rounds = 3;
    std::optional<std::chrono::seconds> longSpan;
    bool judged = false;
    bool traffic = false;
};

std::optional<Options> readOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--long" && i + 1 < argc) {
            options.longSpan = std::chrono::seconds(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--judged") {
            options.judged = true;
        } else if (arg == "--traffic") {
            options.traffic = true;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--long SECONDS [--judged] | --traffic]\n",
                         argv[0]);
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    const std::optional<Options> options = readOptions(argc, argv);
    if (!options)
        return 2;
    const std::string bytes = floodBytes();
    if (options->longSpan)
        return longFlood(bytes, *options->longSpan, options->judged);
    if (options->traffic)
        return trafficRounds(bytes, options->rounds);

    Medians medians;
    for (int round = 1; round <= options->rounds; ++round) {
        const Round r = measureRound(bytes);
        printRound(round, r);
        medians.add(r);
    }
    medians.print(options->rounds);
    return 0;
}

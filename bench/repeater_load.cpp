// The simulated repeater under many lines: what one simulator needs to serve a shelf of bays.
//
// The simulator is started with LINES lines, ptys linked as COMn in a temporary folder or
// listeners on a block of free loopback ports (tcp, or rfc2217 with a client that agrees the
// Com Port option and sets the speed first, as a serial client does). This program opens every
// line as Vemra would and, once all are open, first measures the simulator idle, then sends each
// line "HELP\r" every PERIOD ms, the lines spread evenly over the period (or all at once with
// --at-once), reading every reply on one epoll set. It prints:
//   - the descriptors the simulator holds and the soft open-files limit it raised itself to;
//   - its resident memory once ready (before any line is opened) and at the end of the load;
//   - its CPU time (from /proc/PID/task/*/schedstat) idle and under the load, per line per
//     second of the load;
//   - the commands sent and replies counted, and the time from each command's write to the
//     first byte of its reply (p50, p99): the simulator's own --delay plus its lateness.
// Extra arguments go to the simulator (e.g. --delay 5, --reply-size 4096, --echo).
//
//   repeater_load                 the table: 1, 10, 100 and 1000 ptys, 1000 ptys at once (on
//                                 one thread and on 4), 1000 tcp and 1000 rfc2217 listeners
//                                 (and those at once on 4 threads), each line HELP once a
//                                 second with --delay 5; and the machine's limits
//   repeater_load [--over pty|tcp|rfc2217] [--at-once] LINES [PERIOD_MS [SECONDS [options...]]]
//                                 one row (default: pty, 1000 ms, 10 s)

#include "bench_support.h"
#include "child_process.h"
#include "process_figures.h"
#include "repeater_rig.h"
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
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "repeater_load: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// The threads of this program that drive the lines under load.
constexpr std::size_t kClients = 8;

enum class Over { Pty, Tcp, Rfc2217 };

const char* overName(Over over) {
    return over == Over::Pty ? "pty" : over == Over::Tcp ? "tcp" : "rfc2217";
}

struct Load {
    Over over = Over::Pty;
    int lines = 1;
    std::chrono::milliseconds period{1000};
    std::chrono::seconds seconds{10};
    bool atOnce = false;
    std::vector<std::string> options; // the simulator's
};

struct Figures {
    std::size_t descriptors = 0;
    std::string softLimit;
    long readyKiB = 0;  // resident once ready, no line open
    long loadedKiB = 0; // resident at the end of the load
    double idleMsPerS = 0;
    double loadMsPerS = 0;
    long sent = 0;     // in the measured span
    long answered = 0; // all through
    long sentAll = 0;
    double firstByteP50 = 0; // ms
    double firstByteP99 = 0;
};

// The test's end of one line.
struct Line {
    int fd = -1;
    std::string got;
    long sent = 0;
    long sentMeasured = 0; // from the start of the measured span
    long answered = 0;
    std::optional<Clock::time_point> awaiting; // the last command's write, until a byte comes
};

// Telnet's WILL COM-PORT-OPTION and SET-BAUDRATE 9600, as a Com Port client opens.
const std::string kComPortOpening =
    std::string("\xFF\xFB\x2C", 3) + std::string("\xFF\xFA\x2C\x01\x00\x00\x25\x80\xFF\xF0", 10);

int openPty(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        die("open " + path.string());
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        die("connect to 127.0.0.1:" + std::to_string(port));
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

std::size_t descriptorsOf(pid_t pid) {
    std::error_code error;
    const fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0 : static_cast<std::size_t>(std::distance(fds, fs::directory_iterator()));
}

std::string softOpenFiles(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with("Max open files")) {
            std::string soft;
            std::istringstream(line.substr(14)) >> soft;
            return soft;
        }
    }
    return "?";
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Reads what has come on every ready line, stamping first bytes; the simulator's log is read and
// thrown away, as a terminal would take it.
void takeReplies(int epoll, std::vector<Line>& lines, int log, std::vector<double>* firstBytes,
                 int timeoutMs) {
    epoll_event events[256];
    const int ready = ::epoll_wait(epoll, events, 256, timeoutMs);
    const auto now = Clock::now();
    for (int e = 0; e < ready; ++e) {
        char buffer[65536];
        if (events[e].data.u64 == lines.size()) {
            while (::read(log, buffer, sizeof buffer) > 0) {
            }
            continue;
        }
        Line& line = lines[events[e].data.u64];
        const ssize_t n = ::read(line.fd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        if (line.awaiting && firstBytes)
            firstBytes->push_back(msBetween(*line.awaiting, now));
        line.awaiting.reset();
        line.got.append(buffer, static_cast<std::size_t>(n));
        for (auto at = line.got.find("\n> "); at != std::string::npos; at = line.got.find("\n> ")) {
            ++line.answered;
            line.got.erase(0, at + 3);
        }
    }
}

// The simulator with the lines of `load`, ready; SIGTERM to it at the end.
struct Rig {
    explicit Rig(const Load& load);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Reads replies and the log for `span`, counting nothing.
    void settle(std::chrono::milliseconds span);

    vemra::test::TempDir dir;
    std::uint16_t firstPort = 0; // of the listeners
    int log = -1;                // the simulator's standard output, non-blocking
    std::optional<vemra::test::ChildProcess> simulator;
    std::vector<Line> lines;
    int epoll = -1; // every line and the log
};

Rig::Rig(const Load& load)
    : lines(static_cast<std::size_t>(load.lines)) {
    std::vector<std::string> args{VEMRA_REPEATER_PATH, "--dir", dir.path().string()};
    if (load.over == Over::Pty) {
        args.insert(args.end(), {"--port", "COM1-COM" + std::to_string(load.lines)});
    } else {
        firstPort = vemra::test::freeLoopbackBlock(lines.size());
        if (firstPort == 0)
            die("no block of free loopback ports");
        args.insert(args.end(), {"--listen", std::string(overName(load.over)) + ":" +
                                                 std::to_string(firstPort) + "-" +
                                                 std::to_string(firstPort + load.lines - 1)});
    }
    args.insert(args.end(), load.options.begin(), load.options.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        die("pipe2");
    simulator.emplace(args, std::map<std::string, std::string>{}, fs::path{},
                      std::map<int, int>{{STDOUT_FILENO, out[1]}});
    ::close(out[1]);
    log = out[0];
    // Up to "ready"; the command log that follows is read and thrown away.
    std::string announced;
    while (announced.find("ready\n") == std::string::npos) {
        char buffer[65536];
        const ssize_t n = ::read(log, buffer, sizeof buffer);
        if (n <= 0) {
            std::fprintf(stderr, "repeater_load: the simulator did not start: %s\n",
                         simulator->errors().c_str());
            std::exit(1);
        }
        announced.append(buffer, static_cast<std::size_t>(n));
    }
    ::fcntl(log, F_SETFL, O_NONBLOCK);
}

Rig::~Rig() {
    simulator->signal(SIGTERM);
    simulator->waitExit(10s);
    for (const Line& line : lines)
        ::close(line.fd);
    ::close(epoll);
    ::close(log);
}

void Rig::settle(std::chrono::milliseconds span) {
    for (const auto until = Clock::now() + span; Clock::now() < until;)
        takeReplies(epoll, lines, log, nullptr, 50);
}

// Opens every line as Vemra (or a Com Port client) would, all in one epoll set with the log.
void openLines(Rig& rig, Over over) {
    rig.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < rig.lines.size(); ++i) {
        Line& line = rig.lines[i];
        line.fd = over == Over::Pty ? openPty(rig.dir / ("COM" + std::to_string(i + 1)))
                                    : connectTo(static_cast<std::uint16_t>(rig.firstPort + i));
        if (over == Over::Rfc2217 &&
            ::write(line.fd, kComPortOpening.data(), kComPortOpening.size()) < 0)
            die("write");
        epoll_event event{EPOLLIN, {.u64 = i}};
        ::epoll_ctl(rig.epoll, EPOLL_CTL_ADD, line.fd, &event);
    }
    epoll_event logEvent{EPOLLIN, {.u64 = rig.lines.size()}};
    ::epoll_ctl(rig.epoll, EPOLL_CTL_ADD, rig.log, &logEvent);
}

// When each line sends: line i at begin + round * period, + period * i / lines when spread.
struct Schedule {
    Clock::time_point begin;
    Clock::time_point measureFrom; // the figures count from here
    Clock::time_point end;
    std::chrono::milliseconds period;
    bool atOnce;
    std::size_t lines;

    Clock::time_point dueOf(std::size_t i, long round) const {
        const auto offset = atOnce ? Clock::duration::zero()
                                   : std::chrono::duration_cast<Clock::duration>(
                                         period * static_cast<long>(i) / static_cast<long>(lines));
        return begin + period * round + offset;
    }
};

// One client thread: every `step`th line from `first` on, with an epoll set of its own.
void drive(const Schedule& schedule, std::vector<Line>& lines, std::size_t first, std::size_t step,
           std::vector<double>& firstBytes) {
    const int own = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<std::size_t> mine;
    for (std::size_t i = first; i < lines.size(); i += step) {
        mine.push_back(i);
        epoll_event event{EPOLLIN, {.u64 = i}};
        ::epoll_ctl(own, EPOLL_CTL_ADD, lines[i].fd, &event);
    }
    std::size_t cursor = 0;
    long round = 0;
    while (Clock::now() < schedule.end) {
        while (schedule.dueOf(mine[cursor], round) <= Clock::now()) {
            Line& line = lines[mine[cursor]];
            if (::write(line.fd, "HELP\r", 5) == 5) {
                ++line.sent;
                if (const auto now = Clock::now(); now >= schedule.measureFrom) {
                    ++line.sentMeasured;
                    line.awaiting = now;
                }
            }
            if (++cursor == mine.size()) {
                cursor = 0;
                ++round;
            }
            // A burst takes a while to write: the replies that come meanwhile are read as they
            // come, not after the last write.
            if (cursor % 32 == 0)
                takeReplies(own, lines, -1, &firstBytes, 0);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::min(schedule.dueOf(mine[cursor], round), schedule.end) - Clock::now());
        takeReplies(own, lines, -1, &firstBytes,
                    static_cast<int>(std::max<long long>(0, wait.count())));
    }
    // The replies still on their way.
    for (const auto until = Clock::now() + 500ms; Clock::now() < until;)
        takeReplies(own, lines, -1, nullptr, 50);
    ::close(own);
}

double perSecond(std::chrono::nanoseconds cpu, Clock::duration span) {
    return std::chrono::duration<double, std::milli>(cpu).count() /
           std::chrono::duration<double>(span).count();
}

Figures measure(const Load& load) {
    Rig rig(load);
    Figures figures;
    figures.readyKiB = vemra::test::statusValue(rig.simulator->pid(), "VmRSS");
    openLines(rig, load.over);
    rig.settle(1s); // every line open (and negotiated)
    figures.descriptors = descriptorsOf(rig.simulator->pid());
    figures.softLimit = softOpenFiles(rig.simulator->pid());
    constexpr auto idleSpan = 3s;
    const auto idleBefore = rig.simulator->cpuTime();
    rig.settle(idleSpan);
    figures.idleMsPerS = perSecond(rig.simulator->cpuTime() - idleBefore, idleSpan);

    // The load, on kClients threads of this program, each with its own epoll set and every
    // kClients-th line, so that writing a burst to a thousand lines and reading their replies
    // is not what the figures measure. Meanwhile this thread reads the log alone.
    const auto begin = Clock::now();
    const Schedule schedule{begin,       begin + 1s,  begin + 1s + load.seconds,
                            load.period, load.atOnce, rig.lines.size()};
    ::epoll_ctl(rig.epoll, EPOLL_CTL_DEL, rig.log, nullptr);
    const int logOnly = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event logEvent{EPOLLIN, {.u64 = rig.lines.size()}};
    ::epoll_ctl(logOnly, EPOLL_CTL_ADD, rig.log, &logEvent);
    auto readLogUntil = [&](Clock::time_point until) {
        while (Clock::now() < until)
            takeReplies(logOnly, rig.lines, rig.log, nullptr, 50);
    };
    const std::size_t clients = std::min<std::size_t>(kClients, rig.lines.size());
    std::vector<std::vector<double>> firstBytes(clients);
    {
        std::vector<std::jthread> threads;
        for (std::size_t client = 0; client < clients; ++client)
            threads.emplace_back(drive, std::cref(schedule), std::ref(rig.lines), client, clients,
                                 std::ref(firstBytes[client]));
        readLogUntil(schedule.measureFrom);
        const auto cpuBefore = rig.simulator->cpuTime();
        readLogUntil(schedule.end);
        figures.loadMsPerS = perSecond(rig.simulator->cpuTime() - cpuBefore, load.seconds);
        readLogUntil(schedule.end + 500ms);
    }
    readLogUntil(Clock::now() + 100ms);
    ::close(logOnly);
    figures.loadedKiB = vemra::test::statusValue(rig.simulator->pid(), "VmRSS");
    std::vector<double> allFirstBytes;
    for (const auto& some : firstBytes)
        allFirstBytes.insert(allFirstBytes.end(), some.begin(), some.end());
    for (const Line& line : rig.lines) {
        figures.sentAll += line.sent;
        figures.sent += line.sentMeasured;
        figures.answered += line.answered;
    }
    figures.firstByteP50 = percentile(allFirstBytes, 0.50);
    figures.firstByteP99 = percentile(allFirstBytes, 0.99);
    return figures;
}

std::string describe(const Load& load) {
    std::string text = std::to_string(load.lines) + " " + overName(load.over);
    if (load.atOnce)
        text += " at once";
    const auto threads = std::ranges::find(load.options, "--threads");
    if (threads != load.options.end() && threads + 1 != load.options.end())
        text += ", " + *(threads + 1) + " thr";
    return text;
}

void printHeading() {
    std::printf("%-24s %6s %6s %9s %9s %8s %8s %10s %8s %8s %7s %7s\n", "lines", "fds", "soft",
                "RSS KiB", "loaded", "idle", "load", "us/line/s", "sent", "replies", "p50 ms",
                "p99 ms");
}

void printRow(const Load& load, const Figures& f) {
    std::printf("%-24s %6zu %6s %9ld %9ld %8.3f %8.2f %10.1f %8ld %8ld %7.2f %7.2f\n",
                describe(load).c_str(), f.descriptors, f.softLimit.c_str(), f.readyKiB, f.loadedKiB,
                f.idleMsPerS, f.loadMsPerS, f.loadMsPerS * 1e3 / load.lines, f.sent, f.answered,
                f.firstByteP50, f.firstByteP99);
    std::fflush(stdout);
}

std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

void printMachine() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    std::printf("machine: %u cores, load %s; ptys %s in use of %s (/proc/sys/kernel/pty/max); "
                "open files soft %llu hard %llu; inotify watches %s per user\n",
                std::thread::hardware_concurrency(), vemra::bench::loadAverage().c_str(),
                firstLine("/proc/sys/kernel/pty/nr").c_str(),
                firstLine("/proc/sys/kernel/pty/max").c_str(),
                static_cast<unsigned long long>(files.rlim_cur),
                static_cast<unsigned long long>(files.rlim_max),
                firstLine("/proc/sys/fs/inotify/max_user_watches").c_str());
}

// The legend of the table's columns.
void printLegend() {
    std::printf("fds: descriptors the simulator holds with every line open; soft: the soft "
                "open-files limit it raised itself to; RSS: resident once ready, and at the end "
                "of the load; idle, load: its CPU ms per second; p50, p99: a command's write "
                "to its reply's first byte\n");
}

int usageError(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--over pty|tcp|rfc2217] [--at-once] LINES [PERIOD_MS [SECONDS "
                 "[simulator options...]]]\n",
                 program);
    return 2;
}

// The table with no arguments: the loads of a shelf, each line HELP once a second.
int printTable() {
    const std::vector<std::string> options{"--delay", "5"};
    std::printf("each line HELP once a second for 10 s, the simulator with --delay 5 "
                "(release build for figures)\n");
    printLegend();
    printHeading();
    std::vector<std::pair<Load, Figures>> rows;
    std::vector<std::string> threaded = options;
    threaded.insert(threaded.end(), {"--threads", "4"});
    for (const Load& load : {Load{Over::Pty, 1, 1000ms, 10s, false, options},
                             Load{Over::Pty, 10, 1000ms, 10s, false, options},
                             Load{Over::Pty, 100, 1000ms, 10s, false, options},
                             Load{Over::Pty, 1000, 1000ms, 10s, false, options},
                             Load{Over::Pty, 1000, 1000ms, 10s, true, options},
                             Load{Over::Pty, 1000, 1000ms, 10s, true, threaded},
                             Load{Over::Tcp, 1000, 1000ms, 10s, false, options},
                             Load{Over::Rfc2217, 1000, 1000ms, 10s, false, options},
                             Load{Over::Rfc2217, 1000, 1000ms, 10s, true, threaded}}) {
        rows.emplace_back(load, measure(load));
        printRow(load, rows.back().second);
    }
    // Per line: what 1000 lines take beyond one.
    const Figures& one = rows[0].second;
    for (const auto& [load, f] : rows) {
        if (load.lines != 1000 || load.atOnce || load.options != options)
            continue;
        std::printf("per %s line beyond the first: %.2f descriptors, %.1f KiB resident "
                    "(%.1f KiB loaded)\n",
                    overName(load.over),
                    static_cast<double>(f.descriptors - one.descriptors) / 999.0,
                    static_cast<double>(f.readyKiB - one.readyKiB) / 999.0,
                    static_cast<double>(f.loadedKiB - one.loadedKiB) / 999.0);
    }
    return 0;
}

// One row's load from the command line; nothing when the arguments are not understood.
std::optional<Load> parseLoad(int argc, char** argv) {
    Load load;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--at-once") {
            load.atOnce = true;
        } else if (option == "--over" && i + 1 < argc) {
            const std::string over = argv[++i];
            if (over != "pty" && over != "tcp" && over != "rfc2217")
                return std::nullopt;
            load.over = over == "pty" ? Over::Pty : over == "tcp" ? Over::Tcp : Over::Rfc2217;
        } else {
            return std::nullopt;
        }
    }
    if (i >= argc)
        return std::nullopt;
    load.lines = std::atoi(argv[i++]);
    if (i < argc)
        load.period = std::chrono::milliseconds(std::atoi(argv[i++]));
    if (i < argc)
        load.seconds = std::chrono::seconds(std::atoi(argv[i++]));
    for (; i < argc; ++i)
        load.options.emplace_back(argv[i]);
    if (load.lines < 1 || load.lines > 1024 || load.period.count() < 1 || load.seconds.count() < 1)
        return std::nullopt;
    return load;
}

} // namespace

int main(int argc, char** argv) {
    printMachine();
    if (argc == 1)
        return printTable();
    const std::optional<Load> load = parseLoad(argc, argv);
    if (!load)
        return usageError(argv[0]);
    printLegend();
    printHeading();
    const Figures figures = measure(*load);
    printRow(*load, figures);
    // A few may still be on their way at the end.
    return figures.answered + load->lines < figures.sentAll ? 1 : 0;
}

// The built program under a steady stream, as from a real line: Vemra (the release binary) runs
// on an Xvfb display of its own, copied into a temporary folder whose COM1 and COM2 link to one
// pseudo-terminal. A writer thread plays the repeater on the master side at a paced rate (10
// bits a byte), each millisecond (--tick-us) writing what is due by then, so the program sees
// the stream a UART or a USB adapter would deliver rather than a flood. The text is the simulated
// repeater's kind of reply lines, one marker line after every twelve.
//
// For each rate (115 200, 460 800, 921 600 and 4 000 000 baud by default), after a second of
// warm-up:
// - CPU: the program's and the X server's CPU time over `--seconds` (default 10), from
//   /proc/<pid>/task/*/schedstat (all threads), as % of one core. Nothing else touches the
//   display meanwhile.
// - Beside it, when gtkterm is installed (and not --no-gtkterm): gtkterm on a pty and an Xvfb
//   display of its own (gtkterm_beside.h) gets the same stream from a writer of its own over the
//   same span, its CPU and its X server's measured alike; the program's CPU as a share of
//   gtkterm's is taken in each run (goal at 921 600 baud: at most a third), as is the program's
//   CPU at 115 200 baud as a share of its CPU at 921 600 (goal: at most half).
// - Lag: another `--seconds` in which the screen is read back with XGetImage about every
//   millisecond (a strip of the panel's left edge). A marker line is ▬▬▬▬, a sequence number in
//   16 cells (▬ for a one, a blank for a zero) and a closing ▬; text lines never start with ▬.
//   A marker counts as shown at the first screen picture that holds it or a later marker (a
//   later one means the page already went past it), and its lag is the time from the write()
//   that put its last byte on the line to the end of that XGetImage. So each lag is an upper
//   bound, by at most one poll (about 1 ms plus the grab). p50 and p99 over the markers of the
//   span; markers never shown are counted.
// Each run starts a fresh program and display (and gtkterm); the medians of --runs runs (default
// 3) follow.
// The machine's load average is printed, as the figures mean little on a busy machine; run it
// pinned (taskset) to keep the writer, the program and the server off each other's cores.
//
//   cmake --preset bench && cmake --build --preset bench
//   taskset -c 2-5 build/bench/bench/bench_terminal_paced [--runs N] [--seconds S]
//       [--rates 115200,460800,921600,4000000] [--tick-us 1000] [--vemra PATH] [--no-gtkterm]

#include "bench_support.h"
#include "gtkterm_beside.h"
#include "process_figures.h"
#include "program_rig.h"
#include "pty_pair.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vemra::bench::GtktermBeside;
using vemra::bench::loadAverage;
using vemra::bench::median;

// The panel's design cell and page, as the program shows them on a 96 dpi display.
constexpr int kCellWidth = 5;
constexpr int kCellHeight = 12;
constexpr int kPageRows = 25;

// A marker line: kLead ▬, kBits cells of the sequence number, one closing ▬.
constexpr char kBar = '\x16'; // shown as ▬ in every code page
constexpr int kLead = 4;
constexpr int kBits = 16;
constexpr int kMarkerCells = kLead + kBits + 1;
constexpr int kLinesPerMarker = 12;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

// CPU seconds of a process and all its threads so far.
double cpuSeconds(pid_t pid) {
    return std::chrono::duration<double>(vemra::test::cpuTimeOf(pid)).count();
}

// Reply lines of the kind the simulated repeater sends, with its prompt and echoed commands.
class ReplyText {
public:
    std::string nextLine() {
        static const std::array<const char*, 24> kLines = {
            "RPT-7400 VHF FM repeater",
            "Serial number:  SIM-000417",
            "Firmware:       2.14.3 (build 0912)",
            "Hardware:       rev C",
            "Serial port:    COM2",
            "Error counters since power-up:",
            "  RX CRC errors:             3",
            "  TX timeouts:               0",
            "  PA VSWR alarms:            1",
            "  Supply undervoltage:       0",
            "Current settings:",
            "  TX frequency:   145.6000 MHz",
            "  RX frequency:   145.0000 MHz",
            "  Offset:         -0.600 MHz",
            "  CTCSS tone:     88.5 Hz",
            "  TX power:       25 W (high)",
            "  Squelch:        level 5",
            "  Hang time:      2.0 s",
            "Commands (end each with CR; case does not matter):",
            "  INFO    model, serial number, firmware, uptime",
            "  ERRORS  error counters since power-up",
            "  SETS    frequencies, tone, power, squelch, timers",
            "OK",
            "> HELP",
        };
        std::string line = kLines[random_() % kLines.size()];
        if (random_() % 4 == 0) { // a line with changing figures
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "Uptime:         %ud %02u:%02u:%02u (%u s)",
                          unsigned(random_() % 40), unsigned(random_() % 24),
                          unsigned(random_() % 60), unsigned(random_() % 60),
                          unsigned(random_() % 3'000'000));
            line = buffer;
        }
        return line + "\r\n";
    }

private:
    std::mt19937 random_{2024};
};

std::string markerLine(unsigned sequence) {
    std::string line(kLead, kBar);
    for (int bit = kBits - 1; bit >= 0; --bit)
        line += (sequence >> bit) & 1 ? kBar : ' ';
    line += kBar;
    return line + "\r\n";
}

// The writer: bytes at `baud` / 10 a second, what is due written every millisecond, until told
// to stop. Records when the last cell of each marker went out.
class PacedWriter {
public:
    PacedWriter(int fd, int baud, std::chrono::microseconds tick, unsigned firstSequence,
                std::vector<std::int64_t>& markerTimes)
        : fd_(fd)
        , bytesPerSecond_(baud / 10.0)
        , tick_(tick)
        , sequence_(firstSequence)
        , markerTimes_(markerTimes) {
        thread_ = std::thread([this] { run(); });
    }
    ~PacedWriter() { stop(); }

    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    unsigned nextSequence() const { return sequence_; }
    std::uint64_t written() const { return written_; }
    std::uint64_t behind() const { return behind_; } // bytes short of the schedule at the end

private:
    void refill() {
        while (pending_.size() - at_ < 4096) {
            if (++lines_ % (kLinesPerMarker + 1) == 0) {
                const std::string marker = markerLine(sequence_);
                // Offset in the stream of the marker's last cell.
                markers_.push_back(
                    {written_ + (pending_.size() - at_) + kMarkerCells - 1, sequence_++});
                pending_ += marker;
            } else {
                pending_ += text_.nextLine();
            }
        }
        if (at_ > 1 << 16) {
            pending_.erase(0, at_);
            at_ = 0;
        }
    }

    void run() {
        const auto start = Clock::now();
        auto tick = start;
        while (!stop_) {
            tick += tick_;
            std::this_thread::sleep_until(tick);
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const auto due = static_cast<std::uint64_t>(elapsed * bytesPerSecond_);
            while (written_ < due && !stop_) {
                refill();
                const std::size_t want =
                    std::min<std::uint64_t>(due - written_, pending_.size() - at_);
                const std::int64_t before = nowNs();
                const ssize_t n = ::write(fd_, pending_.data() + at_, want);
                if (n > 0) {
                    written_ += static_cast<std::uint64_t>(n);
                    at_ += static_cast<std::size_t>(n);
                    while (!markers_.empty() && markers_.front().offset < written_) {
                        if (markers_.front().sequence < markerTimes_.size())
                            markerTimes_[markers_.front().sequence] = before;
                        markers_.erase(markers_.begin());
                    }
                } else if (n < 0 && errno == EAGAIN) {
                    pollfd p{fd_, POLLOUT, 0};
                    ::poll(&p, 1, 10); // the program is not keeping up: the schedule slips
                } else if (n < 0 && errno != EINTR) {
                    std::perror("write to the pty");
                    return;
                }
            }
            behind_ = due > written_ ? due - written_ : 0;
        }
    }

    struct Marker {
        std::uint64_t offset;
        unsigned sequence;
    };

    int fd_;
    double bytesPerSecond_;
    std::chrono::microseconds tick_;
    unsigned sequence_;
    std::vector<std::int64_t>& markerTimes_;
    ReplyText text_;
    std::string pending_;
    std::size_t at_ = 0;
    std::uint64_t lines_ = 0;
    std::vector<Marker> markers_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> behind_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads the panel's left edge back from the X server and finds the marker lines on it.
class ScreenReader {
public:
    ScreenReader(const std::string& display, int panelX, int panelY)
        : display_(XOpenDisplay(display.c_str()))
        , x_(panelX)
        , y_(panelY) {}
    ~ScreenReader() {
        if (display_)
            XCloseDisplay(display_);
    }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Takes the ▬ cell from the top left of the page, once the first byte shows there.
    bool calibrate() {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            if (grab()) {
                const std::vector<std::uint32_t> cell = cellAt(0, 0);
                const bool inked = std::any_of(cell.begin(), cell.end(),
                                               [](std::uint32_t p) { return (p & 0xFFFFFF) != 0; });
                if (inked) {
                    std::this_thread::sleep_for(100ms); // let it settle, then take it
                    grab();
                    bar_ = cellAt(0, 0);
                    return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // The highest marker on the screen now, if any.
    std::optional<unsigned> highestMarker() {
        if (!grab())
            return std::nullopt;
        std::optional<unsigned> highest;
        for (int row = 0; row < kPageRows; ++row) {
            if (!isBar(row, kMarkerCells - 1))
                continue;
            bool marker = true;
            for (int column = 0; column < kLead && marker; ++column)
                marker = isBar(row, column);
            unsigned sequence = 0;
            for (int bit = 0; bit < kBits && marker; ++bit) {
                const int column = kLead + bit;
                if (isBar(row, column))
                    sequence = sequence << 1 | 1;
                else if (isBlank(row, column))
                    sequence <<= 1;
                else
                    marker = false;
            }
            if (marker)
                highest = std::max(highest.value_or(0), sequence);
        }
        return highest;
    }

private:
    bool grab() {
        if (image_)
            XDestroyImage(image_);
        image_ = XGetImage(display_, DefaultRootWindow(display_), x_, y_, kMarkerCells * kCellWidth,
                           kPageRows * kCellHeight, AllPlanes, ZPixmap);
        return image_ != nullptr;
    }
    std::uint32_t pixel(int x, int y) const {
        return static_cast<std::uint32_t>(XGetPixel(image_, x, y)) & 0xFFFFFF;
    }
    std::vector<std::uint32_t> cellAt(int row, int column) const {
        std::vector<std::uint32_t> cell;
        for (int y = 0; y < kCellHeight; ++y)
            for (int x = 0; x < kCellWidth; ++x)
                cell.push_back(pixel(column * kCellWidth + x, row * kCellHeight + y));
        return cell;
    }
    bool isBar(int row, int column) const { return cellAt(row, column) == bar_; }
    bool isBlank(int row, int column) const {
        const std::vector<std::uint32_t> cell = cellAt(row, column);
        return std::all_of(cell.begin(), cell.end(), [](std::uint32_t p) { return p == 0; });
    }

    Display* display_;
    int x_;
    int y_;
    XImage* image_ = nullptr;
    std::vector<std::uint32_t> bar_;
};

struct RateFigures {
    double programCpu = 0; // % of a core
    double serverCpu = 0;
    double gtktermCpu = 0; // beside it, when it runs
    double gtktermServerCpu = 0;
    double lagP50Ms = 0;
    double lagP99Ms = 0;
    std::size_t markers = 0;
    std::size_t unseen = 0;
    std::uint64_t behind = 0;
};

struct Options {
    std::filesystem::path vemra = VEMRA_BINARY_PATH;
    int runs = 3;
    int seconds = 10;
    std::vector<int> rates = {115'200, 460'800, 921'600, 4'000'000};
    std::chrono::microseconds tick{1000};
    bool gtkterm = GtktermBeside::installed();
};

class Run {
public:
    explicit Run(const Options& options)
        : options_(options)
        , rig_(options.vemra) {
        rig_.start();
    }
    ~Run() {
        if (rig_.program->running()) {
            rig_.program->signal(SIGTERM);
            rig_.program->waitExit(5s);
        }
    }

    bool start() {
        if (!rig_.mainWindow(20s)) {
            std::printf("the program's window did not show: %s\n", rig_.program->errors().c_str());
            return false;
        }
        // The panel lies along the bottom edge of the client area.
        const QRect& client = rig_.client;
        reader_.emplace(rig_.display.name(), client.x(),
                        client.y() + client.height() - kPageRows * kCellHeight);
        if (!reader_->connected())
            return false;
        std::this_thread::sleep_for(500ms);
        pty_.write(std::string(1, kBar) + "\r\n");
        if (!reader_->calibrate()) {
            std::printf("the first byte never showed in the panel's top left cell\n");
            return false;
        }
        if (options_.gtkterm) {
            std::string failure;
            if (!gtkterm_.emplace(VEMRA_PTY_MODEM_LINES).start(failure)) {
                std::printf("gtkterm beside the program: %s (--no-gtkterm leaves it out)\n",
                            failure.c_str());
                return false;
            }
        }
        return true;
    }

    RateFigures measure(int baud) {
        const auto span = std::chrono::seconds(options_.seconds);
        std::vector<std::int64_t> markerTimes(1 << kBits, -1);
        PacedWriter writer(pty_.masterFd(), baud, options_.tick, sequence_, markerTimes);
        std::vector<std::int64_t> besideMarkers(1 << kBits, -1);
        std::optional<PacedWriter> besideWriter;
        if (gtkterm_)
            besideWriter.emplace(gtkterm_->masterFd(), baud, options_.tick, 1, besideMarkers);
        std::this_thread::sleep_for(1s); // warm-up

        RateFigures figures;
        const double program0 = cpuSeconds(rig_.program->pid());
        const double server0 = cpuSeconds(rig_.display.pid());
        const double gtkterm0 = gtkterm_ ? cpuSeconds(gtkterm_->pid()) : 0;
        const double gtktermServer0 = gtkterm_ ? cpuSeconds(gtkterm_->serverPid()) : 0;
        const auto cpuStart = Clock::now();
        std::this_thread::sleep_for(span);
        const double cpuSpan = std::chrono::duration<double>(Clock::now() - cpuStart).count();
        figures.programCpu = (cpuSeconds(rig_.program->pid()) - program0) / cpuSpan * 100;
        figures.serverCpu = (cpuSeconds(rig_.display.pid()) - server0) / cpuSpan * 100;
        if (gtkterm_) {
            figures.gtktermCpu = (cpuSeconds(gtkterm_->pid()) - gtkterm0) / cpuSpan * 100;
            figures.gtktermServerCpu =
                (cpuSeconds(gtkterm_->serverPid()) - gtktermServer0) / cpuSpan * 100;
            besideWriter->stop(); // the screen is read back with nothing else streaming
            if (besideWriter->behind() > static_cast<std::uint64_t>(baud / 10 / 100))
                std::printf("  gtkterm fell %llu bytes behind the stream\n",
                            static_cast<unsigned long long>(besideWriter->behind()));
        }

        // Lag: the screen read back until the span is over.
        const unsigned firstTimed = writer.nextSequence();
        struct Seen {
            std::int64_t at;
            unsigned highest;
        };
        std::vector<Seen> seen;
        const auto watchFor = [&](std::chrono::milliseconds watch) {
            const auto end = Clock::now() + watch;
            while (Clock::now() < end) {
                const auto highest = reader_->highestMarker();
                const std::int64_t at = nowNs();
                if (highest && (seen.empty() || *highest > seen.back().highest))
                    seen.push_back({at, *highest});
                std::this_thread::sleep_for(1ms);
            }
        };
        watchFor(span);
        const unsigned lastTimed = writer.nextSequence();
        // A little longer for the last markers to show, then the writer stops.
        watchFor(300ms);
        writer.stop();
        figures.behind = writer.behind();
        sequence_ = writer.nextSequence();

        std::vector<double> lags;
        for (unsigned s = firstTimed; s < lastTimed; ++s) {
            if (markerTimes[s] < 0)
                continue;
            const auto shown = std::find_if(seen.begin(), seen.end(),
                                            [&](const Seen& v) { return v.highest >= s; });
            if (shown == seen.end()) {
                ++figures.unseen;
                continue;
            }
            lags.push_back(static_cast<double>(shown->at - markerTimes[s]) / 1e6);
        }
        figures.markers = lags.size() + figures.unseen;
        figures.lagP50Ms = percentile(lags, 0.50);
        figures.lagP99Ms = percentile(lags, 0.99);
        std::this_thread::sleep_for(1s); // quiet before the next rate
        return figures;
    }

    bool stillRunning() {
        if (gtkterm_ && (!gtkterm_->running() || !gtkterm_->holdsThePort())) {
            std::printf("gtkterm ended or let go of its port during the run\n");
            return false;
        }
        return rig_.program->running();
    }
    bool besideGtkterm() const { return gtkterm_.has_value(); }

private:
    const Options& options_;
    vemra::test::ProgramRig rig_;
    // One line behind both links: the program opens COM1 as it starts, then the settings' COM2.
    vemra::test::PtyPair& pty_ = rig_.dir.plug({1, 2});
    std::optional<ScreenReader> reader_;
    unsigned sequence_ = 1;
    std::optional<GtktermBeside> gtkterm_;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--vemra" && hasValue) {
            options.vemra = argv[++i];
        } else if (arg == "--runs" && hasValue) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--seconds" && hasValue) {
            options.seconds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--tick-us" && hasValue) {
            options.tick = std::chrono::microseconds(std::max(50, std::atoi(argv[++i])));
        } else if (arg == "--no-gtkterm") {
            options.gtkterm = false;
        } else if (arg == "--rates" && hasValue) {
            options.rates.clear();
            std::istringstream list(argv[++i]);
            for (std::string rate; std::getline(list, rate, ',');)
                options.rates.push_back(std::stoi(rate));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--seconds S] [--rates B1,B2,...] [--tick-us US] "
                         "[--vemra PATH] [--no-gtkterm]\n",
                         argv[0]);
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto options = parse(argc, argv);
    if (!options)
        return 2;
    std::printf("program %s; bytes written every %lld us; load average %s; %ld cores\n",
                options->vemra.c_str(), static_cast<long long>(options->tick.count()),
                loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));

    std::vector<std::vector<RateFigures>> byRate(options->rates.size());
    // Ratios taken within each run: the program's CPU against gtkterm's at each rate, and the
    // program's at 115 200 baud against its own at 921 600.
    std::vector<std::vector<double>> ofGtkterm(options->rates.size());
    std::vector<double> slowOfFast;
    const auto rateIndex = [&](int baud) {
        const auto at = std::find(options->rates.begin(), options->rates.end(), baud);
        return at == options->rates.end() ? std::optional<std::size_t>()
                                          : std::optional<std::size_t>(at - options->rates.begin());
    };
    bool beside = false;
    for (int run = 1; run <= options->runs; ++run) {
        Run rig(*options);
        if (!rig.start())
            return 1;
        beside = rig.besideGtkterm();
        std::vector<RateFigures> ofRun;
        for (std::size_t r = 0; r < options->rates.size(); ++r) {
            const RateFigures f = rig.measure(options->rates[r]);
            std::printf("run %d, %7d baud: program %5.2f %% CPU, X server %5.2f %%; lag p50 %5.2f "
                        "ms, p99 %5.2f ms (%zu markers, %zu never shown); %llu bytes behind\n",
                        run, options->rates[r], f.programCpu, f.serverCpu, f.lagP50Ms, f.lagP99Ms,
                        f.markers, f.unseen, static_cast<unsigned long long>(f.behind));
            if (beside) {
                std::printf("          beside it gtkterm %5.2f %% CPU, its X server %5.2f %%: the "
                            "program's CPU %.2f of gtkterm's\n",
                            f.gtktermCpu, f.gtktermServerCpu, f.programCpu / f.gtktermCpu);
                ofGtkterm[r].push_back(f.programCpu / f.gtktermCpu);
            }
            byRate[r].push_back(f);
            ofRun.push_back(f);
        }
        if (const auto slow = rateIndex(115'200), fast = rateIndex(921'600); slow && fast)
            slowOfFast.push_back(ofRun[*slow].programCpu / ofRun[*fast].programCpu);
        if (!rig.stillRunning()) {
            std::printf("the program ended during the run\n");
            return 1;
        }
    }

    std::printf("\nmedians of %d runs, %d s per figure (%ld cores, load average now %s):\n",
                options->runs, options->seconds, sysconf(_SC_NPROCESSORS_ONLN),
                loadAverage().c_str());
    for (std::size_t r = 0; r < options->rates.size(); ++r) {
        std::vector<double> program, server, p50, p99, gtkterm, gtktermServer;
        for (const RateFigures& f : byRate[r]) {
            program.push_back(f.programCpu);
            server.push_back(f.serverCpu);
            p50.push_back(f.lagP50Ms);
            p99.push_back(f.lagP99Ms);
            gtkterm.push_back(f.gtktermCpu);
            gtktermServer.push_back(f.gtktermServerCpu);
        }
        std::printf("  %7d baud: program %5.2f %% of a core, X server %5.2f %%; byte written to "
                    "shown: p50 %5.2f ms, p99 %5.2f ms\n",
                    options->rates[r], median(program), median(server), median(p50), median(p99));
        if (beside)
            std::printf("               gtkterm %5.2f %%, its X server %5.2f %%; the program's CPU "
                        "%.2f of gtkterm's%s\n",
                        median(gtkterm), median(gtktermServer), median(ofGtkterm[r]),
                        options->rates[r] == 921'600 ? " (goal at most 0.33)" : "");
    }
    if (!slowOfFast.empty())
        std::printf("  the program's CPU at 115 200 baud: %.2f of its CPU at 921 600 (goal at most "
                    "0.5)\n",
                    median(slowOfFast));
    std::printf("goal: lag p99 within a frame and the screen's read-back: under 40 ms where a "
                "frame lasts 1/30 s (921 600 baud), under 75 ms where it lasts 1/15 s (115 200)\n");
    return 0;
}

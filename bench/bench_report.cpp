// vemra-report on long soaks' logs: how long the report takes, the most memory it holds and
// how big the page is.
//
//   bench_report [HOURS [ROUNDS [FOLDER]]]                (default 72 hours, 3 rounds)
//   bench_report shelf [BAYS [NIGHTS [ROUNDS [FOLDER]]]]  (default 48 bays, 7 nights, 3 rounds)
//   bench_report runs [RUNS [ROUNDS [FOLDER]]]             (default 10 000 runs, 3 rounds)
//
// It writes the logs with the session log's own writer (SessionLogFormatter and the builders of
// log_format.h, as vemra-soak writes it), the simulated repeater's own replies
// (tools/repeater/device.h) and vemra-soak's own verdict: each reply's bytes, its judged line,
// now and then a garbled, wrong, promptless or muted one. Then it runs the built vemra-report
// on them ROUNDS times and prints the wall time (the median), the peak resident memory (the
// child's rusage at its end) and the page's size.
//
// - The one log: a soak of HOURS at one command a second (INFO, ERRORS, SETS and HELP in turn,
//   about 260 000 commands in 72 hours), its replies slower in the second day.
//   Goal: under 1 s, under 64 MiB, a page under 2 MB.
// - The shelf: BAYS bays, each a night of one hour at one command a second for NIGHTS nights
//   (48 x 7: about 1.2 M commands), each bay's nights appended to its log bayNN.log in one
//   folder, which vemra-report reads (with --json). Some bays get slower night by night, some
//   garble more, some fall silent. Goal: under 5 s, under 128 MiB, a page under 5 MB.
// - Many runs: RUNS runs of ten seconds one after another in one log, of 16 bays. Past the
//   page's limit of full sections a run adds its overview row, its bay's row and a brief
//   section only. Goal: memory under 1 KB a run (what orders the overview), a page of a few KB
//   a run.
//
// With FOLDER the logs and the page (report.html) are written there and kept, to look at;
// otherwise in a temporary folder.

#include "bench_support.h"
#include "child_process.h"
#include "exercise/run_summary.h"
#include "logformat/log_format.h"
#include "logformat/session_log.h"
#include "logformat/soak_verdict.h"
#include "temp_dir.h"
#include "tools/repeater/device.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using vemra::Command;
using vemra::ReplyOutcome;
namespace lf = vemra::logformat;

struct Written {
    std::uintmax_t bytes = 0;
    std::uint64_t commands = 0;
    double seconds = 0;
};

// One run of vemra-soak as its log has it.
struct Soak {
    std::string name; // --name; empty: none
    std::string host = "shelf1";
    system_clock::time_point start = sys_days(2026y / 12 / 22) + 8h; // the same on every machine
    std::int64_t seconds = 3600;
    vemra::repeater::Behaviour behaviour{.muteEvery = 4999,
                                         .wrongEvery = 3001,
                                         .garbleEvery = 997,
                                         .noPromptEvery = 7919,
                                         .jitter = 40ms,
                                         .seed = 7};
    // How much slower its replies are, from when to when (seconds from the start).
    milliseconds slower{0};
    std::int64_t slowFrom = 0;
    std::int64_t slowTo = 0;
};

// The run's verdict and reasons, as vemra-soak gives them for its counts.
std::string runEndLine(const vemra::RunCounts& counts, std::int64_t seconds) {
    vemra::soak::RunOutcome outcome;
    outcome.sent = counts.totalSent();
    outcome.silent = counts.totalSilent();
    outcome.answered = counts.totalAnswered();
    outcome.bad = counts.totalBad();
    outcome.judgesText = true;
    return lf::note(lf::runEnd(lf::endByDuration(std::chrono::seconds(seconds)),
                               vemra::soak::exitCodeOf(vemra::soak::verdictOf(outcome)),
                               vemra::soak::reasonsOf(outcome)));
}

// A run's log as vemra-soak writes it, line by line.
class RunWriter {
public:
    RunWriter(std::ofstream& out, const Soak& soak)
        : out_(out)
        , soak_(soak)
        , port_(soak.name.empty() ? "COM2" : soak.name)
        , device_("COM2", vemra::repeater::Clock::now(), soak.behaviour) {}

    // Appends the whole run; the commands sent.
    std::uint64_t write() {
        firstLines();
        const Command order[] = {Command::Info, Command::Errors, Command::Sets, Command::Help};
        for (std::int64_t second = 0; second < soak_.seconds; ++second) {
            command(second, order[second % 4]);
            if (text_.size() > (1 << 20)) {
                out_ << text_;
                text_.clear();
            }
        }
        lastLines();
        out_ << text_;
        return counts_.totalSent();
    }

private:
    system_clock::time_point wallAt(nanoseconds t) const {
        return time_point_cast<system_clock::duration>(soak_.start + t);
    }
    void line(nanoseconds t, std::string_view port, std::string_view body) {
        formatter_.line(wallAt(t), kSteady0 + t, port, body, text_);
    }

    void firstLines() {
        const std::string options =
            (soak_.name.empty() ? "" : "--name " + soak_.name + " ") +
            "--port COM2 --send INFO=0 --send ERRORS=0 --send SETS=0 --send HELP=0 --prompt '> ' "
            "--expect HELP=^Commands --duration " +
            std::to_string(soak_.seconds) + "s";
        lf::RunStart start{.program = "vemra-soak",
                           .version = "1.2.0",
                           .folder = "/srv/shelf",
                           .options = options,
                           .codePage = "1251",
                           .replyTimeout = 2s,
                           .localTime = "UTC+03:00",
                           .prompt = "> ",
                           .patterns = {{"HELP", "^Commands"}},
                           .strict = false,
                           .host = soak_.host};
        const std::string device = "/dev/pts/7 (via COM2 in /srv/shelf)";
        line(0ns, "", lf::runStart(start));
        if (!soak_.name.empty())
            line(0ns, "",
                 lf::runIdentity(
                     {.name = soak_.name, .port = "COM2", .device = device, .options = options}));
        line(1ms, "", lf::note(lf::portOpened(port_, device, "9600 8N1")));
        line(1ms, "", lf::noModemLines(port_));
        line(1ms, "", lf::sending(true));
    }

    // The command of `second`, and its reply or its silence.
    void command(std::int64_t second, Command command) {
        const nanoseconds sent = seconds(second) + 100ms;
        const std::string_view name = vemra::commandRow(command).text;
        line(sent, port_, lf::commandSent(name));
        vemra::CommandCounts& c = counts_.commands[command];
        ++c.sent;
        counts_.bytesSent += vemra::framedLength(command);
        const std::string framed = std::string(vemra::commandRow(command).text) + "\r";
        const auto answer = device_.receive(framed, vemra::repeater::Clock::now());
        const vemra::repeater::Completed& done = answer.lines.front();
        if (done.answer != vemra::repeater::Answer::Replied) {
            line(sent, port_, lf::silent(name, 2s));
            ++c.silent;
            c.lastSilent = wallAt(sent);
            c.longestSilentStreak = std::max(c.longestSilentStreak, ++c.silentStreak);
            counts_.longestSilentInARow =
                std::max(counts_.longestSilentInARow, ++counts_.silentInARow);
            return;
        }
        counts_.silentInARow = 0;
        const bool slow = second >= soak_.slowFrom && second < soak_.slowTo;
        const nanoseconds firstByte = 8ms + *done.jitter + (slow ? soak_.slower : 0ms);
        // At 9600 bits per second a byte takes about a millisecond.
        const nanoseconds complete = firstByte + microseconds(1042) * done.reply.size();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(done.reply.data());
        formatter_.received(wallAt(sent + firstByte), kSteady0 + sent + firstByte, port_,
                            std::span(bytes, done.reply.size()), text_);
        counts_.bytesReceived += done.reply.size();
        formatter_.expire(kSteady0 + sent + complete + 600ms, text_);
        const ReplyOutcome outcome = done.garbled    ? ReplyOutcome::Garbled
                                     : done.noPrompt ? ReplyOutcome::Incomplete
                                     : done.wrong && command == Command::Help ? ReplyOutcome::Wrong
                                                                              : ReplyOutcome::Good;
        const bool prompted = !done.noPrompt;
        line(sent, "",
             lf::replyJudged(name, outcomeName(outcome), firstByte,
                             prompted ? std::optional(complete) : std::nullopt, false, 0));
        if (outcome == ReplyOutcome::Garbled)
            line(sent, port_, lf::badReply(name, outcomeName(outcome), "byte 0x01 at 4"));
        else if (outcome == ReplyOutcome::Incomplete)
            line(sent, port_, lf::badReply(name, outcomeName(outcome), lf::noPrompt(2s)));
        else if (outcome == ReplyOutcome::Wrong)
            line(sent, port_,
                 lf::badReply(name, outcomeName(outcome), lf::cut(done.reply, lf::kReplyShown)));
        c.judged(outcome);
        c.firstByte.add(firstByte);
        if (prompted)
            c.complete.add(complete);
    }

    void lastLines() {
        const nanoseconds end = seconds(soak_.seconds) + 200ms;
        formatter_.finish(text_);
        line(end, "", lf::note(lf::portClosed(port_, lf::kClosedReleased)));
        counts_.lines.push_back({port_, false, {}});
        line(end, "", runEndLine(counts_, soak_.seconds));
        for (const std::string& summary :
             lf::summaryLines(counts_, true, true, seconds(soak_.seconds), kSteady0 + end))
            line(end, "", lf::note(summary));
    }

    static constexpr steady_clock::time_point kSteady0{};
    std::ofstream& out_;
    const Soak& soak_;
    const std::string port_;
    vemra::SessionLogFormatter formatter_{vemra::kDefaultCodePage};
    vemra::repeater::Repeater device_;
    vemra::RunCounts counts_;
    std::string text_;
};

// Appends the run's log to `out`; the commands sent.
std::uint64_t writeRun(std::ofstream& out, const Soak& soak) {
    return RunWriter(out, soak).write();
}

// The 72-hour soak: its replies slower in the second day.
Written writeLog(const std::filesystem::path& path, int hours) {
    const auto began = steady_clock::now();
    std::ofstream out(path, std::ios::binary);
    Soak soak;
    soak.seconds = std::int64_t{hours} * 3600;
    soak.slower = 25ms;
    soak.slowFrom = 86400;
    soak.slowTo = 2 * 86400;
    Written written;
    written.commands = writeRun(out, soak);
    out.close();
    written.bytes = std::filesystem::file_size(path);
    written.seconds = duration<double>(steady_clock::now() - began).count();
    return written;
}

// The bay's night `night` (from 0): some bays get slower night by night, some garble more, some
// fall silent now and then from the fourth night.
Soak nightOf(int bay, int night) {
    Soak soak;
    char name[16];
    std::snprintf(name, sizeof name, "bay%02d", bay + 1);
    soak.name = name;
    soak.start = sys_days(2026y / 12 / 22) + days(night) + 20h;
    soak.behaviour.seed = static_cast<std::uint64_t>(bay * 131 + night);
    switch (bay % 8) {
    case 0: // slower night by night
        soak.slower = milliseconds(3 * night);
        soak.slowTo = soak.seconds;
        break;
    case 3: // garbles more and more
        soak.behaviour.garbleEvery = static_cast<unsigned>(997 / (night + 1));
        break;
    case 5: // silent now and then
        soak.behaviour.muteEvery = night >= 3 ? 301 : 4999;
        break;
    default:
        soak.behaviour.muteEvery = 0; // passes, but for now and then a bad reply
        soak.behaviour.garbleEvery = 0;
        soak.behaviour.wrongEvery = 0;
        soak.behaviour.noPromptEvery = 0;
    }
    return soak;
}

// The shelf's logs in `dir`, a bay per file, written a few bays at once.
Written writeShelf(const std::filesystem::path& dir, int bays, int nights) {
    const auto began = steady_clock::now();
    std::atomic<int> next{0};
    std::atomic<std::uint64_t> commands{0};
    const auto work = [&] {
        for (int bay = next++; bay < bays; bay = next++) {
            char name[32];
            std::snprintf(name, sizeof name, "bay%02d.log", bay + 1);
            std::ofstream out(dir / name, std::ios::binary);
            for (int night = 0; night < nights; ++night)
                commands += writeRun(out, nightOf(bay, night));
        }
    };
    {
        std::vector<std::jthread> writers;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency() / 2); ++i)
            writers.emplace_back(work);
    }
    Written written;
    written.commands = commands;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".log")
            written.bytes += entry.file_size();
    }
    written.seconds = duration<double>(steady_clock::now() - began).count();
    return written;
}

struct Figures {
    double wall = 0; // the median, s
    double peak = 0; // MiB
    double page = 0; // MB
    double json = 0; // MB
};

// vemra-report on `logs` `rounds` times, each round's figures printed.
std::optional<Figures> measure(const std::vector<std::string>& logs,
                               const std::filesystem::path& dir, int rounds, bool json) {
    std::vector<double> walls;
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> argv = {VEMRA_REPORT_PATH};
        argv.insert(argv.end(), logs.begin(), logs.end());
        argv.insert(argv.end(), {"-o", (dir / "report.html").string()});
        if (json)
            argv.insert(argv.end(), {"--json", (dir / "report.json").string()});
        const auto began = steady_clock::now();
        vemra::test::ChildProcess program(argv);
        const auto code = program.waitExit(10min);
        walls.push_back(duration<double>(steady_clock::now() - began).count());
        if (code != 0) {
            std::fprintf(stderr, "vemra-report failed (%d): %s\n", code.value_or(-1),
                         program.errors().c_str());
            return std::nullopt;
        }
        figures.peak =
            std::max(figures.peak, static_cast<double>(program.peakResidentKiB()) / 1024.0);
        figures.page = static_cast<double>(std::filesystem::file_size(dir / "report.html")) / 1e6;
        if (json)
            figures.json =
                static_cast<double>(std::filesystem::file_size(dir / "report.json")) / 1e6;
        std::printf("round %d: %.2f s, peak RSS %.1f MiB, CPU %.2f s\n", round + 1, walls.back(),
                    static_cast<double>(program.peakResidentKiB()) / 1024.0,
                    duration<double>(program.cpuTime()).count());
    }
    figures.wall = vemra::bench::median(walls);
    return figures;
}

int manyRuns(int argc, char** argv) {
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (runs < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_report runs [RUNS [ROUNDS [FOLDER]]]\n");
        return 2;
    }
    vemra::test::TempDir scratch;
    const std::filesystem::path dir = argc > 4 ? std::filesystem::path(argv[4]) : scratch.path();
    const auto began = steady_clock::now();
    {
        std::ofstream out(dir / "runs.log", std::ios::binary);
        for (int run = 0; run < runs; ++run) {
            Soak soak = nightOf(run % 16, 0);
            soak.start = sys_days(2026y / 12 / 22) + seconds(20 * run);
            soak.seconds = 10;
            writeRun(out, soak);
        }
    }
    std::printf("log: %d runs of 10 s: %.1f MiB, written in %.1f s\n", runs,
                static_cast<double>(std::filesystem::file_size(dir / "runs.log")) / 1048576.0,
                duration<double>(steady_clock::now() - began).count());
    const auto figures = measure({(dir / "runs.log").string()}, dir, rounds, false);
    if (!figures)
        return 1;
    std::printf("vemra-report: %.2f s (median of %d), peak RSS %.1f MiB, page %.2f MB "
                "(%.2f KB a run)\n",
                figures->wall, rounds, figures->peak, figures->page, figures->page * 1000 / runs);
    return 0;
}

int shelf(int argc, char** argv) {
    const int bays = argc > 2 ? std::atoi(argv[2]) : 48;
    const int nights = argc > 3 ? std::atoi(argv[3]) : 7;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    if (bays < 1 || nights < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_report shelf [BAYS [NIGHTS [ROUNDS [FOLDER]]]]\n");
        return 2;
    }
    vemra::test::TempDir scratch;
    const std::filesystem::path dir = argc > 5 ? std::filesystem::path(argv[5]) : scratch.path();
    std::filesystem::create_directories(dir / "logs");
    const Written written = writeShelf(dir / "logs", bays, nights);
    std::printf("shelf: %d bays x %d nights of 1 h at one command a second: %llu commands, "
                "%.1f MiB of logs, written in %.1f s\n",
                bays, nights, static_cast<unsigned long long>(written.commands),
                static_cast<double>(written.bytes) / 1048576.0, written.seconds);
    const auto figures = measure({(dir / "logs").string()}, dir, rounds, true);
    if (!figures)
        return 1;
    std::printf("vemra-report FOLDER --json: %.2f s (median of %d; goal under 5 s), peak RSS "
                "%.1f MiB (goal under 128 MiB), page %.2f MB (goal under 5 MB), JSON %.2f MB; "
                "%.0f MB/s of log\n",
                figures->wall, rounds, figures->peak, figures->page, figures->json,
                static_cast<double>(written.bytes) / 1e6 / figures->wall);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "shelf")
        return shelf(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "runs")
        return manyRuns(argc, argv);
    const int hours = argc > 1 ? std::atoi(argv[1]) : 72;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (hours < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_report [HOURS [ROUNDS [FOLDER]]]\n");
        return 2;
    }
    vemra::test::TempDir scratch;
    const std::filesystem::path dir = argc > 3 ? std::filesystem::path(argv[3]) : scratch.path();
    const auto log = dir / "soak.log";
    const Written written = writeLog(log, hours);
    std::printf("log: %d h at one command a second: %llu commands, %.1f MiB, written in %.1f s\n",
                hours, static_cast<unsigned long long>(written.commands),
                static_cast<double>(written.bytes) / 1048576.0, written.seconds);

    const auto figures = measure({log.string()}, dir, rounds, false);
    if (!figures)
        return 1;
    std::printf("vemra-report: %.2f s (median of %d; goal under 1 s), peak RSS %.1f MiB (goal "
                "under 64 MiB), report %.2f MB (goal under 2 MB); %.0f MB/s of log\n",
                figures->wall, rounds, figures->peak, figures->page,
                static_cast<double>(written.bytes) / 1e6 / figures->wall);
    return 0;
}

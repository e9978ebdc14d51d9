// vemra-report on a long soak's log: how long the report takes, the most memory it holds and
// how big the report is.
//
//   bench_report [HOURS [ROUNDS [FOLDER]]]      (default 72 hours, 3 rounds)
//
// First it writes the log of a soak of HOURS at one command a second (INFO, ERRORS, SETS and
// HELP in turn, about 260 000 commands in 72 hours) with the session log's own writer
// (SessionLogFormatter and the builders of log_format.h, as vemra-soak writes it) and the
// simulated repeater's own replies (tools/repeater/device.h): each reply's bytes, its judged
// line, now and then a garbled, wrong, promptless or muted one, with replies slower in the
// second day. Then it runs the built vemra-report on it ROUNDS times and prints the wall time
// (the median), the peak resident memory (the child's rusage at its end) and the report's size.
//
// With FOLDER the log (soak.log) and the report (report.html) are written there and kept, to look
// at; otherwise in a temporary folder.
//
// Goal: under 3 s, under 64 MiB, under 2 MB.

#include "bench_support.h"
#include "child_process.h"
#include "exercise/run_summary.h"
#include "logformat/log_format.h"
#include "logformat/session_log.h"
#include "temp_dir.h"
#include "tools/repeater/device.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

Written writeLog(const std::filesystem::path& path, int hours) {
    const auto began = steady_clock::now();
    std::ofstream out(path, std::ios::binary);
    vemra::SessionLogFormatter formatter(vemra::kDefaultCodePage);
    // A fixed start, so the log is the same on every machine.
    const system_clock::time_point wall0 = sys_days(2026y / 12 / 22) + 8h;
    const steady_clock::time_point steady0{};
    const auto wallAt = [&](nanoseconds t) {
        return time_point_cast<system_clock::duration>(wall0 + t);
    };
    std::string text;
    const auto line = [&](nanoseconds t, std::string_view port, std::string_view body) {
        formatter.line(wallAt(t), steady0 + t, port, body, text);
    };
    lf::RunStart start{.program = "vemra-soak",
                       .version = "1.1.0",
                       .folder = "/srv/shelf",
                       .options = "--port COM2 --send INFO=0 --send ERRORS=0 --send SETS=0 --send "
                                  "HELP=0 --prompt '> ' --expect HELP=^Commands --duration " +
                                  std::to_string(hours) + "h",
                       .codePage = "1251",
                       .replyTimeout = 2s,
                       .localTime = "UTC+03:00",
                       .prompt = "> ",
                       .patterns = {{"HELP", "^Commands"}}};
    line(0ns, "", lf::runStart(start));
    line(1ms, "",
         lf::note(lf::portOpened("COM2", "/dev/pts/7 (via COM2 in /srv/shelf)", "9600 8N1")));
    line(1ms, "", lf::noModemLines("COM2"));
    line(1ms, "", lf::sending(true));

    vemra::repeater::Behaviour behaviour{.muteEvery = 4999,
                                         .wrongEvery = 3001,
                                         .garbleEvery = 997,
                                         .noPromptEvery = 7919,
                                         .jitter = 40ms,
                                         .seed = 7};
    vemra::repeater::Repeater device("COM2", vemra::repeater::Clock::now(), behaviour);
    vemra::RunCounts counts;
    const Command order[] = {Command::Info, Command::Errors, Command::Sets, Command::Help};
    const std::int64_t total = std::int64_t{hours} * 3600;
    Written written;
    for (std::int64_t second = 0; second < total; ++second) {
        const Command command = order[second % 4];
        const nanoseconds sent = seconds(second) + 100ms;
        const std::string_view name = vemra::commandRow(command).text;
        line(sent, "COM2", lf::commandSent(name));
        vemra::CommandCounts& c = counts.commands[command];
        ++c.sent;
        counts.bytesSent += vemra::framedLength(command);
        ++written.commands;
        const std::string framed = std::string(vemra::commandRow(command).text) + "\r";
        const auto answer = device.receive(framed, vemra::repeater::Clock::now());
        const vemra::repeater::Completed& done = answer.lines.front();
        if (done.answer != vemra::repeater::Answer::Replied) {
            line(sent, "COM2", lf::silent(name, 2s));
            ++c.silent;
            c.lastSilent = wallAt(sent);
            c.longestSilentStreak = std::max(c.longestSilentStreak, ++c.silentStreak);
            continue;
        }
        const bool slow = second > 86400 && second < 2 * 86400;
        const nanoseconds firstByte = 8ms + *done.jitter + (slow ? 25ms : 0ms);
        // At 9600 bits per second a byte takes about a millisecond.
        const nanoseconds complete = firstByte + microseconds(1042) * done.reply.size();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(done.reply.data());
        formatter.received(wallAt(sent + firstByte), steady0 + sent + firstByte, "COM2",
                           std::span(bytes, done.reply.size()), text);
        counts.bytesReceived += done.reply.size();
        formatter.expire(steady0 + sent + complete + 600ms, text);
        const ReplyOutcome outcome = done.garbled    ? ReplyOutcome::Garbled
                                     : done.noPrompt ? ReplyOutcome::Incomplete
                                     : done.wrong && command == Command::Help ? ReplyOutcome::Wrong
                                                                              : ReplyOutcome::Good;
        const bool prompted = !done.noPrompt;
        line(sent, "",
             lf::replyJudged(name, outcomeName(outcome), firstByte,
                             prompted ? std::optional(complete) : std::nullopt, false, 0));
        if (outcome == ReplyOutcome::Garbled)
            line(sent, "COM2", lf::badReply(name, outcomeName(outcome), "byte 0x01 at 4"));
        else if (outcome == ReplyOutcome::Incomplete)
            line(sent, "COM2", lf::badReply(name, outcomeName(outcome), lf::noPrompt(2s)));
        else if (outcome == ReplyOutcome::Wrong)
            line(sent, "COM2",
                 lf::badReply(name, outcomeName(outcome), lf::cut(done.reply, lf::kReplyShown)));
        c.judged(outcome);
        c.firstByte.add(firstByte);
        if (prompted)
            c.complete.add(complete);
        if (text.size() > (1 << 20)) {
            out << text;
            text.clear();
        }
    }
    const nanoseconds end = seconds(total) + 200ms;
    formatter.finish(text);
    line(end, "", lf::note(lf::portClosed("COM2", lf::kClosedReleased)));
    counts.lines.push_back({"COM2", false, {}});
    const bool silent = counts.totalSilent() > 0;
    line(end, "",
         lf::note(lf::runEnd(lf::endByDuration(seconds(total)), silent ? 3 : 5,
                             {silent ? "at least one command was silent"
                                     : "a reply was wrong, garbled or incomplete"})));
    for (const std::string& summary : lf::summaryLines(counts, true, true, seconds(total)))
        line(end, "", lf::note(summary));
    out << text;
    out.close();
    written.bytes = std::filesystem::file_size(path);
    written.seconds = duration<double>(steady_clock::now() - began).count();
    return written;
}

} // namespace

int main(int argc, char** argv) {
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

    std::vector<double> walls;
    long peak = 0;
    std::uintmax_t size = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto report = dir / "report.html";
        const auto began = steady_clock::now();
        vemra::test::ChildProcess program({VEMRA_REPORT_PATH, log.string(), "-o", report.string()});
        const auto code = program.waitExit(10min);
        walls.push_back(duration<double>(steady_clock::now() - began).count());
        if (code != 0) {
            std::fprintf(stderr, "vemra-report failed (%d): %s\n", code.value_or(-1),
                         program.errors().c_str());
            return 1;
        }
        peak = std::max(peak, program.peakResidentKiB());
        size = std::filesystem::file_size(report);
        std::printf("round %d: %.2f s, peak RSS %.1f MiB, CPU %.2f s\n", round + 1, walls.back(),
                    static_cast<double>(program.peakResidentKiB()) / 1024.0,
                    duration<double>(program.cpuTime()).count());
    }
    std::printf("vemra-report: %.2f s (median of %d; goal under 3 s), peak RSS %.1f MiB (goal "
                "under 64 MiB), report %.2f MB (goal under 2 MB); %.0f MB/s of log\n",
                vemra::bench::median(walls), rounds, static_cast<double>(peak) / 1024.0,
                static_cast<double>(size) / 1e6,
                static_cast<double>(written.bytes) / 1e6 / vemra::bench::median(walls));
    return 0;
}

// The log reader on logs made with the writer's own builders (and, for what no program writes,
// literal lines): each case a log and what the reader makes of it, run by run, described in
// words, so that one table says how every kind of log, good or broken, is read.

#include "exercise/run_summary.h"
#include "logformat/log_format.h"
#include "report/log_reader.h"
#include "table_names.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vemra {
namespace {

using namespace std::chrono_literals;
namespace lf = logformat;
using report::FileRead;
using report::LogReader;
using report::Run;

// A line at `second` past 08:00:00 (with its milliseconds), of `port` (empty: none).
std::string at(int second, std::string_view port, std::string_view text, int ms = 0) {
    // The hour starts at 8 and the rest is split by division, so second 100 gives 08:01:40. The
    // text must bring its own mark: at(5, "COM2", "< x", 40) gives "2026-12-22 08:00:05.040 COM2 <
    // x" and a line feed. With an empty port no space is added for it, so that the mark follows
    // the time directly.
    char time[32];
    std::snprintf(time, sizeof time, "2026-12-22 %02d:%02d:%02d.%03d", 8 + second / 3600,
                  second / 60 % 60, second % 60, ms);
    return std::string(time) + " " + (port.empty() ? "" : std::string(port) + " ") +
           std::string(text) + "\n";
}

// The folder has a comma in it and the options hold ", code page 866", both of which look like the
// start of a next field. The reader must still find the folder whole and the real code page, 1251.
std::string startLine(std::string program, bool prompt = false) {
    lf::RunStart start{.program = std::move(program),
                       .version = "1.1.0",
                       .folder = "/home/tech/shelf, bay 2",
                       .options = "--port COM2 --send HELP=4, code page 866 --log run.log",
                       .codePage = "1251",
                       .replyTimeout = 2s,
                       .localTime = "UTC+03:00",
                       .prompt = {},
                       .patterns = {}};
    // Only with `prompt` does the line carry the optional fields: prompt, patterns, strict and
    // host. Without it a test sees how the reader takes their absence.
    if (prompt) {
        start.prompt = "> ";
        // The host is the line's last field, whatever the rules before it hold.
        start.patterns = {{"HELP", "^Commands"}, {"INFO", "^RPT, host bench-0"}};
        start.strict = true;
        start.host = "bench-1";
    }
    // The start is at second 0, so the outage offsets that the reader gives in milliseconds can be
    // read straight from the seconds of the later lines.
    return at(0, "", lf::runStart(start));
}

// A soak run against a device that answers HELP, garbles one reply and is silent once, then
// hangs up and comes back 1.5 s later, three sends of HELP having failed meanwhile.
std::string soakRun(std::vector<std::string> reasons = {"1 silent command",
                                                        "3 commands could not be sent (port "
                                                        "away 1.5 s in 1 outage)"},
                    int code = 3) {
    // The default log has 23 lines: 19 up to the run's end, then 4 of summary. Line numbers in the
    // expected accounts and in the rotation test rest on this, so adding a line here means
    // changing them as well.
    std::string log = startLine("vemra-soak", true);
    log +=
        at(0, "", lf::note(lf::portOpened("COM2", "/dev/pts/3 (via COM2 in /shelf)", "9600 8N1")));
    log += at(0, "", lf::sending(true));
    log += at(1, "COM2", lf::commandSent("HELP"));
    // Received lines are given as log text. Their bytes, with a line feed for each line, are 29
    // here, 3 for "> " and 10 for the escaped line below, whose \x01 stands for one byte. That is
    // the account's "received 42 in lines".
    log += at(1, "COM2", "< Commands (end each with CR):", 30);
    log += at(1, "COM2", "< > ", 30);
    log += at(1, "", lf::replyJudged("HELP", lf::kGood, 30ms, 31ms, false, 0));
    log += at(5, "COM2", lf::commandSent("HELP"));
    log += at(5, "COM2", "< C\\x01ommands", 40);
    log += at(5, "", lf::replyJudged("HELP", lf::kGarbled, 40ms, 41ms, false, 0));
    log += at(5, "COM2", lf::badReply("HELP", lf::kGarbled, "byte 0x01 at 2"));
    log += at(9, "COM2", lf::commandSent("INFO"));
    log += at(9, "COM2", lf::silent("INFO", 2s));
    log += at(12, "", lf::note(lf::portClosed("COM2", lf::kClosedHungUp)));
    log += at(12, "COM2", lf::failure("Specified comport does not exist (ie_BadId)."), 100);
    // This note stands for two failures that have no line of their own, so with the one above
    // there are 3. Its "until" time is earlier than the time of the note's own line, and the
    // account must give the former as the last failure's time.
    log += at(13, "", "= COM2: the same failure 2 more times, until 08:00:13.300", 500);
    // From 12.000 to 13.500 is the 1.5 s of the outage; the account turns it into 12000-13500 ms
    // after the run's start.
    log += at(13, "", "= COM2 away from 08:00:12.000 to 08:00:13.500 (1.5 s), 3 commands not sent",
              500);
    log += at(13, "",
              lf::note(lf::portOpened("COM2", "/dev/pts/4 (via COM2 in /shelf)", "9600 8N1")), 500);
    // The last answer is told in the run's end line itself. The reader gets both the time and the
    // number silent since from this text, not by counting.
    log += at(14, "",
              lf::note(lf::runEnd(lf::endByDuration(14s), code, reasons) +
                       "; the device last answered at 08:00:05.000 (1 silent in a row since)"));
    // The summary is made from these counts and not from the lines above, so they have to be kept
    // in step by hand: two HELP sent and judged, three failed, one INFO silent. The account shows
    // the lines' figures and the summary's side by side.
    RunCounts counts;
    CommandCounts& help = counts.commands[Command::Help];
    help.sent = 2;
    help.failed = 3;
    help.judged(ReplyOutcome::Good);
    help.judged(ReplyOutcome::Garbled);
    // Times come out of the summary close to what went in, not always equal: the 31 ms added to
    // `complete` reads back as a p50 of 30.9, while 30 and 40 ms come back unchanged.
    help.firstByte.add(30ms);
    help.firstByte.add(40ms);
    help.complete.add(31ms);
    help.complete.add(41ms);
    CommandCounts& info = counts.commands[Command::Info];
    info.sent = 1;
    info.silent = 1;
    info.longestSilentStreak = 1;
    counts.lines.push_back({"COM2", false, {}});
    // This differs from the 42 bytes the lines stand for, so an account that took the summary's
    // figure for the lines' would not match.
    counts.bytesReceived = 60;
    counts.bytesSent = 15;
    counts.away = {.outages = 1, .ended = 1500ms, .since = {}};
    counts.longestSilentInARow = 1;
    // The last of these lines is the total. It is what makes the run a finished one for the
    // reader.
    for (const std::string& line : lf::summaryLines(counts, true, true, 14s))
        log += at(14, "", lf::note(line));
    return log;
}

// What a test reads of a run.
std::string describe(const Run& run) {
    // Most parts are written only when the run has something for them, so a part missing from an
    // expected account is itself a check that the reader found nothing there.
    std::ostringstream out;
    out << "run " << run.runInFile << " lines " << run.firstLine << "-" << run.lastLine << ":";
    // `version` is the number of the log format, not the program's version: the account of a 1.1.0
    // program reads "format 3".
    if (run.startSeen)
        out << " " << run.program << " format " << run.version;
    else
        out << " no start";
    if (!run.name.empty())
        out << " named " << run.name << " (" << run.identityPort << ")";
    if (run.verdict) {
        // The words hold the reasons joined by "; also ", and the count of reasons is added only
        // from two on.
        out << ", verdict " << *run.verdict << " " << run.verdictWords;
        if (run.verdictReasons.size() > 1)
            out << " (" << run.verdictReasons.size() << " reasons)";
    }
    if (run.howEnded)
        out << ", ended " << *run.howEnded;
    // The total line decides whether a run is cut short, not the run's end line: a format 1 log
    // has no end line and still counts as finished.
    out << (run.totalSeen ? ", total " + run.length : ", cut short") << "\n";
    // What the reader counted from the lines comes first and what the summary claims after it. The
    // two may differ, as in the format 1 log, whose lines show 2 sent and whose summary says 5,
    // and a killed run has the first alone.
    for (const report::RunCommand& c : run.commands) {
        out << "  " << c.name << " lines: sent " << c.sent << " silent " << c.silent << " good "
            << c.good << " wrong " << c.wrong << " garbled " << c.garbled << " incomplete "
            << c.incomplete << (c.cut ? " cut " + std::to_string(c.cut) : "") << " streak "
            << c.longestSilentStreak << " times " << c.firstByte.count() << "/"
            << c.complete.count();
        // The summary's groups are optional because formats and options differ. Format 1 has
        // answered and silent but no judged replies, and format 2 has judged replies but no cut
        // count, so "cut" is printed there only when the field was present, even as 0.
        if (const auto& s = c.summary) {
            out << "; summary sent " << s->sent << " failed " << s->failed;
            if (s->replyCheck)
                out << " answered " << s->answered << " silent " << s->silent << " open "
                    << s->open;
            if (!s->lastSilent.empty())
                out << " last silent " << s->lastSilent;
            if (s->judged)
                out << " good " << s->good << " wrong " << s->wrong << " garbled " << s->garbled
                    << " incomplete " << s->incomplete
                    << (s->cut ? " cut " + std::to_string(*s->cut) : "") << " streak "
                    << s->longestSilentStreak;
            if (s->firstByte)
                out << " first byte " << s->firstByte->p50 << "/" << s->firstByte->max;
            if (s->complete)
                out << " complete " << s->complete->p50 << "/" << s->complete->max;
        }
        out << "\n";
    }
    // A port is listed once however often it opens, with the device of its latest opening: COM2
    // goes from /dev/pts/3 to /dev/pts/4 in the soak run and the account shows the second.
    for (const report::RunPort& p : run.ports)
        out << "  port " << p.name << " = " << p.device << " opened " << p.openings << " closed "
            << p.closings << " hung up " << p.hangUps
            << (p.lineSummary.empty() ? "" : ", line " + p.lineSummary) << "\n";
    // These fields come from the start line alone, so a log that has lost it gets no such line. Of
    // the expected patterns only the first and the last are shown, which is enough for the two
    // that startLine() gives.
    if (run.startSeen)
        out << "  folder " << run.folder << "; options " << run.options << "; code page "
            << run.codePage << "; timeout " << run.replyTimeout << "; " << run.localTime
            << (run.prompt.empty() ? "" : "; prompt '" + run.prompt + "'")
            << (run.expects.empty() ? "" : "; expect " + run.expects.front())
            << (run.expects.size() > 1 ? "; expect " + run.expects.back() : "")
            << (run.strict ? "; strict" : "") << (run.host.empty() ? "" : "; host " + run.host)
            << "\n";
    // The count covers all bad replies, while the details are those of the first kept one. That
    // the list is not empty when the count is above zero is relied on here, and likewise for
    // failures and stray lines below.
    if (run.badReplies > 0) {
        const report::BadReply& bad = run.foldedBadReplies.front();
        out << "  bad " << run.badReplies << ": " << bad.first << " " << bad.command << " "
            << bad.outcome << " '" << bad.detail << "' came '" << bad.reply << "'\n";
    }
    if (run.failures > 0) {
        const report::FailureText& failure = run.foldedFailures.front();
        out << "  failures " << run.failures << ": " << failure.text << " " << failure.count
            << " times, " << failure.first << " to " << failure.last << "\n";
    }
    // The outages kept are listed one by one, and the totals after them come from separate fields
    // of the run.
    for (const report::Outage& o : run.firstOutages)
        out << "  outage " << o.port << " " << o.from << "-" << o.to << " (" << o.length << ") "
            << o.notSent << " not sent, at " << o.fromMs << "-" << o.toMs << " ms\n";
    if (run.outages > 0)
        out << "  outages " << run.outages << ", away " << run.awayMs << " ms in all, "
            << run.notSent << " not sent\n";
    // A finished run gets this line even with nothing received; an unfinished one only if its
    // lines hold received bytes.
    if (run.totalSeen || run.received.total() > 0)
        out << "  received " << run.received.total() << " in lines"
            << (run.portAway.empty() ? "" : "; port away " + run.portAway)
            << (run.longestSilentInARow ? "; run streak " + std::to_string(*run.longestSilentInARow)
                                        : "")
            << "\n";
    // This is what the run's end line said. A run that was cut short has the next part instead,
    // worked out from its lines.
    if (run.silentAtTheEnd)
        out << "  last answered '" << run.lastAnswered << "', " << *run.silentAtTheEnd
            << " silent since\n";
    // The streaks seen in the lines are shown only without a total.
    if (!run.totalSeen && run.longestSilentInARowSeen > 0)
        out << "  lines' run streak " << run.longestSilentInARowSeen << ", " << run.silentInARowSeen
            << " silent since '" << run.lastAnsweredSeen << "'\n";
    // Only strays inside the run are counted here; those before the first run belong to the file
    // and are told by the other describe().
    if (run.strayLines > 0)
        out << "  stray " << run.strayLines << ": line " << run.foldedStrayLines.front().first
            << " '" << run.foldedStrayLines.front().text << "'\n";
    if (run.unfollowed > 0)
        out << "  unfollowed " << run.unfollowed << "\n";
    return out.str();
}

std::string describe(const FileRead& file) {
    std::ostringstream out;
    out << "file " << file.lines << " lines, " << file.runs << " runs";
    if (file.strayLines > 0)
        out << ", stray " << file.strayLines << " first line "
            << file.foldedStrayLines.front().first << " '" << file.foldedStrayLines.front().text
            << "'";
    // Set when the last line has no line feed. That line is still counted in `lines`, though the
    // run ends on the one before it.
    if (file.cutLine)
        out << ", cut in line " << *file.cutLine;
    return out.str() + "\n";
}

// The reader's account of `log`, fed in pieces of `piece` bytes (0: at once).
std::string read(std::string_view log, std::size_t piece = 0) {
    // Runs reach the callback one at a time and in order, so the account is built from them first
    // and the file's figures are added after finish().
    std::string runs;
    LogReader reader("run.log", [&](report::Run&& run) { runs += describe(run); });
    // A piece of 0 makes the step the whole size. An empty log never enters the loop, so that step
    // cannot be 0 and run for ever. substr() shortens the last piece by itself.
    for (std::size_t from = 0; from < log.size(); from += piece ? piece : log.size())
        reader.feed(log.substr(from, piece ? piece : log.size()));
    // Only now can the reader know that a line without a line feed was cut and that a run without
    // a total will get none, so finish() must come before file() is read.
    reader.finish();
    // The bytes count whatever was fed, stray and cut lines included, and do not depend on the
    // size of the pieces.
    EXPECT_EQ(reader.file().bytes, log.size());
    return runs + describe(reader.file());
}

// The rotation test cuts this same log in two, so its first 11 lines must end just before INFO is
// sent.
const std::string kSoakRun = soakRun();
const std::string kSoakAccount =
    "run 1 lines 1-23: vemra-soak format 3, verdict 3 1 silent command; also 3 commands could not "
    "be sent (port away 1.5 s in 1 outage) (2 reasons), ended its duration (14.0s) has passed, "
    "total 14.0s\n"
    "  HELP lines: sent 2 silent 0 good 1 wrong 0 garbled 1 incomplete 0 streak 0 times 2/2; "
    "summary sent 2 failed 3 answered 2 silent 0 open 0 good 1 wrong 0 garbled 1 incomplete 0 "
    "cut 0 streak 0 first byte 30/40 complete 30.9/41\n"
    "  INFO lines: sent 1 silent 1 good 0 wrong 0 garbled 0 incomplete 0 streak 1 times 0/0; "
    "summary sent 1 failed 0 answered 0 silent 1 open 0 good 0 wrong 0 garbled 0 incomplete 0 "
    "cut 0 streak 1\n"
    "  port COM2 = /dev/pts/4 (via COM2 in /shelf) opened 2 closed 1 hung up 1, line not "
    "counted by the device\n"
    "  folder /home/tech/shelf, bay 2; options --port COM2 --send HELP=4, code page 866 --log "
    "run.log; code page 1251; timeout 2.0 s; UTC+03:00; prompt '> '; expect HELP /^Commands/; "
    "expect INFO /^RPT, host bench-0/; strict; host bench-1\n"
    "  bad 1: 2026-12-22 08:00:05.000 HELP garbled 'byte 0x01 at 2' came 'C\\x01ommands\n'\n"
    // The failure's line, and the two repeats folded into one.
    "  failures 3: Specified comport does not exist (ie_BadId). 3 times, 2026-12-22 08:00:12.100 "
    "to 2026-12-22 08:00:13.300\n"
    "  outage COM2 08:00:12.000-08:00:13.500 (1.5 s) 3 not sent, at 12000-13500 ms\n"
    "  outages 1, away 1500 ms in all, 3 not sent\n"
    // The bytes the lines stand for (a line feed each), not the length of their log text.
    "  received 42 in lines; port away 1.5 s in 1 outage; run streak 1\n"
    "  last answered '08:00:05.000', 1 silent since\n";

// `account` with its first run's lines given as `lines`, and `from` in it made `to`.
std::string renumbered(std::string account, std::string_view lines, std::string_view from = {},
                       std::string_view to = {}) {
    account.replace(0, account.find(':'), "run " + std::string(lines));
    // Only the first occurrence is changed, and `from` has to be in the account: replace() throws
    // if find() gives npos. For two changes the calls are nested, with the same `lines` in both.
    if (!from.empty())
        account.replace(account.find(from), from.size(), to);
    return account;
}

// The account is compared as a whole string, so a case checks the parts it leaves out as well as
// those it has.
struct ReadCase {
    const char* name;
    std::string log;
    std::string account;
};

class Reading : public testing::TestWithParam<ReadCase> {};

TEST_P(Reading, GivesEachRunAsItsLinesSayIt) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(read(c.log), c.account);
}

// However the file comes in pieces (a pipe, a slow disk), it reads the same.
TEST_P(Reading, InPiecesOfAnySize) {
    const ReadCase& c = GetParam();
    // Pieces of one byte put a boundary inside each time, escape and line, so the reader has to
    // carry an unfinished line from one feed() to the next. The larger sizes bring several lines,
    // or parts of two, in one piece.
    for (const std::size_t piece : {1u, 7u, 64u, 4096u})
        EXPECT_EQ(read(c.log, piece), c.account) << "pieces of " << piece;
}

// Format 1: the sample of a window run in doc/replies.md as format 1 wrote it, without judged
// replies or how it ended.
const std::string kVersionOne =
    "2026-12-22 08:52:59.846 = run start: Vemra 1.1.0, log format 1, folder /home/tech/vemra, "
    "options: --log run.log, code page 1251, reply timeout 2.0 s, local time UTC+03:00\n"
    "2026-12-22 08:52:59.861 = COM1 = /dev/pts/1 (via COM1 beside the program): open at 9600 8N1\n"
    "2026-12-22 08:52:59.861 = COM1: closed (another port was chosen)\n"
    "2026-12-22 08:52:59.861 = COM2 = /dev/pts/2 (via COM2 beside the program): open at 9600 8N1\n"
    "2026-12-22 08:53:01.841 = sending on\n"
    "2026-12-22 08:53:02.061 COM2 > HELP\n"
    "2026-12-22 08:53:02.061 COM2 < HELP\\x0D\n"
    "2026-12-22 08:53:07.061 COM2 > HELP\n"
    "2026-12-22 08:53:07.061 COM2 ! no reply to HELP within 2.0 s\n"
    "2026-12-22 08:53:21.314 = COM2: closed (released)\n"
    "2026-12-22 08:53:21.314 = summary HELP sent 5 answered 3 silent 1 open 1 failed 0, last "
    "silent 2026-12-22 08:53:07.061\n"
    "2026-12-22 08:53:21.314 = total 21.4s, received 914 bytes, sent 30 bytes\n";

// Format 2: a judged reply the run's end cut short was judged on its bytes, failures named no
// port, the verdict gave one reason.
const std::string kVersionTwo =
    "2026-12-25 01:58:54.700 = run start: vemra-soak 1.1.0, log format 2, folder /shelf, "
    "options: --port COM2, code page 1251, reply timeout 2.0 s, local time UTC+00:00, prompt '> '\n"
    "2026-12-25 01:58:54.748 COM2 > HELP\n"
    "2026-12-25 01:58:54.748 = reply HELP good, first byte 0.7 ms, complete 0.7 ms\n"
    "2026-12-25 01:58:55.000 x Specified comport does not exist (ie_BadId).\n"
    "2026-12-25 01:58:56.748 COM2 > HELP\n"
    "2026-12-25 01:58:56.748 COM2 < Comm\n"
    "2026-12-25 01:58:57.000 = reply HELP good, first byte 0.6 ms, cut by the run's end\n"
    "2026-12-25 01:58:57.000 = run end: SIGTERM; verdict 0, every command that went out was "
    "answered, and every reply was as it should be\n"
    "2026-12-25 01:58:57.000 = summary HELP sent 2 answered 2 silent 0 open 0 failed 1, good 2 "
    "wrong 0 garbled 0 incomplete 0, first byte p50 0.6 ms p95 0.7 ms p99 0.7 ms max 0.7 ms, "
    "complete p50 0.7 ms p95 0.7 ms p99 0.7 ms max 0.7 ms, longest silent streak 0\n"
    "2026-12-25 01:58:57.000 = total 2.3s, received 5 bytes, sent 10 bytes\n";

// A run killed with its silences broken by a reply: the streaks are those since the reply.
const std::string kBrokenStreak =
    startLine("vemra-soak") + at(1, "COM2", lf::commandSent("HELP")) +
    at(1, "COM2", lf::silent("HELP", 2s)) + at(4, "COM2", lf::commandSent("INFO")) +
    at(4, "COM2", lf::silent("INFO", 2s)) + at(7, "COM2", lf::commandSent("HELP")) +
    at(7, "", lf::replyJudged("HELP", lf::kCut, 5ms, std::nullopt, false, 0)) +
    at(9, "COM2", lf::commandSent("HELP")) + at(9, "COM2", lf::silent("HELP", 2s));

// A window run killed with kill -9: no summary; what its lines show.
const std::string kKilled =
    startLine("Vemra") + at(1, "COM2", lf::commandSent("HELP")) +
    at(1, "", lf::replyJudged("HELP", lf::kWrong, 12ms, std::nullopt, false, 0)) +
    at(1, "COM2", lf::badReply("HELP", lf::kWrong, "OK")) + at(5, "COM2", lf::commandSent("HELP")) +
    at(5, "COM2", lf::silent("HELP", std::nullopt)) + at(6, "COM2", lf::commandSent("HELP")) +
    at(6, "COM2", lf::silent("HELP", 2s)) + at(9, "COM2", lf::commandSent("HELP"));

INSTANTIATE_TEST_SUITE_P(
    Logs, Reading,
    testing::Values(
        ReadCase{"A soak run", kSoakRun, kSoakAccount + "file 23 lines, 1 runs\n"},
        ReadCase{"Format 1", kVersionOne,
                 "run 1 lines 1-12: Vemra format 1, total 21.4s\n"
                 "  HELP lines: sent 2 silent 1 good 0 wrong 0 garbled 0 incomplete 0 streak 1 "
                 "times 0/0; summary sent 5 failed 0 answered 3 silent 1 open 1 last silent "
                 "2026-12-22 08:53:07.061\n"
                 "  port COM1 = /dev/pts/1 (via COM1 beside the program) opened 1 closed 1 hung "
                 "up 0\n"
                 "  port COM2 = /dev/pts/2 (via COM2 beside the program) opened 1 closed 1 hung "
                 "up 0\n"
                 "  folder /home/tech/vemra; options --log run.log; code page 1251; timeout 2.0 "
                 "s; UTC+03:00\n"
                 "  received 6 in lines\n"
                 "file 12 lines, 1 runs\n"},
        ReadCase{"Killed", kKilled,
                 "run 1 lines 1-9: Vemra format 3, cut short\n"
                 "  HELP lines: sent 4 silent 2 good 0 wrong 1 garbled 0 incomplete 0 streak 2 "
                 "times 1/0\n"
                 "  folder /home/tech/shelf, bay 2; options --port COM2 --send HELP=4, code page "
                 "866 --log run.log; code page 1251; timeout 2.0 s; UTC+03:00\n"
                 "  bad 1: 2026-12-22 08:00:01.000 HELP wrong 'OK' came ''\n"
                 "  lines' run streak 2, 2 silent since '2026-12-22 08:00:01.000'\n"
                 "file 9 lines, 1 runs\n"},
        ReadCase{"Runs appended", kKilled + kSoakRun + kSoakRun,
                 "run 1 lines 1-9: Vemra format 3, cut short\n"
                 "  HELP lines: sent 4 silent 2 good 0 wrong 1 garbled 0 incomplete 0 streak 2 "
                 "times 1/0\n"
                 "  folder /home/tech/shelf, bay 2; options --port COM2 --send HELP=4, code page "
                 "866 --log run.log; code page 1251; timeout 2.0 s; UTC+03:00\n"
                 "  bad 1: 2026-12-22 08:00:01.000 HELP wrong 'OK' came ''\n"
                 "  lines' run streak 2, 2 silent since '2026-12-22 08:00:01.000'\n" +
                     renumbered(kSoakAccount, "2 lines 10-32") +
                     renumbered(kSoakAccount, "3 lines 33-55") + "file 55 lines, 3 runs\n"},
        ReadCase{
            "Cut in its last line", kSoakRun.substr(0, kSoakRun.size() - 20),
            // The total is cut: the run is read to its summary, and is cut short.
            renumbered(renumbered(kSoakAccount, "1 lines 1-22", ", total 14.0s", ", cut short"),
                       "1 lines 1-22", "; port away 1.5 s in 1 outage; run streak 1", "") +
                "  lines' run streak 1, 1 silent since '2026-12-22 08:00:05.000'\n"
                "file 23 lines, 1 runs, cut in line 23\n"},
        ReadCase{"Lines that are no log lines",
                 "Segmentation fault\n\n" + kKilled.substr(0, kKilled.find('\n') + 1) +
                     "*** stack smashing detected ***\n" + kKilled.substr(kKilled.find('\n') + 1),
                 "run 1 lines 3-12: Vemra format 3, cut short\n"
                 "  HELP lines: sent 4 silent 2 good 0 wrong 1 garbled 0 incomplete 0 streak 2 "
                 "times 1/0\n"
                 "  folder /home/tech/shelf, bay 2; options --port COM2 --send HELP=4, code page "
                 "866 --log run.log; code page 1251; timeout 2.0 s; UTC+03:00\n"
                 "  bad 1: 2026-12-22 08:00:01.000 HELP wrong 'OK' came ''\n"
                 "  lines' run streak 2, 2 silent since '2026-12-22 08:00:01.000'\n"
                 "  stray 1: line 4 '*** stack smashing detected ***'\n"
                 "file 12 lines, 1 runs, stray 2 first line 1 'Segmentation fault'\n"},
        ReadCase{"Format 2", kVersionTwo,
                 "run 1 lines 1-10: vemra-soak format 2, verdict 0 every command that went out "
                 "was answered, and every reply was as it should be, ended SIGTERM, total 2.3s\n"
                 "  HELP lines: sent 2 silent 0 good 2 wrong 0 garbled 0 incomplete 0 streak 0 "
                 "times 2/1; summary sent 2 failed 1 answered 2 silent 0 open 0 good 2 wrong 0 "
                 "garbled 0 incomplete 0 streak 0 first byte 0.6/0.7 complete 0.7/0.7\n"
                 "  folder /shelf; options --port COM2; code page 1251; timeout 2.0 s; "
                 "UTC+00:00; prompt '> '\n"
                 "  failures 1: Specified comport does not exist (ie_BadId). 1 times, "
                 "2026-12-25 01:58:55.000 to 2026-12-25 01:58:55.000\n"
                 "  received 5 in lines\n"
                 "file 10 lines, 1 runs\n"},
        ReadCase{"A first line without its format",
                 "2026-12-22 08:52:59.846 = run start: Vemra 1.0.0, folder /v, options: none, "
                 "code page 1251, reply timeout 2.0 s, local time UTC+03:00\n"
                 "2026-12-22 08:53:02.061 COM2 > HELP\n",
                 "run 1 lines 1-2: Vemra format 1, cut short\n"
                 "  HELP lines: sent 1 silent 0 good 0 wrong 0 garbled 0 incomplete 0 streak 0 "
                 "times 0/0\n"
                 "  folder /v; options none; code page 1251; timeout 2.0 s; UTC+03:00\n"
                 "file 2 lines, 1 runs\n"},
        ReadCase{"Silences broken by a reply", kBrokenStreak,
                 "run 1 lines 1-9: vemra-soak format 3, cut short\n"
                 "  HELP lines: sent 3 silent 2 good 0 wrong 0 garbled 0 incomplete 0 cut 1 streak "
                 "1 times 1/0\n"
                 "  INFO lines: sent 1 silent 1 good 0 wrong 0 garbled 0 incomplete 0 streak 1 "
                 "times 0/0\n"
                 "  folder /home/tech/shelf, bay 2; options --port COM2 --send HELP=4, code page "
                 "866 --log run.log; code page 1251; timeout 2.0 s; UTC+03:00\n"
                 "  lines' run streak 2, 1 silent since '2026-12-22 08:00:07.000'\n"
                 "file 9 lines, 1 runs\n"},
        ReadCase{"Empty", "", "file 0 lines, 0 runs\n"},
        ReadCase{"Only its tail",
                 "garbage \x01\xff\n" + at(3, "", lf::reopened()) +
                     at(4, "COM2", lf::commandSent("INFO")),
                 "run 1 lines 2-3: no start, cut short\n"
                 "  INFO lines: sent 1 silent 0 good 0 wrong 0 garbled 0 incomplete 0 streak 0 "
                 "times 0/0\n"
                 "file 3 lines, 1 runs, stray 1 first line 1 'garbage \\x01\\xFF'\n"},
        ReadCase{"A line longer than any log line",
                 at(1, "COM2", "< " + std::string(report::kLongestLine, 'A')),
                 "file 1 lines, 0 runs, stray 1 first line 1 '2026-12-22 "
                 "08:00:01.000 COM2 < " +
                     std::string(report::kStrayTextKept - 31, 'A') + "'\n"}),
    test::ByName());

// Whatever a line names is followed for a few names only: a log no program wrote cannot make
// the reader keep more and more.
// A summary of many distinct times tells each quantile apart, from the histogram through its
// line to the report's figures: p95 and p99 of 1.5, 2.5, ... 100.5 ms are 95.5 and 99.5 ms.
TEST(LogReader, TheQuantilesOfManyDistinctTimesComeThroughTheSummaryApart) {
    RunCounts counts;
    CommandCounts& help = counts.commands[Command::Help];
    help.sent = 100;
    // 100 different times, 1 ms apart: k = 1 gives 1.5 ms and k = 100 gives 100.5 ms. Each is
    // judged as well as timed, so that the judged count agrees with `sent`.
    for (int k = 1; k <= 100; ++k) {
        help.judged(ReplyOutcome::Good);
        help.firstByte.add(std::chrono::microseconds(k * 1000 + 500));
    }
    lf::RunStart start;
    start.program = "vemra-soak";
    start.version = "1.1.0";
    start.replyTimeout = 2s;
    std::string log = "2026-12-22 08:00:00.000 = " + lf::runStart(start) + "\n";
    // These lines are stamped 100 s after the start, as long as the run is said to have lasted.
    for (const std::string& line : lf::summaryLines(counts, true, false, 100s))
        log += "2026-12-22 08:01:40.000 = " + line + "\n";
    // Stays empty if no run comes out or its first command has no summary, which the ASSERT below
    // turns into a failure that prints the log.
    std::optional<report::Quantiles> read;
    LogReader reader("run.log", [&](report::Run&& run) {
        if (!run.commands.empty() && run.commands.front().summary)
            read = run.commands.front().summary->firstByte;
    });
    reader.feed(log);
    reader.finish();
    ASSERT_TRUE(read) << log;
    // The values are 1 ms apart, so a tolerance of 0.3 ms allows for the histogram's rounding but
    // not for the neighbouring value. The maximum is held to a tighter 0.05 ms.
    EXPECT_NEAR(read->p50, 50.5, 0.3) << log;
    EXPECT_NEAR(read->p95, 95.5, 0.3) << log;
    EXPECT_NEAR(read->p99, 99.5, 0.3) << log;
    EXPECT_NEAR(read->max, 100.5, 0.05) << log;
}

TEST(LogReader, FollowsAFewNamesOnly) {
    std::string log = startLine("vemra-soak");
    // Forty different commands, one line each, so names left out and lines left out come to the
    // same number.
    for (int i = 0; i < 40; ++i)
        log += at(1, "COM2", "> NAME" + std::to_string(i));
    // Both start at 0, and a run that never reached the callback would fail the comparisons below.
    std::size_t commands = 0;
    std::uint64_t unfollowed = 0;
    LogReader reader("run.log", [&](report::Run&& run) {
        commands = run.commands.size();
        unfollowed = run.unfollowed;
    });
    reader.feed(log);
    reader.finish();
    EXPECT_EQ(commands, report::kNamesKept);
    // Names beyond the limit are counted, not lost without a trace. The test needs the limit to be
    // below 40.
    EXPECT_EQ(unfollowed, 40 - report::kNamesKept);
}

// Texts that came alike are kept once, with how often and when first and last they came; of
// distinct ones only the first few.
TEST(LogReader, FoldsAlikeBadRepliesStrayLinesAndFailures) {
    std::string log = startLine("vemra-soak");
    // Each round adds eight lines, in pairs of one text that repeats and one that carries the
    // round's number. The first of a pair must fold into a single entry; the second fills the list
    // until its limit. The repeating one comes first, so it has its place before the list is full.
    for (int i = 0; i < 50; ++i) {
        log += at(i, "COM2", lf::commandSent("HELP"));
        log += at(i, "COM2", lf::badReply("HELP", lf::kIncomplete, lf::noPrompt(std::nullopt)));
        log += at(i, "COM2", lf::commandSent("INFO"));
        log += at(i, "COM2", lf::badReply("INFO", lf::kWrong, std::to_string(i)));
        log += at(i, "", lf::failure("Failed to put entire block."));
        log += at(i, "", lf::failure("Failure " + std::to_string(i) + "."));
        // Having no time, these are no log lines, and as the run has already started they become
        // its strays.
        log += "not a log line\n";
        log += "not a log line " + std::to_string(i) + "\n";
    }
    // The note says "the same failure" without naming it, so the failure it repeats has to come
    // right before it. Without this line the last one written would be "Failure 49.".
    log += at(55, "", lf::failure("Failed to put entire block."));
    log += at(55, "", "= COM2: the same failure 4 more times, until 08:00:59.000");
    // The checks sit in the callback, where the run is handed over. A failed ASSERT leaves the
    // callback only, and the check on the number of runs after finish() still follows.
    LogReader reader("run.log", [&](report::Run&& run) {
        // 50 rounds with one bad HELP and one bad INFO each; the count goes on after the list is
        // full.
        EXPECT_EQ(run.badReplies, 100u);
        ASSERT_EQ(run.foldedBadReplies.size(), report::kBadRepliesKept);
        const report::BadReply& alike = run.foldedBadReplies.front();
        EXPECT_EQ(alike.command, "HELP");
        EXPECT_EQ(alike.outcome, "incomplete");
        EXPECT_EQ(alike.count, 50u);
        EXPECT_EQ(alike.first, "2026-12-22 08:00:00.000");
        EXPECT_EQ(alike.last, "2026-12-22 08:00:49.000");
        // The folded HELP entry takes one place and INFO's details 0 to 18 take the next 19. Later
        // details are counted but not kept, so the list holds the earliest and not the latest.
        EXPECT_EQ(run.foldedBadReplies.back().detail, "18") << "the first of the distinct ones";
        EXPECT_EQ(run.foldedBadReplies.back().count, 1u);

        // 50 alike and 50 distinct ones in the rounds, then one more line and the 4 that its note
        // stands for.
        EXPECT_EQ(run.failures, 105u);
        ASSERT_EQ(run.foldedFailures.size(), report::kFailuresKept);
        const report::FailureText& failure = run.foldedFailures.front();
        EXPECT_EQ(failure.text, "Failed to put entire block.");
        // 50 from the rounds, 1 at second 55 and 4 from the note.
        EXPECT_EQ(failure.count, 55u) << "the repeats the note folds";
        EXPECT_EQ(failure.first, "2026-12-22 08:00:00.000");
        EXPECT_EQ(failure.last, "2026-12-22 08:00:59.000") << "until the note's time";

        EXPECT_EQ(run.strayLines, 100u);
        ASSERT_EQ(run.foldedStrayLines.size(), report::kStrayLinesKept);
        const report::StrayLine& stray = run.foldedStrayLines.front();
        EXPECT_EQ(stray.text, "not a log line");
        EXPECT_EQ(stray.count, 50u);
        EXPECT_EQ(stray.first, 8u);
        EXPECT_EQ(stray.last, 8u + 49 * 8);
    });
    reader.feed(log);
    reader.finish();
    // This also shows that the run was seen at all, without which the checks in the callback would
    // not have been made.
    EXPECT_EQ(reader.file().runs, 1u);
}

// A soak's log rotated mid-run: its start and first half in bay1.log.1, then (after the signal
// that opened it again) the rest in bay1.log. Read one after the other they are one run.
TEST(LogReader, ARunItsLogsRotationSplitIsOneRun) {
    const std::string whole = kSoakRun;
    // The cut falls on a line's start: at() builds the same text, time and line feed included,
    // that soakRun() wrote. A change of INFO's second there has to be made here too, or the ASSERT
    // below fails.
    const std::size_t half = whole.find(at(9, "COM2", lf::commandSent("INFO")));
    ASSERT_NE(half, std::string::npos);
    // The runs are moved out of the callback and kept, since the checks need them after the reader
    // has finished.
    std::vector<report::Run> runs;
    LogReader reader("bay1.log.1", [&](report::Run&& run) { runs.push_back(std::move(run)); });
    reader.feed(whole.substr(0, half));
    // nextFile() closes the file's figures and returns them but leaves the run open. Calling
    // finish() here instead would hand over a run cut short and begin another for the rest.
    const FileRead older = reader.nextFile("bay1.log");
    // These two lines open the second file and would begin a run without a start if read alone.
    // The identity line brings the name, which the first file does not have. Second 8 lies between
    // the last line of the first half, at 5, and the first of the second, at 9.
    reader.feed(at(8, "", lf::reopened()) +
                at(8, "",
                   lf::runIdentity({.name = "bay1",
                                    .port = "COM2",
                                    .device = "/dev/pts/3 (via COM2 in /shelf)",
                                    .options = "--name bay1"})));
    reader.feed(whole.substr(half));
    reader.finish();
    ASSERT_EQ(runs.size(), 1u);
    const report::Run& run = runs.front();
    EXPECT_EQ(run.file, "bay1.log.1");
    EXPECT_EQ(run.firstLine, 1u);
    EXPECT_EQ(run.lastFile, "bay1.log");
    EXPECT_EQ(run.lastLine, 14u) << "2 lines of the rotation, then the 12 of the second half";
    EXPECT_TRUE(run.startSeen);
    // The start is in the first file and the total in the second; both being seen is what makes
    // this one whole run.
    EXPECT_TRUE(run.totalSeen);
    EXPECT_EQ(run.name, "bay1");
    EXPECT_EQ(run.host, "bench-1");
    EXPECT_EQ(run.commandPort, "COM2");
    // Commands stand in the order they first came, HELP and then INFO. HELP's two sends are from
    // the first file and must survive the change of files.
    ASSERT_EQ(run.commands.size(), 2u);
    EXPECT_EQ(run.commands[0].sent, 2u);
    EXPECT_EQ(run.commands[1].silent, 1u) << "INFO's silence is in the second file";
    EXPECT_EQ(older.file, "bay1.log.1");
    // A run is counted for the file it began in, so adding up `runs` over the files gives one here
    // and not two.
    EXPECT_EQ(older.runs, 1u);
    EXPECT_EQ(older.logLines, 11u);
    EXPECT_EQ(reader.file().file, "bay1.log");
    EXPECT_EQ(reader.file().runs, 0u) << "the run began in the file before";
    EXPECT_EQ(reader.file().logLines, 14u);
}

// What a line of new line errors counts, for a verdict of --strict.
TEST(LogReader, CountsTheNewLineErrors) {
    // Only the new errors count: 2 and 1 in the first line, 4 in the second, 7 in all. The figures
    // in brackets are running totals since the port opened, and adding them as well would give 17.
    std::string log = startLine("Vemra");
    log += at(1, "", "= COM2 line errors: frame 2, overrun 1 (since open: frame 2, overrun 1)");
    log += at(2, "", "= COM2 line errors: parity 4 (since open: frame 2, parity 4, overrun 1)");
    std::uint64_t errors = 0;
    LogReader reader("run.log", [&](report::Run&& run) { errors = run.lineErrors; });
    reader.feed(log);
    reader.finish();
    EXPECT_EQ(errors, 7u);
}

} // namespace
} // namespace vemra

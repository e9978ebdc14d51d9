// What the live view shows, without its widgets: the record's events in, the table's rows, the
// port's line and the chart's points of the last ten minutes out.

#include "app/live_figures.h"
#include "table_names.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace vemra {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 08:53:02 on the day of the tests' logs, in UTC (the tests run with TZ=UTC).
const system_clock::time_point kStart = sys_days(2026y / 12 / 22) + 8h + 53min + 2s;

// The rows print clock times of day, and the expected strings hold them in UTC, so the zone is
// pinned before each test that reads them. PortLine does without this fixture, because no line it
// expects holds a time.
class LiveFiguresTest : public testing::Test {
protected:
    // The last argument of setenv overwrites a TZ already in the environment, and tzset makes the
    // C library take up the new zone.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// A reply whose prompt never came leaves complete empty, and then both the row's text and the
// chart's point fall back on the first byte.
ReplyEvent reply(Command command, system_clock::time_point at, ReplyOutcome outcome,
                 nanoseconds firstByte, std::optional<nanoseconds> complete = std::nullopt) {
    return {command, at, false, outcome, firstByte, complete, {}};
}

// The outcome here is only a filler: the true before it marks the silence, and the tests expect
// such an event to read as silent, not as good.
ReplyEvent silence(Command command, system_clock::time_point at) {
    return {command, at, true, ReplyOutcome::Good, {}, {}, "no reply to HELP within 2.0 s"};
}

// Two sources meet in a row: the numbers come from the RunCounts passed to rows, the bracketed
// text from the last closed reply. Three sends and three closings make six events, each with one
// call of the change handler.
TEST_F(LiveFiguresTest, RowsHoldTheRecordsCountsAndEachCommandsLastReply) {
    LiveFigures figures;
    int changes = 0;
    figures.setChangeHandler([&] { ++changes; });
    figures.commandSent(Command::Help);
    figures.replyClosed(reply(Command::Help, kStart, ReplyOutcome::Good, 12300us, 40100us));
    figures.commandSent(Command::Info);
    figures.replyClosed(reply(Command::Info, kStart + 4s, ReplyOutcome::Garbled, 8ms));
    figures.commandSent(Command::Help);
    figures.replyClosed(silence(Command::Help, kStart + 9s));
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(figures.events(), 6u);

    // These counts are filled by hand and not derived from the events above. The three failures of
    // INFO have no event behind them, yet must appear in its row.
    RunCounts counts;
    counts.commands[Command::Help].sent = 2;
    counts.commands[Command::Help].judged(ReplyOutcome::Good);
    counts.commands[Command::Help].silent = 1;
    counts.commands[Command::Info].sent = 1;
    counts.commands[Command::Info].judged(ReplyOutcome::Garbled);
    counts.commands[Command::Info].failed = 3;
    const auto rows = figures.rows(counts);
    // An assertion that stops the test, since the rows are indexed up to 3 below.
    ASSERT_EQ(rows.size(), kCommandCount);
    const auto described = [](const LiveRow& r) {
        return r.name + " " + std::to_string(r.sent) + " " + std::to_string(r.answered) + " " +
               std::to_string(r.good) + " " + std::to_string(r.bad) + " " +
               std::to_string(r.silent) + " " + std::to_string(r.failed) + " [" + r.last + "]" +
               (r.lastBad ? " bad" : "");
    };
    // Four seconds after kStart is 08:53:06. With no prompt time, only the first byte is given.
    EXPECT_EQ(described(rows[0]), "INFO 1 1 0 1 0 3 [08:53:06 garbled: first byte 8.0 ms] bad");
    // A command not sent says so (a rule for it, an [Expect] key, checks nothing yet).
    EXPECT_EQ(described(rows[1]), "ERRORS 0 0 0 0 0 0 [not sent]");
    EXPECT_EQ(described(rows[2]), "SETS 0 0 0 0 0 0 [not sent]");
    // The silence at 08:53:11 replaces the good reply as the last one, while the good count stays
    // at 1.
    EXPECT_EQ(described(rows[3]), "HELP 2 1 1 0 1 0 [08:53:11 silent] bad");
}

TEST_F(LiveFiguresTest, TheLastReplyGivesBothTimesWhenItHadItsPrompt) {
    LiveFigures figures;
    figures.replyClosed(reply(Command::Sets, kStart, ReplyOutcome::Good, 12300us, 40100us));
    // Row 2 is that of Sets. Its last reply shows although no send was recorded and the counts are
    // empty.
    EXPECT_EQ(figures.rows(RunCounts{})[2].last,
              "08:53:02 good: first byte 12.3 ms, complete 40.1 ms");
    EXPECT_FALSE(figures.rows(RunCounts{})[2].lastBad);
}

// One row of the table: the events to play on fresh figures, then the text and the open state they
// must lead to.
struct PortCase {
    const char* name;
    std::function<void(LiveFigures&)> events;
    std::string line;
    bool open;
};

class PortLine : public testing::TestWithParam<PortCase> {};

TEST_P(PortLine, SaysThePortsStateAndLines) {
    LiveFigures figures;
    GetParam().events(figures);
    EXPECT_EQ(figures.portText(), GetParam().line);
    EXPECT_EQ(figures.portOpen(), GetParam().open);
}

INSTANTIATE_TEST_SUITE_P(
    Events, PortLine,
    testing::Values(
        PortCase{"Before any", [](LiveFigures&) {}, "no port open yet", false},
        PortCase{"A pty", [](LiveFigures& f) { f.portOpened("COM2"); },
                 "COM2 open: the device reports no modem lines; no line errors since it opened",
                 true},
        PortCase{"Its inputs",
                 [](LiveFigures& f) {
                     f.portOpened("COM2");
                     f.modemInputs("COM2", {.cts = true, .dsr = true, .dcd = false, .ri = false});
                 },
                 "COM2 open: CTS on, DSR on, DCD off, RI off; no line errors since it opened",
                 true},
        PortCase{"Line errors add up",
                 [](LiveFigures& f) {
                     // Errors arrive as increments: 2 and then 1 frame errors add up to 3. Kinds
                     // without errors are left out of the line.
                     f.portOpened("COM1");
                     f.lineErrors("COM1", {.frame = 2});
                     f.lineErrors("COM1", {.frame = 1, .overrun = 1});
                 },
                 "COM1 open: the device reports no modem lines; since it opened: 3 frame errors, "
                 "1 overrun",
                 true},
        PortCase{"Closed",
                 [](LiveFigures& f) {
                     f.portOpened("COM2");
                     f.portClosed("COM2");
                 },
                 "COM2 closed", false},
        // An opening starts its line errors afresh, and its inputs until the device tells them.
        PortCase{"Opened again",
                 [](LiveFigures& f) {
                     f.portOpened("COM2");
                     f.modemInputs("COM2", {.cts = true});
                     f.lineErrors("COM2", {.parity = 1});
                     f.portClosed("COM2");
                     f.portOpened("COM2");
                 },
                 "COM2 open: the device reports no modem lines; no line errors since it opened",
                 true}),
    test::ByName());

TEST_F(LiveFiguresTest, TheChartsPointsAreTheLastTenMinutesReplies) {
    LiveFigures figures;
    figures.replyClosed(reply(Command::Help, kStart, ReplyOutcome::Good, 10ms, 30ms));
    figures.replyClosed(reply(Command::Info, kStart + 5min, ReplyOutcome::Wrong, 20ms));
    figures.replyClosed(silence(Command::Help, kStart + 9min));
    figures.replyClosed(reply(Command::Help, kStart + 11min, ReplyOutcome::Good, 15ms, 45ms));

    // The oldest time kept is the asked time less ten minutes, here exactly kStart, and a point on
    // that edge stays. The reply at 11 minutes is later than the time asked and is returned too.
    const auto& all = figures.points(kStart + 10min);
    ASSERT_EQ(all.size(), 4u) << "the first is just ten minutes old";
    EXPECT_EQ(all[0].ms, 30.0) << "to the prompt";
    EXPECT_EQ(all[1].ms, 20.0) << "to the first byte, without a prompt";
    EXPECT_TRUE(all[1].bad());
    EXPECT_TRUE(all[2].silent);
    // A silence is not bad on the chart, though the table marks a silent last reply as bad.
    EXPECT_FALSE(all[2].bad());

    // The edge is now 1 ms past the reply at five minutes, which drops out with the first one. The
    // silence at 9 and the reply at 11 minutes remain.
    const auto& later = figures.points(kStart + 15min + 1ms);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].at, kStart + 9min);
    EXPECT_EQ(later[1].command, Command::Help);
    // The edge lies at 12 minutes, past the last reply.
    EXPECT_TRUE(figures.points(kStart + 22min).empty());
}

// The window is a constructor argument, ten minutes when left out. With one minute, the reply is
// still there after 59 s and gone after 61 s.
TEST_F(LiveFiguresTest, ItsWindowMayBeShorter) {
    LiveFigures figures(1min);
    figures.replyClosed(reply(Command::Help, kStart, ReplyOutcome::Good, 10ms));
    EXPECT_EQ(figures.window(), nanoseconds(1min));
    EXPECT_EQ(figures.points(kStart + 59s).size(), 1u);
    EXPECT_EQ(figures.points(kStart + 61s).size(), 0u);
}

} // namespace
} // namespace vemra

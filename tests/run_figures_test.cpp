// What the page makes of a run before any markup: its verdict (vemra-soak's own, or what its rules
// make of a window run or a run cut short, said so), the short reason the overview shows, the
// word the shelf's line names it by, what to do next for its code and port, and the bay it is of.

#include "logformat/log_vocabulary.h"
#include "report/log_reader.h"
#include "report/run_figures.h"
#include "run_logs.h"
#include "table_names.h"

#include <gtest/gtest.h>

namespace vemra {
namespace {

using test::RunLog;

report::Run runOf(const std::string& log) {
    std::optional<report::Run> read;
    report::LogReader reader("run.log", [&](report::Run&& run) { read = std::move(run); });
    reader.feed(log);
    reader.finish();
    EXPECT_TRUE(read.has_value());
    return read ? std::move(*read) : report::Run{};
}

report::RunVerdict verdictOf(const std::string& log) {
    const report::Run run = runOf(log);
    return report::verdictOf(run, report::totalsOf(report::commandFigures(run)));
}

// `run` as the window's.
RunLog window(RunLog run) {
    run.program = "Vemra";
    return run;
}

struct VerdictCase {
    const char* name;
    RunLog run;
    std::string log; // instead of the run's, when not empty
    int code;
    bool wouldBe;
    std::string reason;
    std::string kind;
};

class Judging : public testing::TestWithParam<VerdictCase> {};

TEST_P(Judging, GivesTheCodeAShortReasonAndTheKind) {
    const VerdictCase& c = GetParam();
    const report::RunVerdict v = verdictOf(c.log.empty() ? test::logOf(c.run) : c.log);
    EXPECT_EQ(v.code, c.code) << v.words;
    EXPECT_EQ(v.passed, c.code == 0);
    EXPECT_EQ(v.word(), c.code == 0 ? "PASS" : "FAIL");
    EXPECT_EQ(v.wouldBe, c.wouldBe);
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_LE(v.reason.size(), 40u) << v.reason;
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_FALSE(v.next.empty());
    if (c.wouldBe) {
        EXPECT_NE(v.how.find("would make it verdict " + std::to_string(c.code)), std::string::npos)
            << v.how;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Judging,
    testing::Values(
        VerdictCase{"Passed", RunLog{}, {}, 0, false, "all answered", "passed"},
        VerdictCase{"Silent", RunLog{.silentEvery = 5}, {}, 3, false, "4 silent", "silent"},
        VerdictCase{
            "Bad replies", RunLog{.garbleEvery = 2}, {}, 5, false, "10 bad replies", "bad replies"},
        VerdictCase{
            "Away", RunLog{.awaySeconds = 15}, {}, 7, false, "away 15 s, 15 not sent", "away"},
        // Its own end line gives the further reasons; their short words are its counts'.
        VerdictCase{"Away and silent",
                    RunLog{.silentEvery = 10, .awaySeconds = 15},
                    {},
                    3,
                    false,
                    "2 silent; away 15 s, 15 not sent",
                    "silent"},
        // The window gives no verdict: it is judged by vemra-soak's rules, and says so.
        VerdictCase{"A window run that garbled and failed sends",
                    window({.garbleEvery = 10, .failed = 3}),
                    {},
                    7,
                    true,
                    "3 not sent; 2 bad replies",
                    "not sent"},
        VerdictCase{"A window run that garbled",
                    window({.garbleEvery = 10}),
                    {},
                    5,
                    true,
                    "2 bad replies",
                    "bad replies"},
        // Without a prompt or a pattern a garbled reply changes no code.
        VerdictCase{"A window run that garbled without rules",
                    window({.rules = false, .garbleEvery = 10}),
                    {},
                    0,
                    true,
                    "all answered",
                    "passed"},
        VerdictCase{"A window run that was silent",
                    window({.silentEvery = 4}),
                    {},
                    3,
                    true,
                    "5 silent",
                    "silent"},
        VerdictCase{"A window that could not be made", RunLog{},
                    "2026-12-22 08:00:00.000 = run start: Vemra 1.2.0, log format 3, folder /v, "
                    "options: none, code page 1251, reply timeout 2.0 s, local time UTC+00:00, "
                    "host bench1\n"
                    "2026-12-22 08:00:00.100 COM1 x Specified comport does not exist "
                    "(ie_BadId).\n"
                    "2026-12-22 08:00:00.100 = run end: the window could not be made\n"
                    "2026-12-22 08:00:00.100 = total 0.1s, received 0 bytes, sent 0 bytes, port "
                    "away 0.0 s in 0 outages, longest silent streak 0\n",
                    1, true, "port not opened at the start", "port not opened"},
        // Format 1 judges no replies, but its silences are silences.
        VerdictCase{"A format 1 window run cut short inside a silence", RunLog{},
                    "2026-12-22 08:52:59.846 = run start: Vemra 1.0.0, folder /v, options: none, "
                    "code page 1251, reply timeout 2.0 s, local time UTC+03:00\n"
                    "2026-12-22 08:53:01.000 COM2 > HELP\n"
                    "2026-12-22 08:53:01.000 COM2 < Commands\n"
                    "2026-12-22 08:53:05.000 COM2 > HELP\n"
                    "2026-12-22 08:53:05.000 COM2 ! no reply to HELP within 2.0 s\n",
                    3, true, "1 silent; cut short", "silent"},
        // A run killed before its end: its record is not whole, after what its lines show.
        VerdictCase{"Cut short", RunLog{.cut = true}, {}, 8, true, "cut short", "cut short"},
        VerdictCase{"Cut short inside a silence",
                    RunLog{.silentEvery = 4, .cut = true},
                    {},
                    3,
                    true,
                    "5 silent; cut short",
                    "silent"}),
    test::ByName());

// What to do next: from the README's table of verdicts, for the kind of port.
TEST(NextStep, FitsTheCodeAndThePortsKind) {
    using report::PortKind;
    struct Case {
        int code;
        PortKind kind;
        bool cut;
        const char* says;
    };
    for (const Case& c :
         {Case{1, PortKind::Device, false, "ls -l /dev/serial/by-id/"},
          Case{1, PortKind::Rfc2217, false, "port server did not answer"},
          Case{1, PortKind::RawTcp, false, "address and port"},
          Case{3, PortKind::Device, false, "cable to the adapter"},
          Case{3, PortKind::Rfc2217, false, "through the port server"},
          Case{4, PortKind::Device, false, "--send"}, Case{5, PortKind::Device, false, "8N1"},
          Case{6, PortKind::Device, false, "same speed"},
          Case{7, PortKind::Device, false, "journalctl -k"},
          Case{7, PortKind::RawTcp, false, "network path"},
          Case{8, PortKind::Device, false, "df -h"}, Case{8, PortKind::Device, true, "killed"},
          Case{0, PortKind::Device, false, "Nothing to do"}}) {
        const std::string next = report::nextStep(c.code, c.cut, c.kind);
        EXPECT_NE(next.find(c.says), std::string::npos) << c.code << ": " << next;
    }
}

// The kind of a run's port, from what its opening line says it led to.
TEST(NextStep, TakesThePortsKindFromItsOpening) {
    RunLog network;
    network.port = "rfc2217://127.0.0.1:4001";
    network.device = "rfc2217://127.0.0.1:4001 (the target given)";
    EXPECT_EQ(report::portKindOf(runOf(test::logOf(network))), report::PortKind::Rfc2217);
    RunLog mapped;
    mapped.device = "socket://127.0.0.1:4002 (from --map)";
    EXPECT_EQ(report::portKindOf(runOf(test::logOf(mapped))), report::PortKind::RawTcp);
    EXPECT_EQ(report::portKindOf(runOf(test::logOf(RunLog{}))), report::PortKind::Device);
}

// A bay is its host and its --name, else its port: the COM2 of two benches stay apart.
TEST(Bays, AreKeyedByHostAndNameElsePort) {
    const auto bay = [](RunLog run) { return report::bayOf(runOf(test::logOf(run))); };
    EXPECT_EQ(bay(RunLog{.host = "benchA"}), (report::BayKey{"benchA", "COM2"}));
    EXPECT_NE(bay(RunLog{.host = "benchA"}), bay(RunLog{.host = "benchB"}));
    EXPECT_EQ(bay(RunLog{.host = "benchA", .name = "bay7"}), (report::BayKey{"benchA", "bay7"}));
    EXPECT_EQ(bay(RunLog{.host = ""}), (report::BayKey{"", "COM2"}));
}

TEST(Bays, SortAsPeopleReadTheirNames) {
    EXPECT_TRUE(report::naturalLess("bay2", "bay10"));
    EXPECT_FALSE(report::naturalLess("bay10", "bay2"));
    EXPECT_TRUE(report::naturalLess("bay9", "bay10b"));
    EXPECT_TRUE(report::naturalLess("COM2", "COM11"));
    EXPECT_TRUE(report::naturalLess("bay02", "bay2")) << "alike but for zeros: by their bytes";
    EXPECT_FALSE(report::naturalLess("bay2", "bay02"));
    EXPECT_FALSE(report::naturalLess("bay2", "bay2"));
    EXPECT_TRUE(report::naturalLess("a", "b"));
}

} // namespace
} // namespace vemra

// The built vemra-soak against the built simulator misbehaving on purpose: each kind of bad
// reply is judged as what it is, counted exactly (the simulator marks every reply it spoiled,
// so the test knows how many of the replies the run judged were bad), and given its verdict. A
// port that hangs up and comes back fails the run with 7, a record that cannot be written (a
// full device, a file system that fills, a log nobody reads on) with 8, and a run that passed
// before still passes with the same summary lines but for the new fields.

#include "child_process.h"
#include "files.h"
#include "logformat/log_format.h"
#include "repeater_rig.h"
#include "report_checks.h"
#include "stalling_files.h"
#include "table_names.h"
#include "temp_dir.h"
#include "texts.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace vemra {
namespace {

using namespace std::chrono_literals;

struct MisbehaviourCase {
    const char* name;
    std::vector<std::string> simulator; // its options beyond --dir and --port
    std::vector<std::string> rules;     // vemra-soak's reply rules
    const char* mark;                   // the simulator's mark of a spoiled reply; "" for none
    const char* outcome;                // what the soak counts such a reply as
    int exitCode;
    const char* logged = ""; // a line the log must hold
};

class Misbehaving : public testing::TestWithParam<MisbehaviourCase> {};

// The number after `word ` in `text`.
std::uint64_t countAfter(const std::string& text, const std::string& word) {
    const auto at = text.find(" " + word + " ");
    return at == std::string::npos ? ~0ull : std::stoull(text.substr(at + word.size() + 2));
}

TEST_P(Misbehaving, ItsRepliesAreJudgedCountedAndGiveTheVerdict) {
    const MisbehaviourCase& c = GetParam();
    test::TempDir dir;
    std::vector<std::string> simulatorArgv = {VEMRA_REPEATER_PATH, "--dir", dir.path().string(),
                                              "--port", "COM2"};
    simulatorArgv.insert(simulatorArgv.end(), c.simulator.begin(), c.simulator.end());
    test::ChildProcess simulator(simulatorArgv);
    ASSERT_TRUE(simulator.waitForOutput("ready\n", 20s)) << simulator.errors();

    std::vector<std::string> soakArgv = {VEMRA_SOAK_PATH,
                                         "--dir",
                                         dir.path().string(),
                                         "--port",
                                         "COM2",
                                         "--send",
                                         "HELP=0",
                                         "--reply-timeout",
                                         "0.5",
                                         "--duration",
                                         "3s",
                                         "--log",
                                         (dir / "run.log").string()};
    soakArgv.insert(soakArgv.end(), c.rules.begin(), c.rules.end());
    test::ChildProcess soak(soakArgv);
    EXPECT_EQ(soak.waitExit(30s), c.exitCode) << soak.errors();

    const std::string log = test::readFile(dir / "run.log");
    std::string summary;
    std::vector<std::string> judged; // each reply's outcome
    std::vector<bool> cut;           // whether the run's end cut it short
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
        const auto line = logformat::parseLine(text);
        if (line && line->text.starts_with("summary HELP "))
            summary = line->text;
        if (line && line->text.starts_with("reply HELP ")) {
            const std::string outcome(line->text.substr(11, line->text.find(',') - 11));
            judged.push_back(outcome);
            cut.push_back(outcome == logformat::kCut);
        }
    }
    ASSERT_FALSE(summary.empty()) << log;
    ASSERT_GT(judged.size(), 2u) << log;
    EXPECT_EQ(countAfter(summary, "answered"), judged.size()) << summary;
    EXPECT_EQ(countAfter(summary, "silent"), 0u) << summary;

    // The simulator logs each command, in order, with its marks: each spoiled reply must have
    // been judged as what it is, every other one as good (a reply the run's end cut short is cut,
    // neither good nor bad).
    std::vector<bool> spoiled;
    std::istringstream output(simulator.output());
    for (std::string text; std::getline(output, text) && spoiled.size() < judged.size();) {
        if (text.find(" COM2 HELP") != std::string::npos)
            spoiled.push_back(*c.mark && text.find(c.mark) != std::string::npos);
    }
    ASSERT_EQ(spoiled.size(), judged.size()) << simulator.output();
    std::uint64_t bad = 0;
    for (std::size_t i = 0; i < judged.size(); ++i) {
        if (cut[i])
            continue;
        const bool found = spoiled[i];
        EXPECT_EQ(judged[i], found ? c.outcome : "good") << "reply " << i + 1;
        bad += found ? 1 : 0;
    }
    if (*c.mark) {
        EXPECT_GT(bad, 0u);
    }
    for (const std::string outcome : {"wrong", "garbled", "incomplete"})
        EXPECT_EQ(countAfter(summary, outcome), outcome == c.outcome ? bad : 0u)
            << outcome << ": " << summary;
    if (*c.logged) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

const std::vector<std::string> kPromptAndPattern = {"--prompt", "> ", "--expect", "HELP=^Commands"};

INSTANTIATE_TEST_SUITE_P(
    Simulator, Misbehaving,
    testing::Values(
        MisbehaviourCase{.name = "Garbled",
                         .simulator = {"--garble-every", "2"},
                         .rules = kPromptAndPattern,
                         .mark = "\\garbled",
                         .outcome = "garbled",
                         .exitCode = 5,
                         .logged = " COM2 ! garbled reply to HELP: byte 0x01 at 4\n"},
        MisbehaviourCase{.name = "Wrong",
                         .simulator = {"--wrong-every", "2"},
                         .rules = kPromptAndPattern,
                         .mark = "\\wrong",
                         .outcome = "wrong",
                         .exitCode = 5,
                         .logged = " COM2 ! wrong reply to HELP: "},
        MisbehaviourCase{.name = "NoPrompt",
                         .simulator = {"--no-prompt-every", "2"},
                         .rules = kPromptAndPattern,
                         .mark = "\\no-prompt",
                         .outcome = "incomplete",
                         .exitCode = 5,
                         .logged = " COM2 ! incomplete reply to HELP: no prompt "},
        MisbehaviourCase{.name = "Jitter",
                         .simulator = {"--jitter", "100", "--seed", "7"},
                         .rules = kPromptAndPattern,
                         .mark = "",
                         .outcome = "",
                         .exitCode = 0},
        // Without a prompt or a pattern a garbled reply is counted, and changes no verdict.
        MisbehaviourCase{.name = "GarbledWithoutRules",
                         .simulator = {"--garble-every", "2"},
                         .rules = {},
                         .mark = "\\garbled",
                         .outcome = "garbled",
                         .exitCode = 0},
        // A pty counts no line errors: --strict has nothing to fail on.
        MisbehaviourCase{.name = "StrictOnAPty",
                         .simulator = {},
                         .rules = {"--strict", "--prompt", "> "},
                         .mark = "",
                         .outcome = "",
                         .exitCode = 0,
                         .logged = " = line COM2 not counted by the device\n"}),
    test::ByName());

// The lines of `log` whose text (after the time and the port) starts with `prefix`.
std::vector<std::string> textsStarting(const std::string& log, std::string_view prefix) {
    std::vector<std::string> found;
    for (const std::string& text : test::linesOf(log)) {
        const auto line = logformat::parseLine(text);
        if (line && line->text.starts_with(prefix))
            found.emplace_back(line->text);
    }
    return found;
}

// The simulator hangs its port up and brings it back: the commands due meanwhile could not be
// sent, the outage is measured in the log, the summary, the JUnit report and the metrics, and
// the run fails with 7. (A command that was on its way just as the port went is silent, which
// is 3 first: the run is made again then.)
TEST(Outage, ASimulatorThatHangsUpAndComesBackFailsTheRunWithSeven) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        test::TempDir dir;
        auto simulator = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2",
                                         {"--hangup-after", "2s", "--return-after", "3s"});
        test::ChildProcess soak({VEMRA_SOAK_PATH, "--dir", dir.path().string(), "--port", "COM2",
                                 "--name", "bay1", "--send", "HELP=1", "--prompt", "> ",
                                 "--duration", "8s", "--log", (dir / "run.log").string(), "--junit",
                                 (dir / "bay1.xml").string(), "--metrics",
                                 (dir / "bay1.prom").string()});
        const auto code = soak.waitExit(60s);
        const std::string log = test::readFile(dir / "run.log");
        if (code == 3 && test::contains(log, "; also ")) {
            ADD_FAILURE() << "attempt " << attempt << ": a command met the hang-up";
            continue;
        }
        ASSERT_EQ(code, 7) << soak.errors() << log;
        EXPECT_TRUE(test::contains(log, " = bay1: closed (device hung up)\n")) << log;
        EXPECT_EQ(test::occurrences(log, " bay1 x "), 1u) << "one failure, its repeats folded\n"
                                                          << log;
        const auto summary = textsStarting(log, "summary HELP ");
        const auto away = textsStarting(log, "bay1 away from ");
        ASSERT_EQ(summary.size(), 1u) << log;
        ASSERT_EQ(away.size(), 1u) << log;
        const std::uint64_t failed =
            std::stoull(summary[0].substr(summary[0].find(" failed ") + 8));
        EXPECT_GE(failed, 2u) << "a HELP a second for three seconds\n" << log;
        std::smatch length;
        ASSERT_TRUE(std::regex_search(away[0], length,
                                      std::regex("^bay1 away from \\d\\d:\\d\\d:\\d\\d\\.\\d{3} to "
                                                 "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\(([0-9.]+) s\\), "
                                                 "([0-9]+) commands not sent$")))
            << away[0];
        const double seconds = std::stod(length[1]);
        EXPECT_GE(seconds, 2.5) << "the simulator's return after 3 s";
        EXPECT_LT(seconds, 5.0);
        EXPECT_EQ(std::stoull(length[2]), failed);
        const std::string awayText = length[1].str() + " s in 1 outage";
        EXPECT_TRUE(test::contains(log, ", port away " + awayText + ", longest silent streak 0\n"))
            << log;
        EXPECT_TRUE(test::contains(log, "; verdict 7, " + std::to_string(failed) +
                                            " commands could not be sent (port away " + awayText +
                                            ")\n"))
            << log;
        EXPECT_TRUE(test::contains(soak.errors(), "; verdict 7, ")) << soak.errors();

        EXPECT_EQ(test::junitSchemaErrors(dir / "bay1.xml"), "");
        const std::string xml = test::readFile(dir / "bay1.xml");
        EXPECT_TRUE(
            test::contains(xml, "<failure type=\"not-sent\" message=\"" + std::to_string(failed) +
                                    " commands could not be sent (port away " + awayText + ")\">"))
            << xml;
        EXPECT_TRUE(test::contains(xml, " bay1 away from ")) << "the outage, with its times\n"
                                                             << xml;
        EXPECT_TRUE(
            test::contains(xml, "<property name=\"port away\" value=\"" + awayText + "\"/>"))
            << xml;
        EXPECT_EQ(test::metricsErrors(dir / "bay1.prom"), "");
        const std::string metrics = test::readFile(dir / "bay1.prom");
        EXPECT_EQ(test::sampleValue(metrics, "vemra_port_outages_total{bay=\"bay1\"}"), "1");
        EXPECT_NEAR(
            std::stod(test::sampleValue(metrics, "vemra_port_away_seconds_total{bay=\"bay1\"}")),
            seconds, 0.06);
        EXPECT_EQ(test::sampleValue(metrics, "vemra_run_verdict{bay=\"bay1\"}"), "7");
        return;
    }
    FAIL() << "three attempts, each with a command the hang-up met";
}

// A run that passed before passes still, and its summary lines are as they were but for the new
// fields (cut, and the total's time away and the run's streak).
TEST(Outage, ARunWithoutOneEndsZeroWithTheSameSummaryButTheNewFields) {
    test::TempDir dir;
    auto simulator = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2");
    test::ChildProcess soak({VEMRA_SOAK_PATH, "--dir", dir.path().string(), "--port", "COM2",
                             "--send", "HELP=1", "--send", "INFO=1", "--duration", "3s", "--log",
                             (dir / "run.log").string()});
    EXPECT_EQ(soak.waitExit(60s), 0) << soak.errors();
    const std::string log = test::readFile(dir / "run.log");
    const std::regex summary(
        "summary (HELP|INFO) sent ([0-9]+) answered \\2 silent 0 open 0 failed "
        "0, good \\2 wrong 0 garbled 0 incomplete 0 cut 0, first byte p50 "
        "[0-9.]+ ms p95 [0-9.]+ ms p99 [0-9.]+ ms max [0-9.]+ ms, longest "
        "silent streak 0");
    const auto summaries = textsStarting(log, "summary ");
    ASSERT_EQ(summaries.size(), 2u) << log;
    for (const std::string& line : summaries)
        EXPECT_TRUE(std::regex_match(line, summary)) << line;
    const auto total = textsStarting(log, "total ");
    ASSERT_EQ(total.size(), 1u) << log;
    EXPECT_TRUE(std::regex_match(total[0], std::regex("total [0-9.]+s, received [0-9]+ bytes, sent "
                                                      "[0-9]+ bytes, port away 0.0 s in 0 "
                                                      "outages, longest silent streak 0")))
        << total[0];
    EXPECT_TRUE(test::contains(log, "; verdict 0, every command that went out was answered\n"))
        << log;
    EXPECT_FALSE(test::contains(log, " x ")) << log;
}

// A log that cannot be written at all: the run goes on (the device's verdict still matters),
// standard error names the file, the system's reason and from when the log is not whole, and
// the run ends with 8.
TEST(Record, ALogOnAFullDeviceFailsTheRunWithEight) {
    test::TempDir dir;
    auto simulator = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2");
    test::ChildProcess soak({VEMRA_SOAK_PATH, "--dir", dir.path().string(), "--port", "COM2",
                             "--name", "bay1", "--send", "HELP=0", "--duration", "2s", "--log",
                             "/dev/full", "--junit", (dir / "bay1.xml").string()});
    EXPECT_EQ(soak.waitExit(60s), 8) << soak.errors();
    const std::string errors = soak.errors();
    EXPECT_TRUE(std::regex_search(
        errors, std::regex("\nvemra-soak: cannot write /dev/full: No space left on device; the log "
                           "is not whole from \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\n")))
        << errors;
    EXPECT_EQ(test::occurrences(errors, "cannot write /dev/full"), 2u)
        << "once when it failed, once in the verdict\n"
        << errors;
    EXPECT_TRUE(test::contains(errors, "; verdict 8, the run's record is not whole: the log "
                                       "(cannot write /dev/full: No space left on device, from "))
        << errors;
    // The run went on: commands went out and were answered after the failure.
    const auto sent = errors.find("summary HELP sent ");
    ASSERT_NE(sent, std::string::npos) << errors;
    EXPECT_GE(std::stoull(errors.substr(sent + 18)), 2u) << errors;
    EXPECT_TRUE(test::contains(errors.substr(sent), " silent 0 ")) << errors;
    EXPECT_EQ(test::junitSchemaErrors(dir / "bay1.xml"), "");
    const std::string xml = test::readFile(dir / "bay1.xml");
    EXPECT_TRUE(test::contains(xml, "<failure type=\"record\" message=\"the run&apos;s record is "
                                    "not whole: the log (cannot write /dev/full: No space left on "
                                    "device, from "))
        << xml;
    EXPECT_TRUE(test::contains(xml, "<property name=\"verdict\" value=\"8, the run&apos;s record"))
        << xml;
}

// A log on a file system that fills (a small tmpfs the test mounts, as root; elsewhere a FIFO
// whose reader stops): the lines that do not fit are lost, the run goes on to its end, and the
// record is not whole.
TEST(Record, ALogWhoseFileSystemFillsFailsTheRunWithEight) {
    test::TempDir dir;
    test::SmallFileSystem small(64);
    std::optional<test::StalledFifo> fifo;
    std::filesystem::path log = small / "run.log";
    if (!small.mounted()) {
        fifo.emplace(dir / "run.log", 16 * 1024);
        log = fifo->path();
    }
    // Replies of 8 KiB: the log fills within its first seconds.
    auto simulator =
        test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2", {"--reply-size", "8192"});
    test::ChildProcess soak({VEMRA_SOAK_PATH, "--dir", dir.path().string(), "--port", "COM2",
                             "--send", "HELP=0", "--duration", "4s", "--log", log.string()});
    EXPECT_EQ(soak.waitExit(60s), 8) << soak.errors();
    const std::string errors = soak.errors();
    EXPECT_TRUE(test::contains(errors, "; verdict 8, the run's record is not whole: the log"))
        << errors;
    if (small.mounted()) {
        EXPECT_TRUE(test::contains(errors, "vemra-soak: cannot write " + log.string() +
                                               ": No space left on device; the log is not whole "
                                               "from "))
            << errors;
        const std::string written = test::readFile(log);
        EXPECT_GT(written.size(), 32u * 1024) << "the log was written until the disk was full";
        EXPECT_FALSE(test::contains(written, " = total ")) << "its end could not be written";
    }
    const auto sent = errors.find("summary HELP sent ");
    ASSERT_NE(sent, std::string::npos) << errors;
    EXPECT_GT(std::stoull(errors.substr(sent + 18)), 10u) << "the run went on\n" << errors;
}

} // namespace
} // namespace vemra

// The built vemra-soak against the built simulator misbehaving on purpose: each kind of bad
// reply is judged as what it is, counted exactly (the simulator marks every reply it spoiled,
// so the test knows how many of the replies the run judged were bad), and given its verdict.

#include "child_process.h"
#include "exercise/log_format.h"
#include "files.h"
#include "table_names.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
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
            cut.push_back(line->text.ends_with(logformat::kCutByTheEnd));
        }
    }
    ASSERT_FALSE(summary.empty()) << log;
    ASSERT_GT(judged.size(), 2u) << log;
    EXPECT_EQ(countAfter(summary, "answered"), judged.size()) << summary;
    EXPECT_EQ(countAfter(summary, "silent"), 0u) << summary;

    // The simulator logs each command, in order, with its marks: each spoiled reply must have
    // been judged as what it is, every other one as good (a reply the run's end cut short is
    // judged on its bytes only: garbled or good).
    std::vector<bool> spoiled;
    std::istringstream output(simulator.output());
    for (std::string text; std::getline(output, text) && spoiled.size() < judged.size();) {
        if (text.find(" COM2 HELP") != std::string::npos)
            spoiled.push_back(*c.mark && text.find(c.mark) != std::string::npos);
    }
    ASSERT_EQ(spoiled.size(), judged.size()) << simulator.output();
    std::uint64_t bad = 0;
    for (std::size_t i = 0; i < judged.size(); ++i) {
        const bool found = spoiled[i] && (!cut[i] || std::string(c.outcome) == "garbled");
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

} // namespace
} // namespace vemra

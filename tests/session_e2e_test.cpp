// Long runs end to end: the built program, with its session log and capture, against the
// simulated repeater misbehaving on purpose, on an Xvfb display of the test's own. What the
// log says is checked against what the simulator received and sent.

#include "child_process.h"
#include "files.h"
#include "logformat/log_format.h"
#include "program_rig.h"
#include "repeater_rig.h"
#include "table_names.h"
#include "texts.h"
#include "tools/repeater/device.h"
#include "wait.h"

#include <QThread>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// The texts of the log lines of `port` (empty: none) with `mark`, read as the log's vocabulary
// reads them, that start with `prefix`, without it.
std::vector<std::string> logged(const std::string& log, std::string_view port, char mark,
                                std::string_view prefix = {}) {
    std::vector<std::string> found;
    for (const std::string& text : test::linesOf(log)) {
        const auto line = logformat::parseLine(text);
        if (line && line->port == port && line->mark == mark && line->text.starts_with(prefix))
            found.emplace_back(line->text.substr(prefix.size()));
    }
    return found;
}

// What a stream of received bytes leaves in the log's lines: line ends (LF, CR LF) go.
std::string withoutLineEnds(std::string bytes) {
    for (std::size_t at; (at = bytes.find("\r\n")) != std::string::npos;)
        bytes.erase(at, 2);
    std::erase(bytes, '\n');
    return bytes;
}

// The program beside the simulator, which links COM1 and COM2 in the program's folder.
class LongRun : public testing::Test, protected test::ProgramRig {
protected:
    LongRun()
        : ProgramRig(VEMRA_BINARY_PATH) {}

    void startSimulator(std::vector<std::string> options) {
        simulator =
            test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM1,COM2", std::move(options));
    }
    // The program with a log and a capture, HELP's pause set to one second, sending on.
    void startProgram() {
        start({"--log", "run.log", "--capture", "run.cap", "--reply-timeout", "0.5"});
        ASSERT_TRUE(mainWindow()) << program->errors();
        ASSERT_TRUE(click({170, 140})); // the HELP pause box
        ASSERT_TRUE(display.xdotool({"key", "ctrl+a"}));
        ASSERT_TRUE(display.xdotool({"type", "1"}));
        ASSERT_TRUE(pressStart());
    }
    // The commands the simulator logged (text as logged, marks included).
    std::vector<std::string> received() const {
        std::vector<std::string> commands;
        for (const std::string& line : test::linesOf(simulator->output())) {
            const auto at = line.find(" COM2 ");
            if (line.size() > 13 && line[2] == ':' && at != std::string::npos)
                commands.push_back(line.substr(at + 6));
        }
        return commands;
    }
    // Stops sending, lets the last reply window close, closes the window.
    void endRun() {
        ASSERT_TRUE(pressStart());
        QThread::msleep(1500);
        ASSERT_TRUE(display.requestClose(*window));
        EXPECT_EQ(program->waitExit(20s), 0) << program->errors();
    }

    std::unique_ptr<test::ChildProcess> simulator;
};

class MutedRun : public LongRun, public testing::WithParamInterface<bool> {};

TEST_P(MutedRun, TheLogSaysWhatWentOutWhatCameBackAndWhatWasSilent) {
    const bool echo = GetParam();
    std::vector<std::string> options = {"--mute-every", "3"};
    if (echo)
        options.push_back("--echo");
    startSimulator(options);
    startProgram();
    ASSERT_TRUE(test::waitFor([&] { return received().size() >= 6; }, 30s)) << simulator->output();
    endRun();

    const std::vector<std::string> commands = received();
    std::size_t muted = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const bool third = (i + 1) % 3 == 0;
        EXPECT_EQ(commands[i], third ? "HELP \\muted" : "HELP") << i;
        muted += third;
    }
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_EQ(logged(log, "COM2", logformat::kSent).size(), commands.size()) << log;
    for (const std::string& sent : logged(log, "COM2", logformat::kSent))
        EXPECT_EQ(sent, "HELP");
    EXPECT_EQ(logged(log, "COM2", logformat::kSilent, "no reply to HELP within 0.5 s").size(),
              muted)
        << log;
    const std::string sent = std::to_string(commands.size());
    const std::string answered = std::to_string(commands.size() - muted);
    const auto summary = logged(log, {}, logformat::kNote, "summary HELP ");
    ASSERT_EQ(summary.size(), 1u) << log;
    EXPECT_TRUE(summary[0].starts_with("sent " + sent + " answered " + answered + " silent " +
                                       std::to_string(muted) + " open 0 failed 0, last silent 20"))
        << summary[0];

    // The simulator's own device gives the bytes it sent for these commands.
    repeater::Behaviour behaviour;
    behaviour.echo = echo;
    behaviour.muteEvery = 3;
    repeater::Repeater device("COM2", repeater::Clock::now(), behaviour);
    std::string expected;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const repeater::Received answer = device.receive("HELP\r", repeater::Clock::now());
        expected += answer.echo;
        for (const repeater::Completed& line : answer.lines)
            expected += line.reply;
    }
    EXPECT_EQ(test::readFile(dir / "run.cap"), expected) << "the capture is the bytes as they came";
    std::string fromLog;
    for (const std::string& text : logged(log, "COM2", logformat::kReceived))
        fromLog += logformat::unescaped(text);
    EXPECT_EQ(fromLog, withoutLineEnds(expected)) << log;
}

INSTANTIATE_TEST_SUITE_P(Echo, MutedRun, testing::Bool(),
                         test::ByName([](bool echo) { return echo ? "echoing" : "not echoing"; }));

TEST_F(LongRun, AHangUpIsLoggedAsClosedAndTheReturnAsReopened) {
    startSimulator({"--hangup-after", "3s", "--return-after", "1s"});
    startProgram();
    ASSERT_TRUE(simulator->waitForOutput("COM2 \\back\n", 30s)) << simulator->output();
    // While the device is away a command may fail; its box is dismissed.
    std::string log;
    for (int i = 0; i < 150; ++i) {
        if (const auto box = display.findWindow("Vemra", 0ms)) {
            display.xdotool({"windowfocus", "--sync", std::to_string(*box)});
            display.xdotool({"key", "Return"});
        }
        log = test::readFile(dir / "run.log");
        if (logged(log, {}, logformat::kNote, "COM2 = ").size() >= 2)
            break;
        QThread::msleep(100);
    }
    EXPECT_EQ(logged(log, {}, logformat::kNote, "COM2: closed (device hung up)").size(), 1u) << log;
    ASSERT_EQ(logged(log, {}, logformat::kNote, "COM2 = ").size(), 2u)
        << "opened, then again after the return\n"
        << log;
    EXPECT_TRUE(logged(log, {}, logformat::kNote, "COM2 = ")[1].ends_with(": open at 300 8N1"))
        << log;
    endRun();
    EXPECT_NE(program->errors().find("COM2: closed (device hung up)\n"), std::string::npos);
}

} // namespace
} // namespace vemra

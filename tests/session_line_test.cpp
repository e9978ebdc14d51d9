// What the record says of the line itself, on a port whose recording driver plays the device's
// counters and modem inputs as a table of events: what the opening found, errors as they come
// (and the reply they garble), input changes, and the run's line counts at the end.

#include "exercise/session.h"
#include "files.h"
#include "recording_comm_driver.h"
#include "temp_dir.h"
#include "texts.h"

#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// Each test sets the counters in script, opens the port with start(), then plays events: receive()
// hands over reply bytes and ticked() lets the session look at the line again. script stands
// before port because port's initializer uses it. session stands last, so it is destroyed while
// the port it watches still exists.
class LineRecord : public testing::Test {
protected:
    // The session on COM2 of a recording driver, its log in run.log, with `prompt`.
    void start(std::optional<std::string> prompt = std::nullopt) {
        ReplyRules rules;
        rules.prompt = std::move(prompt);
        session.emplace(SessionSetup{.program = "vemra-soak",
                                     .version = "test",
                                     .folder = dir.path().string(),
                                     .options = "",
                                     .replyTimeout = 2s,
                                     .rules = std::move(rules)});
        const std::string path = (dir / "run.log").string();
        session->setLog(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644),
                        path);
        // Watching and beginning come before the port is opened, so the opening itself is
        // something the session records; the tests expect its lines about modem inputs and line
        // errors.
        session->watch(port);
        session->begin();
        port.SetComNumber(2);
        port.FlushOutBuffer(); // opens it
        // A failed ASSERT here leaves start() alone, not the test that called it.
        ASSERT_TRUE(port.Open());
    }
    void receive(std::string_view bytes) {
        // The bytes go straight to the session, past the port's driver, as a view of the caller's
        // text and not a copy.
        session->portReceived(
            port, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    std::string log() {
        // The line counts of the run are written at its end, so the file is read after finish().
        // Call this once, after the last event of a test.
        session->finish();
        return test::readFile(dir / "run.log");
    }

    test::TempDir dir;
    test::DriverScript script;
    TApdComPort port{test::recordingDriver(script), test::fakePorts()};
    std::optional<Session> session;
};

TEST_F(LineRecord, ADeviceThatCannotTellSaysSoOncePerOpening) {
    // script is left as it was made, with neither line counts nor modem inputs set, and that is
    // how a device that cannot tell is played.
    start();
    const std::string text = log();
    EXPECT_TRUE(test::contains(text, " = COM2: the device reports no modem lines\n")) << text;
    EXPECT_TRUE(test::contains(text, " = COM2: the device counts no line errors\n")) << text;
    EXPECT_TRUE(test::contains(text, " = line COM2 not counted by the device\n")) << text;
}

TEST_F(LineRecord, ErrorsAndInputChangesAreLoggedAsTheyComeAndGarbleTheOpenReply) {
    // A LineCounts of zeros is not the same as none: this device does count and has seen nothing
    // yet.
    script.lineCounts = LineCounts{};
    script.modemInputs = ModemInputs{.cts = true, .dsr = true};
    // With a prompt in the rules, the "> " in the bytes below ends the reply and has it judged.
    start("> ");
    session->commandSent(Command::Help);
    // The two frame errors are noticed by the tick while HELP still waits for its reply, so they
    // count against that reply although its text arrives whole.
    script.lineCounts = LineCounts{.frame = 2};
    session->ticked();
    receive("OK\r\n> ");
    // CTS went off and on twice and is off now; DSR dropped once; an overrun.
    script.lineCounts = LineCounts{.frame = 2, .overrun = 1, .cts = 3, .dsr = 1};
    script.modemInputs = ModemInputs{.cts = false, .dsr = false};
    // The script's counts run on from the opening: frame stays at 2 and overrun goes from 0 to 1,
    // so the line logged names overrun 1 as new and both as the sum.
    session->ticked();
    session->ticked(); // nothing new: nothing logged

    const std::string text = log();
    EXPECT_TRUE(test::contains(text, " = COM2 lines: CTS on, DSR on, DCD off, RI off\n")) << text;
    EXPECT_TRUE(test::contains(text, " = COM2 line errors: frame 2 (since open: frame 2)\n"))
        << text;
    EXPECT_TRUE(test::contains(text, " COM2 ! garbled reply to HELP: 2 frame errors\n")) << text;
    EXPECT_TRUE(test::contains(text, " = reply HELP garbled, first byte ")) << text;
    EXPECT_TRUE(
        test::contains(text, " = COM2 line errors: overrun 1 (since open: frame 2, overrun 1)\n"))
        << text;
    // CTS moved three times and its number is given; DSR moved once, which its new state already
    // tells.
    EXPECT_TRUE(
        test::contains(text, " = COM2 lines: CTS off (3 changes), DSR off, DCD off, RI off\n"))
        << text;
    EXPECT_TRUE(test::contains(text,
                               " = line COM2 frame 2 parity 0 overrun 1 break 0 buffer 0, CTS "
                               "changes 3, DSR changes 1, DCD changes 0, RI changes 0\n"))
        << text;
    EXPECT_EQ(session->counts().commands[Command::Help].garbled, 1u);
    // Two frame errors and one overrun make 3; the changes of CTS and DSR are not errors.
    EXPECT_EQ(session->counts().totalLineErrors(), 3u);
}

// The clock starts once the command's bytes are on the line, not when they were queued: at
// 300 baud a command takes a sixth of a second on the line, which no reply time may include.
TEST_F(LineRecord, TheReplyClockStartsAfterTheCommandsOwnTimeOnTheLine) {
    script.perByte = 200ms; // HELP and its CR: 1 s on the line
    start("> ");
    session->commandSent(Command::Help);
    QThread::msleep(1100); // the reply comes 0.1 s after the command's last byte
    receive("OK\r\n> ");
    const std::string text = log();
    std::smatch first;
    ASSERT_TRUE(
        std::regex_search(text, first, std::regex(" = reply HELP good, first byte ([0-9.]+) ms")))
        << text;
    EXPECT_LT(std::stod(first[1]), 1000.0) << "the command's own second on the line is not in it";
}

TEST_F(LineRecord, ErrorsWhileNoWindowIsOpenGarbleNothing) {
    script.lineCounts = LineCounts{};
    start("> ");
    session->commandSent(Command::Help);
    // The prompt closes HELP's reply before the parity error is noticed, so the error is logged
    // for the port but the reply stays good.
    receive("OK\r\n> ");
    script.lineCounts = LineCounts{.parity = 1};
    session->ticked();
    const std::string text = log();
    EXPECT_TRUE(test::contains(text, " = COM2 line errors: parity 1 (since open: parity 1)\n"))
        << text;
    EXPECT_EQ(session->counts().commands[Command::Help].good, 1u);
}

// What a listener beside the log hears: each command, each reply as it closed (silent or judged,
// with its detail), the port's openings and its line.
class HeardEvents : public RunListener {
public:
    void commandSent(Command command) override { heard.push_back("sent " + name(command)); }
    void replyClosed(const ReplyEvent& event) override {
        // For a silent reply the outcome is not looked at, since there was nothing to judge.
        heard.push_back(name(event.command) + " " +
                        (event.silent ? "silent" : std::string(outcomeName(event.outcome))) +
                        (event.detail.empty() ? "" : ": " + event.detail));
    }
    void portOpened(const std::string& port) override { heard.push_back("opened " + port); }
    void lineErrors(const std::string& port, const LineCounts& added) override {
        heard.push_back(port + " errors " + std::to_string(added.errors()));
    }
    std::vector<std::string> heard;

private:
    static std::string name(Command command) { return std::string(commandRow(command).text); }
};

TEST_F(LineRecord, AListenerHearsEachReplyAsItClosesAndTheLine) {
    HeardEvents listener;
    script.lineCounts = LineCounts{};
    session.emplace(SessionSetup{.program = "vemra-soak",
                                 .version = "test",
                                 .folder = dir.path().string(),
                                 .options = "",
                                 .replyTimeout = 2s,
                                 .rules = {}});
    session->addListener(&listener);
    ReplyRules rules;
    rules.prompt = "> ";
    // std::get throws if the pattern's text was refused, which fails the test here and not later
    // through a missing rule.
    rules.patterns[Command::Info] = std::get<ReplyPattern>(patternFromText("^MODEL"));
    session->setReplyRules(std::move(rules));
    session->watch(port);
    session->begin();
    port.SetComNumber(2);
    port.FlushOutBuffer();
    session->commandSent(Command::Info);
    // The reply does not match ^MODEL and so is wrong. Its detail keeps the line end, written as
    // \x0D\x0A, and leaves out the prompt.
    receive("?UNKNOWN\r\n> ");
    session->commandSent(Command::Help);
    script.lineCounts = LineCounts{.overrun = 1};
    // An overrun while HELP is open does not make it garbled: no byte of a reply came, so it
    // closes as silent.
    session->ticked();
    session->commandSent(Command::Sets); // HELP had no reply
    // The listener is a local and the session belongs to the fixture, so it is taken out before it
    // dies. Taken out before finish(), it also hears nothing of how SETS ends, and "sent SETS"
    // stays its last entry.
    session->removeListener(&listener);
    session->finish();
    EXPECT_EQ(listener.heard,
              (std::vector<std::string>{
                  "opened COM2", "sent INFO", "INFO wrong: ?UNKNOWN\\x0D\\x0A", "sent HELP",
                  "COM2 errors 1", "HELP silent: no reply to HELP before the next command",
                  "sent SETS"}));
}

} // namespace
} // namespace vemra

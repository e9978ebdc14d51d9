// The built vemra-soak, run as a rack runs it, against devices the test plays on the master side
// of ptys linked as COMn in a folder of the test's own (always with --dir: a COMn without a link
// would be the system's serial port).

#include "child_process.h"
#include "files.h"
#include "open_watch.h"
#include "pty_pair.h"
#include "stalling_files.h"
#include "table_names.h"
#include "temp_dir.h"
#include "texts.h"
#include "wait.h"

#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

const std::string kReply = "READY 42\r\n> ";

// Every command the device took is logged, and every one logged reached the device but perhaps
// the last: the port's release at the end empties the transmit queue, and on a pty that also
// drops what the device side has not read yet.
void expectLoggedAsReceived(std::size_t logged, std::size_t received) {
    EXPECT_LE(received, logged);
    EXPECT_LE(logged, received + 1);
}

// A repeater on the master side of a pty: takes each command line (ended by CR) and answers it
// unless muted.
class Device {
public:
    Device() { plugIn(); }

    test::PtyPair& pty() { return *pty_; }

    void serve() {
        if (!pty_)
            return;
        pending_ += pty_->read(4096, 0ms);
        for (auto cr = pending_.find('\r'); cr != std::string::npos; cr = pending_.find('\r')) {
            commands.push_back(pending_.substr(0, cr));
            pending_.erase(0, cr + 1);
            if (answering)
                pty_->write(kReply);
        }
        // Once a command came: `stream` every `streamEvery`, whatever is asked.
        const auto now = std::chrono::steady_clock::now();
        if (!stream.empty() && !commands.empty() && now - streamed_ >= streamEvery) {
            pty_->write(stream);
            streamed_ = now;
        }
    }

    // Unplugged: the master side closes, the pty goes away.
    void unplug() {
        pty_->closeMaster();
        pty_.reset();
        pending_.clear();
    }
    // Plugged in (again): a new pty.
    void plugIn() { pty_ = std::make_unique<test::PtyPair>(); }

    std::vector<std::string> commands;
    bool answering = true;
    std::string stream; // sent without being asked, from the first command on
    std::chrono::milliseconds streamEvery{0};

private:
    std::chrono::steady_clock::time_point streamed_{};
    std::unique_ptr<test::PtyPair> pty_;
    std::string pending_;
};

// Plays `device` until `done` holds or `timeout` has passed; returns whether it held.
template <class Done>
bool serveUntil(Device& device, Done&& done, std::chrono::milliseconds timeout = 30s) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeout.count())
            return false;
        device.serve();
        QThread::msleep(2);
    }
    device.serve();
    return true;
}

class Soak : public testing::Test {
protected:
    std::string log() const { return test::readFile(dir / "run.log"); }

    // vemra-soak on COM2 of the test's folder, logging to run.log, with `more` options.
    std::unique_ptr<test::ChildProcess> start(const std::vector<std::string>& more,
                                              bool logToFile = true,
                                              std::map<std::string, std::string> environment = {}) {
        std::vector<std::string> argv = {VEMRA_SOAK_PATH, "--dir", dir.path().string()};
        if (logToFile)
            argv.insert(argv.end(), {"--log", (dir / "run.log").string()});
        if (std::find(more.begin(), more.end(), "--port") == more.end())
            argv.insert(argv.end(), {"--port", "COM2"});
        argv.insert(argv.end(), more.begin(), more.end());
        return std::make_unique<test::ChildProcess>(argv, std::move(environment), dir.path());
    }

    // Plays the device until the program ends; its exit code.
    std::optional<int> serveToEnd(test::ChildProcess& program,
                                  std::chrono::milliseconds timeout = 60s) {
        std::optional<int> code;
        serveUntil(
            device, [&] { return (code = program.waitExit(0ms)).has_value(); }, timeout);
        return code;
    }

    // Plays the device (its stream flooding the line) for `flood`, then stops the stream and ends
    // the program with SIGTERM: its exit code, when it came within 8 s (the end's patience is
    // 2 s).
    std::optional<int> floodThenTerminate(test::ChildProcess& program,
                                          std::chrono::milliseconds flood) {
        QElapsedTimer clock;
        clock.start();
        serveUntil(device, [&] { return clock.elapsed() > flood.count(); });
        device.stream.clear(); // nobody reads the line once the program has ended
        program.signal(SIGTERM);
        return serveToEnd(program, 8s);
    }

    // A link that leads nowhere, inside the test's folder (never to a pty someone else gets).
    void linkNowhere(const std::string& name) {
        std::filesystem::remove(dir / name);
        std::filesystem::create_symlink(dir / "no-such-adapter", dir / name);
    }

    test::TempDir dir;
    Device device;
};

struct VerdictCase {
    const char* name;
    bool answering;
    std::vector<std::string> options;
    int code;
    std::vector<std::string> logged; // lines the log must hold (in part)
};

class SoakVerdict : public Soak, public testing::WithParamInterface<VerdictCase> {};

TEST_P(SoakVerdict, EndsWithItsExitCodeAndSummary) {
    const VerdictCase& c = GetParam();
    device.pty().linkAs(dir / "COM2");
    device.answering = c.answering;
    test::OpenWatch watch(device.pty().slavePath());
    auto program = start(c.options);
    EXPECT_EQ(serveToEnd(*program), c.code) << program->errors();

    const std::string text = log();
    for (const std::string& line : c.logged)
        EXPECT_TRUE(test::contains(text, line)) << line << "\n" << text;
    EXPECT_TRUE(test::contains(text, "; verdict " + std::to_string(c.code) + ", ")) << text;
    EXPECT_TRUE(test::contains(text, " = total ")) << text;
    expectLoggedAsReceived(test::occurrences(text, " COM2 > "), device.commands.size());
    EXPECT_TRUE(test::contains(program->errors(), "; verdict " + std::to_string(c.code) + ", "));
    EXPECT_FALSE(test::contains(program->errors(), "READY 42"))
        << "what arrives goes only to the log";
    EXPECT_EQ(program->output(), "") << "the log went to its file";
    ASSERT_TRUE(watch.watching());
    EXPECT_TRUE(watch.opened()) << "the port was opened (the watch sees it)";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SoakVerdict,
    testing::Values(VerdictCase{"AllAnswered",
                                true,
                                {"--send", "HELP=1", "--send", "INFO=1", "--duration", "3s"},
                                0,
                                {" = COM2 = ", ": open at 9600 8N1\n", " = sending on\n",
                                 " COM2 > INFO\n", " COM2 < READY 42\n",
                                 "run end: its duration (3.0s) has passed; verdict 0, "
                                 "every command that went out was answered\n",
                                 " silent 0 "}},
                    VerdictCase{"NeverAnswered",
                                false,
                                {"--send", "HELP=0", "--reply-timeout", "0.3", "--duration", "2s"},
                                3,
                                {" COM2 > HELP\n", " COM2 ! no reply to HELP ", "verdict 3, ",
                                 " silent commands; the device never answered ("}},
                    VerdictCase{"NeverAnsweredWithTheCheckOff",
                                false,
                                {"--send", "HELP=0", "--reply-timeout", "0", "--duration", "2s"},
                                0,
                                {" COM2 > HELP\n", "reply timeout off",
                                 "verdict 0, commands went out (the reply check was off)\n"}},
                    VerdictCase{
                        "MaxSilentEndsEarly",
                        false,
                        {"--send", "HELP=0", "--reply-timeout", "0.2", "--max-silent", "3"},
                        3,
                        {"run end: 3 silent commands in a row (--max-silent 3); verdict 3, "}},
                    VerdictCase{"AtAnotherSpeed",
                                true,
                                {"--speed", "115200", "--send", "SETS=1", "--duration", "2s"},
                                0,
                                {": open at 115200 8N1\n", " COM2 > SETS\n"}}),
    test::ByName());

TEST_F(Soak, APathIsUsedAsItIsAndNamesThePort) {
    const auto adapter = dir / "usb-adapter-if00";
    device.pty().linkAs(adapter);
    auto program =
        start({"--port", adapter.string(), "--send", "HELP=1", "--duration", "2s"}, true);
    ASSERT_TRUE(serveUntil(device, [&] { return !device.commands.empty(); })) << program->errors();
    EXPECT_EQ(serveToEnd(*program), 0) << program->errors();
    const std::string text = log();
    const std::string opened = adapter.string() + " = " + device.pty().slavePath().string() +
                               " (via " + adapter.string() + "): open at 9600 8N1";
    EXPECT_TRUE(test::contains(program->errors(), opened + "\n")) << program->errors();
    EXPECT_TRUE(test::contains(text, " = " + opened + "\n")) << text;
    EXPECT_TRUE(test::contains(text, " " + adapter.string() + " > HELP\n")) << text;
    EXPECT_FALSE(device.commands.empty());
}

// A log named by a path with a line feed and a byte that is no UTF-8: the file has exactly that
// name, and the path in its first line can forge no line of its own.
TEST_F(Soak, ALogPathFromOutsideIsKeptAsItsBytesAndEscapedInTheLog) {
    const std::string name = "run\n2026-12-25 00:00:00.000 = summary forged\xff.log";
    device.pty().linkAs(dir / "COM2");
    auto program =
        start({"--send", "HELP=1", "--duration", "1s", "--log", (dir / name).string()}, false);
    EXPECT_EQ(serveToEnd(*program), 0) << program->errors();
    ASSERT_TRUE(std::filesystem::exists(dir / name)) << "the name as given";
    std::istringstream lines(test::readFile(dir / name));
    std::string first;
    std::getline(lines, first);
    EXPECT_TRUE(test::contains(first, "run\\x0A2026-12-25 00:00:00.000 = summary forged\\xFF.log"))
        << first;
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with("2026-12-25 00:00:00.000")) << "a forged line";
}

struct MissingCase {
    const char* name;
    bool byPath;
};

class PortMissingAtStart : public Soak, public testing::WithParamInterface<MissingCase> {};

TEST_P(PortMissingAtStart, EndsWithOneAndTheFailureLogged) {
    linkNowhere("COM2");
    std::vector<std::string> options = {"--send", "HELP=0", "--duration", "10s"};
    if (GetParam().byPath)
        options.insert(options.end(), {"--port", (dir / "COM2").string()});
    auto program = start(options, /*logToFile=*/false);
    EXPECT_EQ(program->waitExit(20s), 1);
    const std::string label = GetParam().byPath ? (dir / "COM2").string() : "COM2";
    EXPECT_TRUE(
        test::contains(program->errors(),
                       "vemra-soak: " + label + ": Specified comport does not exist (ie_BadId).\n"))
        << program->errors();
    // Without --log the log is the standard output.
    const std::string text = program->output();
    EXPECT_TRUE(test::contains(text, " = run start: vemra-soak ")) << text;
    EXPECT_TRUE(test::contains(text, " x Specified comport does not exist (ie_BadId).\n")) << text;
    const std::string link = (dir / "COM2").string();
    const std::string leads = GetParam().byPath ? link + " = " + link + " (leading nowhere)"
                                                : "COM2 = " + link + " (via COM2 in " +
                                                      dir.path().string() + ", leading nowhere)";
    EXPECT_TRUE(test::contains(text, "run end: " + leads + " could not be opened; verdict 1, "))
        << text;
    EXPECT_FALSE(test::contains(text, "sending on")) << "the run does not start";
}

INSTANTIATE_TEST_SUITE_P(Ports, PortMissingAtStart,
                         testing::Values(MissingCase{"ComName", false}, MissingCase{"Path", true}),
                         test::ByName());

// The port opens at the start and is gone before the first command: every send fails, the run
// goes on to its end and no command went out. The program is stopped while the device goes, so
// that no command can slip out first; an attempt where one did is made again.
TEST_F(Soak, APortGoneForTheWholeRunEndsWithFour) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::filesystem::remove(dir / "run.log");
        Device gone;
        gone.pty().linkAs(dir / "COM2");
        // SETS is drawn first at the sixth tick, so there is time to stop the program.
        auto program = start({"--send", "SETS=0", "--duration", "3s"});
        ASSERT_TRUE(serveUntil(gone, [&] { return test::contains(program->errors(), "open at"); }))
            << program->errors();
        program->signal(SIGSTOP);
        if (!gone.pty().read(1, 0ms).empty())
            continue; // a command went out before the stop
        linkNowhere("COM2");
        gone.unplug();
        program->signal(SIGCONT);
        EXPECT_EQ(program->waitExit(30s), 4) << program->errors();

        const std::string text = log();
        EXPECT_TRUE(test::contains(text, " = COM2: closed (device hung up)\n")) << text;
        // Every send fails and the run goes on: the failure is written once, with its port, and
        // its repeats folded into one line at the run's end, before the outage's.
        EXPECT_EQ(test::occurrences(text, " COM2 x Specified comport does not exist (ie_BadId).\n"),
                  1u)
            << text;
        const auto fold = text.find(" = COM2: the same failure ");
        ASSERT_NE(fold, std::string::npos) << text;
        const auto away = text.find(" = COM2 away from ", fold);
        ASSERT_NE(away, std::string::npos) << text;
        EXPECT_LT(away, text.find(" = run end: "));
        const std::uint64_t failed =
            std::stoull(text.substr(text.find(" failed ", text.find("= summary SETS")) + 8));
        ASSERT_GE(failed, 2u) << text;
        EXPECT_EQ(std::stoull(text.substr(fold + 26)), failed - 1) << text;
        EXPECT_TRUE(test::contains(text.substr(away, text.find('\n', away) - away),
                                   "), " + std::to_string(failed) + " commands not sent"))
            << text;
        EXPECT_TRUE(test::contains(text, "verdict 4, not one command went out; also " +
                                             std::to_string(failed) +
                                             " commands could not be sent (port away "))
            << text;
        EXPECT_TRUE(test::contains(text, "= summary SETS sent 0 ")) << text;
        EXPECT_EQ(test::occurrences(program->errors(), "Specified comport does not exist"), 1u)
            << "a failure that repeats is not repeated on standard error\n"
            << program->errors();
        return;
    }
    FAIL() << "a command went out before the program could be stopped, five times";
}

struct BadCase {
    const char* name;
    std::vector<std::string> options;
    std::string message;
};

class BadOptions : public Soak, public testing::WithParamInterface<BadCase> {};

TEST_P(BadOptions, EndWithTwoAndOpenNothing) {
    device.pty().linkAs(dir / "COM2");
    test::OpenWatch watch(device.pty().slavePath());
    ASSERT_TRUE(watch.watching());
    auto program = start(GetParam().options);
    EXPECT_EQ(program->waitExit(20s), 2);
    EXPECT_EQ(program->errors(), "vemra-soak: " + GetParam().message + "\n");
    EXPECT_EQ(program->output(), "");
    EXPECT_FALSE(watch.opened()) << "the port was never opened";
    EXPECT_FALSE(std::filesystem::exists(dir / "run.log")) << "nor the log";
    EXPECT_EQ(device.pty().read(1, 0ms), "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadOptions,
    testing::Values(BadCase{"PauseText",
                            {"--send", "HELP=4.5"},
                            "--send HELP: '4.5' is not a valid integer value; a pause is whole "
                            "seconds, such as --send HELP=4"},
                    BadCase{"Command",
                            {"--send", "hello=4"},
                            "there is no command 'hello'; the commands are INFO, ERRORS, SETS and "
                            "HELP, as in --send HELP=4"},
                    BadCase{"Duration",
                            {"--duration", "soon"},
                            "'soon' is not a length of time; type for example --duration 8h, "
                            "--duration 90m or --duration 300s"},
                    BadCase{"MissingValue",
                            {"--max-silent"},
                            "missing value after '--max-silent'; type vemra-soak --help for the "
                            "options and their values"}),
    test::ByName());

struct SignalCase {
    int number;
    bool answering;
    int code;
};

class EndingSignal : public Soak, public testing::WithParamInterface<SignalCase> {};

TEST_P(EndingSignal, EndsTheRunWithItsVerdictAndTheSummary) {
    const SignalCase& c = GetParam();
    device.pty().linkAs(dir / "COM2");
    device.answering = c.answering;
    auto program = start({"--send", "HELP=0", "--reply-timeout", "0.3"});
    // Once a reply was judged whole (ended by its quiet): a reply the signal cuts is neither
    // good nor bad.
    const std::string awaited = c.answering ? " = reply HELP good" : " COM2 ! no reply to HELP";
    ASSERT_TRUE(serveUntil(device, [&] { return test::contains(log(), awaited); })) << log();
    program->signal(c.number);
    EXPECT_EQ(serveToEnd(*program), c.code) << "the verdict, not the signal\n" << program->errors();
    const std::string text = log();
    const std::string name = "SIG" + std::string(sigabbrev_np(c.number));
    EXPECT_TRUE(test::contains(text, " = COM2: closed (released)\n")) << text;
    EXPECT_TRUE(
        test::contains(text, "run end: " + name + "; verdict " + std::to_string(c.code) + ", "))
        << text;
    EXPECT_TRUE(test::contains(text, " = summary HELP sent ")) << text;
    EXPECT_TRUE(test::contains(text, " = total ")) << text;
    EXPECT_TRUE(test::contains(program->errors(), "summary HELP sent ")) << program->errors();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         testing::Values(SignalCase{SIGTERM, true, 0},
                                         SignalCase{SIGINT, false, 3}),
                         test::ByName([](const SignalCase& c) {
                             return std::string(sigabbrev_np(c.number)) +
                                    (c.answering ? " answered" : " silent");
                         }));

TEST_F(Soak, SighupOpensTheLogAgainAndTheRunGoesOn) {
    device.pty().linkAs(dir / "COM2");
    auto program = start({"--send", "HELP=0"});
    ASSERT_TRUE(serveUntil(device, [&] { return test::contains(log(), " COM2 > HELP\n"); }));
    std::filesystem::rename(dir / "run.log", dir / "run.log.1"); // as log rotation does
    program->signal(SIGHUP);
    ASSERT_TRUE(serveUntil(device, [&] { return test::contains(log(), " COM2 > HELP\n"); }))
        << "the new file gets the lines from now on";
    EXPECT_TRUE(program->running());
    program->signal(SIGTERM);
    EXPECT_EQ(serveToEnd(*program), 0) << program->errors();

    const std::string old = test::readFile(dir / "run.log.1");
    const std::string now = log();
    EXPECT_TRUE(test::contains(old, " = run start: ")) << old;
    EXPECT_FALSE(test::contains(old, " = summary ")) << old;
    EXPECT_TRUE(test::contains(now, " = log: opened again\n")) << now;
    EXPECT_TRUE(test::contains(now, " = summary HELP sent ")) << now;
    // Nothing was lost between the two files.
    expectLoggedAsReceived(test::occurrences(old + now, " COM2 > HELP\n"), device.commands.size());
}

TEST_F(Soak, ADeviceThatHangsUpAndComesBackIsUsedAgain) {
    device.pty().linkAs(dir / "COM2");
    auto program = start({"--send", "HELP=0"});
    ASSERT_TRUE(serveUntil(device, [&] { return device.commands.size() >= 2; })) << log();
    // Unplugged: first the name leads nowhere (the pty's number may be another's soon), then the
    // adapter comes back as a new pty under the same name.
    linkNowhere("COM2");
    device.unplug();
    ASSERT_TRUE(serveUntil(device, [&] {
        return test::contains(log(), "closed (device hung up)");
    })) << log();
    device.plugIn();
    device.pty().linkAs(dir / "COM2");
    device.commands.clear();
    ASSERT_TRUE(serveUntil(device, [&] { return device.commands.size() >= 2; }))
        << "the run resumes on the new device\n"
        << log();
    program->signal(SIGTERM);
    EXPECT_TRUE(serveToEnd(*program).has_value());

    const std::string text = log();
    const auto closed = text.find(" = COM2: closed (device hung up)\n");
    ASSERT_NE(closed, std::string::npos) << text;
    const std::string reopened = " = COM2 = " + device.pty().slavePath().string();
    const auto opened = text.find(reopened, closed);
    ASSERT_NE(opened, std::string::npos) << text;
    EXPECT_NE(text.find(" COM2 > HELP\n", opened), std::string::npos) << text;
    EXPECT_NE(text.find(" COM2 < READY 42\n", opened), std::string::npos) << text;
    EXPECT_EQ(test::occurrences(program->errors(), ": open at 9600 8N1\n"), 2u)
        << program->errors();
}

// A device that never ends its reply (endless dots, never the prompt): at --duration's end
// sending stops and the reply is waited for one reply timeout; then it is cut, neither good nor
// bad. With only that reply, not one was judged whole: 3. The run's total and JUnit's time count
// the wait.
TEST_F(Soak, AReplyTheRunsEndCutsIsNeitherGoodNorBad) {
    device.pty().linkAs(dir / "COM2");
    device.answering = false;
    device.stream = ".";
    device.streamEvery = 300ms;
    auto program = start({"--send", "HELP=60", "--prompt", "> ", "--expect", "HELP=^Commands",
                          "--reply-timeout", "1.5", "--duration", "2s", "--junit",
                          (dir / "run.xml").string()});
    EXPECT_EQ(serveToEnd(*program), 3) << program->errors();
    const std::string text = log();
    EXPECT_TRUE(test::contains(text, " = reply HELP cut, first byte ")) << text;
    EXPECT_TRUE(test::contains(text, " = summary HELP sent 1 answered 1 silent 0 open 0 failed 0, "
                                     "good 0 wrong 0 garbled 0 incomplete 0 cut 1, "))
        << text;
    EXPECT_TRUE(test::contains(text, "; verdict 3, not one reply was judged whole (1 was cut by "
                                     "the run's end)\n"))
        << text;
    const auto total = text.find(" = total ");
    ASSERT_NE(total, std::string::npos) << text;
    EXPECT_GE(std::stod(text.substr(total + 9)), 3.4) << "2 s and the wait of 1.5 s";
    const std::string xml = test::readFile(dir / "run.xml");
    const std::string suites = "<testsuites name=\"vemra\" tests=\"2\" failures=\"1\" errors=\"0\" "
                               "time=\"";
    const auto time = xml.find(suites);
    ASSERT_NE(time, std::string::npos) << xml;
    EXPECT_GE(std::stod(xml.substr(time + suites.size())), 3.4) << xml;
}

// The same device asked every tick: each reply ends at the next command (incomplete), and once
// the duration has passed no command goes out while the last reply is waited for.
TEST_F(Soak, AtItsDurationsEndTheRunStopsSendingAndWaitsForTheReplyUnderWay) {
    device.pty().linkAs(dir / "COM2");
    device.answering = false;
    device.stream = ".";
    device.streamEvery = 300ms;
    auto program =
        start({"--send", "HELP=0", "--prompt", "> ", "--reply-timeout", "1.5", "--duration", "2s"});
    EXPECT_EQ(serveToEnd(*program), 5) << program->errors();
    const std::string text = log();
    EXPECT_TRUE(test::contains(text, " = reply HELP incomplete, ")) << text;
    EXPECT_TRUE(test::contains(text, " = reply HELP cut, ")) << text;
    std::string lastSent;
    std::string ended;
    for (const std::string& line : test::linesOf(text)) {
        if (test::contains(line, " COM2 > HELP"))
            lastSent = line.substr(0, 23);
        if (test::contains(line, " = run end: "))
            ended = line.substr(0, 23);
    }
    ASSERT_FALSE(lastSent.empty()) << text;
    ASSERT_FALSE(ended.empty()) << text;
    const auto seconds = [](const std::string& time) {
        return std::stod(time.substr(17)) + 60 * std::stod(time.substr(14, 2));
    };
    EXPECT_GE(seconds(ended) - seconds(lastSent), 1.0) << "nothing went out during the wait\n"
                                                       << text;
    expectLoggedAsReceived(test::occurrences(text, " COM2 > HELP\n"), device.commands.size());
}

// A log nobody reads on any more (a FIFO whose reader stopped) while the device floods it:
// SIGTERM ends the run within the end's two seconds, standard error says what was dropped before
// the run's end, and the record is not whole.
TEST_F(Soak, SigtermWithAStalledLogEndsWithinItsPatienceAndSaysWhatWasLost) {
    device.pty().linkAs(dir / "COM2");
    device.stream = std::string(16384, 'x') + "\r\n";
    const test::StalledFifo fifo(dir / "stalled.log", 0);
    auto program = start({"--send", "HELP=0", "--log", fifo.path().string()}, false);
    // About 1 MiB of a reply a command goes to the log's buffer: more than it holds, soon.
    const auto code = floodThenTerminate(*program, 5s);
    ASSERT_TRUE(code) << "SIGTERM must not wait 10 s for the log";
    EXPECT_EQ(code, 8) << program->errors();
    const std::string errors = program->errors();
    const auto dropped = errors.find(" bytes were dropped while writing fell behind\n");
    const auto runEnd = errors.find("vemra-soak: run end: SIGTERM; verdict 8, the run's record is "
                                    "not whole: the log (");
    ASSERT_NE(dropped, std::string::npos) << errors;
    ASSERT_NE(runEnd, std::string::npos) << errors;
    EXPECT_LT(dropped, runEnd) << "the drop note comes before the end";
    EXPECT_LT(errors.find("summary HELP sent "), runEnd) << errors;
}

// A capture nobody reads any more, while the device floods: the capture drops what does not
// fit and the log says so, while the log's own lines, its summary and its end are all written;
// a capture is a copy, so the run is not failed for it.
TEST_F(Soak, AStalledCaptureNeverHoldsTheLogBack) {
    device.pty().linkAs(dir / "COM2");
    device.stream = std::string(65536, 'y');
    const test::StalledFifo capture(dir / "stalled.cap", 0);
    auto program = start({"--send", "HELP=0", "--capture", capture.path().string()});
    const auto code = floodThenTerminate(*program, 3s);
    ASSERT_TRUE(code) << "SIGTERM must not wait for the capture";
    EXPECT_EQ(code, 0) << program->errors();
    const std::string text = log();
    const auto note = text.rfind(" = capture: ");
    ASSERT_NE(note, std::string::npos) << text.substr(0, 3000);
    EXPECT_TRUE(test::contains(text.substr(note), " bytes were dropped while writing fell "
                                                  "behind\n"));
    const auto runEnd = text.find(" = run end: SIGTERM; verdict 0, ");
    ASSERT_NE(runEnd, std::string::npos) << text.substr(text.size() - 3000);
    EXPECT_LT(note, runEnd);
    EXPECT_TRUE(test::contains(text.substr(runEnd), " = summary HELP sent "));
    EXPECT_TRUE(test::contains(text.substr(runEnd), " = total "));
    EXPECT_TRUE(test::contains(program->errors(), capture.path().string() + ": "))
        << "standard error names it";
    // The log kept at most its bound of each reply, and said how much it left out.
    EXPECT_TRUE(test::contains(text, " bytes of the reply to HELP were left out of the log, which "
                                     "keeps 1 MiB of a reply (--log-reply-limit)\n"))
        << text.substr(0, 2000);
}

} // namespace
} // namespace vemra

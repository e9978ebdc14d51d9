// The built vemra-soak on a port of another machine: the built simulator on a pty, a real
// ser2net in front of it (RFC 2217 and raw TCP). A run there is the run on the pty itself, and a
// server that goes away and comes back is a port unplugged and plugged in again.

#include "child_process.h"
#include "files.h"
#include "logformat/log_format.h"
#include "port_server_rig.h"
#include "temp_dir.h"
#include "texts.h"
#include "wait.h"

#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

class SoakThroughSer2net : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simulator.waitForOutput("ready\n", 20s)) << simulator.errors();
        server.emplace(std::filesystem::canonical(dir / "COM2"));
    }

    // A run on `port` for `seconds`, INFO every second; its exit code and log.
    std::pair<std::optional<int>, std::string> soak(const std::string& port, const char* seconds,
                                                    const std::function<void()>& during = {}) {
        const auto log = dir / ("run-" + std::to_string(runs++) + ".log");
        test::ChildProcess run({VEMRA_SOAK_PATH, "--dir", dir.path().string(), "--port", port,
                                "--send", "INFO=1", "--duration", seconds, "--log", log.string()});
        if (during)
            during();
        const auto code = run.waitExit(60s);
        return {code, test::readFile(log)};
    }

    test::TempDir dir;
    test::ChildProcess simulator{
        {VEMRA_REPEATER_PATH, "--dir", dir.path().string(), "--port", "COM2"}};
    std::optional<test::Ser2NetRig> server;
    int runs = 0;
};

// The log's lines, without their time: each line's mark and text.
std::vector<std::pair<char, std::string>> linesOf(const std::string& log) {
    std::vector<std::pair<char, std::string>> lines;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        if (const auto line = logformat::parseLine(text))
            lines.emplace_back(line->mark, line->text);
    }
    return lines;
}

// The summary of INFO up to its reply times, which differ from run to run.
std::string countsOf(const std::string& log) {
    for (const auto& [mark, line] : linesOf(log)) {
        if (line.starts_with("summary INFO "))
            return line.substr(0, line.find(", first byte"));
    }
    return "no summary";
}

TEST_F(SoakThroughSer2net, TheRunIsTheRunOnThePtyItself) {
    // INFO at about 0.1, 1.1 and 2.1 s: far from the end, so every run sends three.
    const auto [directCode, direct] = soak("COM2", "3s");
    ASSERT_EQ(directCode, 0) << direct;
    EXPECT_EQ(countsOf(direct),
              "summary INFO sent 3 answered 3 silent 0 open 0 failed 0, good 3 wrong 0 garbled 0 "
              "incomplete 0 cut 0");
    for (const std::string& target : {server->rfc2217(), server->raw()}) {
        SCOPED_TRACE(target);
        // ser2net lets go of the device a moment after its client has gone; a fresh one has it
        // free at once.
        ASSERT_TRUE(server->start());
        const auto [code, log] = soak(target, "3s");
        EXPECT_EQ(code, directCode) << log;
        EXPECT_EQ(countsOf(log), countsOf(direct)) << log;
        EXPECT_NE(log.find(" = " + target + " = " + target + " (the target given): open at "),
                  std::string::npos)
            << log;
    }
}

// A real ser2net (its own configuration, on the test's pty) stopped for two seconds and started
// again: the commands due meanwhile could not be sent, the outage is measured, and the run fails
// with 7 for it.
TEST_F(SoakThroughSer2net, AServerThatRestartsIsAClosingAndAnOpeningAndTheRunGoesOn) {
    const auto [code, log] = soak(server->rfc2217(), "7s", [&] {
        QThread::msleep(2200);
        server->stop();
        QThread::msleep(2000);
        ASSERT_TRUE(server->start());
    });
    EXPECT_EQ(code, 7) << log;
    // Only the commands due while the server was down failed: between the hang-up and the
    // opening after it, and none before or after.
    const auto lines = linesOf(log);
    const std::string opened = server->rfc2217() + " = " + server->rfc2217();
    std::vector<std::string> events; // "open", "closed", "failed"
    for (const auto& [mark, line] : lines) {
        if (line.starts_with(opened))
            events.push_back("open");
        else if (line ==
                 server->rfc2217() + ": closed (" + std::string(logformat::kClosedHungUp) + ")")
            events.push_back("closed");
        else if (mark == logformat::kFailure)
            events.push_back("failed");
    }
    ASSERT_GE(events.size(), 4u) << log;
    EXPECT_EQ(events[0], "open");
    EXPECT_EQ(events[1], "closed");
    EXPECT_EQ(events.back(), "open");
    for (std::size_t i = 2; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i], "failed") << log;
    EXPECT_NE(log.find("Specified comport does not exist (ie_BadId): the server " +
                       server->rfc2217() + " refused the connection"),
              std::string::npos)
        << log;
    // And the exercise went on after the return.
    const auto reopened = log.rfind(" = " + opened);
    EXPECT_NE(log.find("> INFO", reopened), std::string::npos) << log;

    // The outage, from the hang-up to the opening after it, with every command due meanwhile.
    std::uint64_t failed = 0;
    std::string away;
    for (const auto& [mark, line] : lines) {
        if (line.starts_with("summary INFO "))
            failed = std::stoull(line.substr(line.find(" failed ") + 8));
        if (line.starts_with(server->rfc2217() + " away from "))
            away = line;
    }
    ASSERT_GE(failed, 1u) << log;
    EXPECT_TRUE(away.ends_with("), " + std::to_string(failed) +
                               (failed == 1 ? " command not sent" : " commands not sent")))
        << away;
    EXPECT_LT(log.find(" away from "), reopened) << "said as the port came back";
    EXPECT_NE(log.find("; verdict 7, " + std::to_string(failed) + " command"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" could not be sent (port away "), std::string::npos) << log;
    EXPECT_NE(log.find(" s in 1 outage, longest silent streak 0\n"), std::string::npos)
        << "the total says it too\n"
        << log;
}

// --wait-port for a server that is not up yet: tried again until it comes.
TEST(SoakOnAServer, AServerThatComesLaterIsWaitedFor) {
    test::TempDir dir;
    const std::uint16_t port = test::freeLoopbackPort();
    const std::string target = "rfc2217://127.0.0.1:" + std::to_string(port);
    test::ChildProcess run({VEMRA_SOAK_PATH, "--dir", dir.path().string(), "--port", target,
                            "--wait-port", "30s", "--send", "INFO=1", "--duration", "2s", "--log",
                            (dir / "run.log").string()});
    ASSERT_TRUE(test::waitFor([&] {
        return test::readFile(dir / "run.log").find(" = waiting up to 30.0s for ") !=
               std::string::npos;
    }));
    test::SimulatedServer server(VEMRA_REPEATER_PATH, "rfc2217", {}, port);
    EXPECT_EQ(run.waitExit(60s), 0) << run.errors();
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_NE(log.find(" = waited "), std::string::npos) << log;
    EXPECT_NE(log.find(" > INFO"), std::string::npos) << log;
}

// A signal while the port's opening waits for a server that never negotiates ends the run at
// once, with its verdict.
TEST(SoakOnAServer, ASignalDuringTheOpeningEndsTheRunAtOnce) {
    test::TempDir dir;
    test::SimulatedServer server(VEMRA_REPEATER_PATH, "rfc2217", {"--never-negotiate"});
    test::ChildProcess run({VEMRA_SOAK_PATH, "--dir", dir.path().string(), "--port", server.target,
                            "--send", "INFO=1", "--log", (dir / "run.log").string()});
    ASSERT_TRUE(server.process->waitForOutput("\\connected", 20s));
    run.signal(SIGTERM);
    EXPECT_EQ(run.waitExit(20s), 1) << run.errors(); // the port could not be opened
    const std::string log = test::readFile(dir / "run.log");
    EXPECT_NE(log.find(" = run end: SIGTERM; verdict 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("did not negotiate"), std::string::npos) << "ended within the wait";
}

// A name whose every address is dead is given the opening's 5 s in all, not 5 s an address. The
// name is the run's own: a hosts file of the test's bound over /etc/hosts in a mount namespace
// of the run's alone (root only).
TEST(SoakOnAServer, ANameWithTwoDeadAddressesFailsWithinTheOneDeadline) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    test::SilentListener v4(AF_INET);
    test::SilentListener v6(AF_INET6, v4.port);
    test::TempDir dir;
    test::writeFile(dir / "hosts", "127.0.0.1 two.vemra.test\n::1 two.vemra.test\n");
    const std::string target = "socket://two.vemra.test:" + std::to_string(v4.port);
    const auto started = std::chrono::steady_clock::now();
    test::ChildProcess run({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                            "mount --bind \"$0\" /etc/hosts || exit 99; exec \"$@\"",
                            (dir / "hosts").string(), VEMRA_SOAK_PATH, "--dir", dir.path().string(),
                            "--port", target, "--send", "INFO=1", "--log",
                            (dir / "run.log").string()});
    const auto code = run.waitExit(60s);
    const auto took = std::chrono::steady_clock::now() - started;
    if (code == 99 || (code == 1 && test::contains(run.errors(), "unshare:")))
        GTEST_SKIP() << "no mount namespace here: " << run.errors();
    EXPECT_EQ(code, 1) << run.errors();
    EXPECT_TRUE(test::contains(test::readFile(dir / "run.log"),
                               "no answer from the server " + target + " within 5 s"))
        << test::readFile(dir / "run.log");
    EXPECT_LT(took, 8s) << "both addresses within the one deadline";
}

// A server that broke the protocol after the opening: a failure of the port in the log and on
// standard error, then the port's closing as a hang-up.
TEST(SoakOnAServer, AProtocolFaultAfterTheOpeningIsAFailureOfThePort) {
    test::TempDir dir;
    auto script = test::comPortServer(200ms);
    script.push_back({700ms, test::optionStorm()});
    test::ScriptedServer server(script);
    const std::string target = server.target("rfc2217://");
    test::ChildProcess run({VEMRA_SOAK_PATH, "--dir", dir.path().string(), "--port", target,
                            "--send", "INFO=0", "--duration", "2s", "--log",
                            (dir / "run.log").string()});
    run.waitExit(30s);
    const std::string log = test::readFile(dir / "run.log");
    const std::string fault =
        "the server " + target + " broke the protocol: more than 1000 option negotiations.";
    const auto failure = log.find(" x " + fault + "\n");
    EXPECT_NE(failure, std::string::npos) << log;
    EXPECT_LT(failure, log.find(": closed (device hung up)\n")) << log;
    EXPECT_NE(run.errors().find("vemra-soak: " + target + ": " + fault + "\n"), std::string::npos)
        << run.errors();
}

} // namespace
} // namespace vemra

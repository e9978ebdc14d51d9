// The simulated repeater, run as its real binary in a temporary directory: the test opens its
// COMn links the way Vemra does and plays Vemra's side of the line.

#include "child_process.h"
#include "files.h"
#include "pty_pair.h"
#include "repeater_rig.h"
#include "table_names.h"
#include "temp_dir.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vemra::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kWait = kSimulatorWait;

// The simulator, the one this build made.
class Repeater : public RepeaterProcess {
public:
    explicit Repeater(const std::vector<std::string>& args)
        : RepeaterProcess(VEMRA_REPEATER_PATH, args) {}
};

// The link of a port that has hung up leads here (nowhere) until the port comes back.
constexpr std::string_view kHungUpTarget = "/dev/pts/vemra-repeater-hung-up";

// Each line feed must be the second half of CR LF.
bool onlyCrLfLineEnds(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
    }
    return true;
}

// A case of a table prints as its name.
template <class Case>
requires requires(const Case& c) {
    std::string(c.name);
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class RepeaterTest : public RepeaterFixture {
protected:
    RepeaterTest()
        : RepeaterFixture(VEMRA_REPEATER_PATH) {}
};

TEST_F(RepeaterTest, HelpListsEveryCommandOnCrLfLines) {
    start();
    Line com2(dir / "COM2");
    com2.send("HELP\r");
    const std::string reply = com2.replies();

    ASSERT_TRUE(reply.ends_with("\r\n> ")) << reply;
    const std::string body = reply.substr(0, reply.size() - 2);
    EXPECT_TRUE(onlyCrLfLineEnds(body)) << body;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = body.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(body.substr(at, end - at));
    EXPECT_GE(lines.size(), 6u) << body;
    for (const std::string command : {"INFO", "ERRORS", "SETS", "HELP"}) {
        const bool listed = std::ranges::any_of(lines, [&](const std::string& line) {
            return std::regex_search(line, std::regex("^\\s*" + command + "\\s"));
        });
        EXPECT_TRUE(listed) << command << " not listed in:\n" << body;
    }
}

struct Exchange {
    std::string name;
    std::string sent;
    std::vector<std::string> expected; // each must appear in what comes back
    int replies = 1;
};

class RepeaterReplies : public RepeaterTest, public testing::WithParamInterface<Exchange> {};

TEST_P(RepeaterReplies, AnswersTheLine) {
    const Exchange& e = GetParam();
    start();
    Line com2(dir / "COM2");
    com2.send(e.sent);
    const std::string got = com2.replies(e.replies);
    for (const auto& expected : e.expected)
        EXPECT_NE(got.find(expected), std::string::npos) << "no '" << expected << "' in:\n" << got;
    // Exactly that many replies: nothing more follows.
    EXPECT_EQ(Line::countOf(got + com2.until(Clock::now() + 300ms), "\n> "), e.replies) << got;
    EXPECT_TRUE(onlyCrLfLineEnds(got.substr(0, got.size() - 2))) << got;
}

std::string allBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    return bytes + "\r";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RepeaterReplies,
    testing::Values(
        Exchange{"Info", "INFO\r", {"Firmware:", "Uptime:", "\r\nOK\r\n> "}},
        Exchange{"Errors", "ERRORS\r", {"Error counters", "Unknown commands:", "\r\nOK\r\n> "}},
        Exchange{"Sets", "SETS\r", {"TX frequency:", "CTCSS tone:", "\r\nOK\r\n> "}},
        Exchange{"LowerCase", "sets\r", {"TX frequency:"}},
        Exchange{"BlanksAround", " \tInfo  \r", {"Firmware:"}},
        Exchange{"CrLfIsOneLineEnd", "INFO\r\nSETS\r\n", {"Firmware:", "TX frequency:"}, 2},
        Exchange{"LoneLf", "INFO\nSETS\n", {"Firmware:", "TX frequency:"}, 2},
        Exchange{"EmptyLineGetsPromptOnly", "\r", {"\r\n> "}},
        Exchange{"Backspace", "HEX\bLP\r", {"ERRORS  error counters"}},
        Exchange{"Unknown", "FOO\r", {"\r\n?UNKNOWN COMMAND: FOO\r\n> "}},
        Exchange{"JunkIsEscaped",
                 std::string("\x00\xFF\x1B[A\\\r", 7),
                 {"\r\n?UNKNOWN COMMAND: \\x00\\xFF\\x1B[A\\\\\r\n> "}},
        Exchange{"LongestLine",
                 std::string(255, 'A') + "\r",
                 {"\r\n?UNKNOWN COMMAND: " + std::string(255, 'A') + "\r\n> "}},
        Exchange{"OneTooLong", std::string(256, 'A') + "\r", {"\r\n?LINE TOO LONG"}},
        Exchange{"FarTooLong",
                 std::string(100'000, 'x') + "\rHELP\r",
                 {"\r\n?LINE TOO LONG", "ERRORS  error counters"},
                 2},
        // LF and CR inside the 256 bytes end two lines before the final CR.
        Exchange{"EveryByte", allBytes(), {"?UNKNOWN COMMAND: \\x00\\x01"}, 3}),
    test::ByName());

struct EchoCase {
    bool echo;
    std::string start;
};

class RepeaterEcho : public RepeaterTest, public testing::WithParamInterface<EchoCase> {};

TEST_P(RepeaterEcho, SendsTheCommandBackOnlyWhenAsked) {
    start(GetParam().echo ? std::vector<std::string>{"--echo"} : std::vector<std::string>{});
    Line com2(dir / "COM2");
    com2.send("HELP\r");
    const std::string got = com2.replies();
    EXPECT_TRUE(got.starts_with(GetParam().start)) << got;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RepeaterEcho,
    testing::Values(EchoCase{true, "HELP\r\r\nCommands"}, EchoCase{false, "\r\nCommands"}),
    test::ByName([](const EchoCase& e) { return e.echo ? "echo" : "no echo"; }));

struct Announce {
    std::vector<std::string> args;
    std::vector<std::string> ports;
};

class RepeaterPorts : public RepeaterTest, public testing::WithParamInterface<Announce> {};

TEST_P(RepeaterPorts, LinksEachPortAndAnnouncesIt) {
    start(GetParam().args);
    const fs::path base = fs::canonical(dir.path());
    ASSERT_EQ(announced.size(), GetParam().ports.size());
    for (std::size_t i = 0; i < announced.size(); ++i) {
        const fs::path link = base / GetParam().ports[i];
        const std::string prefix = link.string() + " -> ";
        ASSERT_TRUE(announced[i].starts_with(prefix)) << announced[i];
        const std::string pty = announced[i].substr(prefix.size());
        EXPECT_TRUE(pty.starts_with("/dev/pts/")) << pty;
        EXPECT_EQ(fs::read_symlink(link), pty);
    }
    const auto& ports = GetParam().ports;
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>(ports.begin(), ports.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, RepeaterPorts,
    testing::Values(Announce{{}, {"COM1", "COM2"}}, Announce{{"--port", "COM3"}, {"COM3"}},
                    Announce{{"--port=COM4,COM17", "--port", "COM9"}, {"COM4", "COM17", "COM9"}},
                    Announce{{"--port", "3"}, {"COM1", "COM2", "COM3"}},
                    Announce{{"--port", "COM7,2"}, {"COM7", "COM1", "COM2"}}),
    test::ByName([](const Announce& a) {
        std::string ports;
        for (const auto& port : a.ports)
            ports += port + " ";
        return ports;
    }));

TEST_F(RepeaterTest, LogsEachCommandWithTimeAndPort) {
    start();
    Line com1(dir / "COM1");
    Line com2(dir / "COM2");
    com2.send("HELP\r");
    com2.replies();
    com1.send("info\r");
    com1.replies();
    com2.send(std::string(" A\x01\\ \r\r", 7)); // the empty line after it is not a command
    com2.replies(2);
    com2.send(std::string(300, 'B') + "\r");
    com2.replies();

    const std::regex format(R"(^(\d\d):(\d\d):(\d\d)\.(\d\d\d) (COM\d+) (.*)$)");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"COM2", "HELP"},
        {"COM1", "info"},
        {"COM2", "\\x20A\\x01\\\\\\x20"},
        {"COM2", std::string(255, 'B') + "\\..."}};
    for (const auto& [port, text] : expected) {
        const auto logged = repeater->line();
        ASSERT_TRUE(logged.has_value()) << "no log line for " << text;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*logged, m, format)) << *logged;
        EXPECT_LT(std::stoi(m[1]), 24);
        EXPECT_LT(std::stoi(m[2]), 60);
        EXPECT_LT(std::stoi(m[3]), 61);
        EXPECT_EQ(m[5], port);
        EXPECT_EQ(m[6], text);
    }
    EXPECT_EQ(repeater->line(300ms), std::nullopt);
}

TEST_F(RepeaterTest, AnswersAfterThePortIsClosedAndOpenedAgain) {
    start();
    { Line com1(dir / "COM1"); } // Vemra opens COM1 first, then moves to COM2
    for (int round = 0; round < 3; ++round) {
        Line com2(dir / "COM2");
        com2.send("SETS\r");
        EXPECT_NE(com2.replies().find("TX frequency:"), std::string::npos) << "round " << round;
    }
    Line com1(dir / "COM1");
    com1.send("INFO\r");
    EXPECT_NE(com1.replies().find("Serial port:    COM1"), std::string::npos);
}

TEST_F(RepeaterTest, DelayHoldsTheReplyButNotTheEcho) {
    constexpr auto delay = 2000ms;
    start({"--echo", "--delay", std::to_string(delay.count())});
    Line com2(dir / "COM2");
    const auto sent = Clock::now();
    com2.send("HELP\r");
    std::string got = com2.until(sent + 1s);
    EXPECT_EQ(got, "HELP\r"); // the reply cannot be due before `sent + delay`
    got += com2.replies();
    EXPECT_GE(Clock::now() - sent, delay - 50ms);
    EXPECT_TRUE(got.starts_with("HELP\r\r\nCommands")) << got;
}

class RepeaterStop : public RepeaterTest, public testing::WithParamInterface<int> {};

TEST_P(RepeaterStop, RemovesItsLinksAndExitsZero) {
    RepeaterProcess& sim = start();
    Line com2(dir / "COM2"); // stopping while the port is open
    com2.send("HELP\r");
    com2.replies();
    ASSERT_EQ(::kill(sim.pid(), GetParam()), 0);
    const auto status = sim.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Signals, RepeaterStop, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         test::ByName([](int signal) { return sigabbrev_np(signal); }));

enum class Occupant { RegularFile, Directory, LiveLink, DanglingLinkElsewhere, LiveLinkIntoPts };

class RepeaterRefusal : public RepeaterTest, public testing::WithParamInterface<Occupant> {};

TEST_P(RepeaterRefusal, LeavesAnExistingComAlone) {
    const fs::path com1 = dir / "COM1";
    const fs::path keep = dir / "keep.txt";
    writeFile(keep, "keep me");
    std::optional<PtyPair> other; // another program's pty, linked after it was made
    switch (GetParam()) {
    case Occupant::RegularFile:
        writeFile(com1, "keep me");
        break;
    case Occupant::Directory:
        fs::create_directory(com1);
        break;
    case Occupant::LiveLink:
        fs::create_symlink(keep, com1);
        break;
    case Occupant::DanglingLinkElsewhere:
        fs::create_symlink(dir / "gone", com1);
        break;
    case Occupant::LiveLinkIntoPts:
        other.emplace();
        fs::create_symlink(other->slavePath(), com1);
        break;
    }
    const auto before = fs::symlink_status(com1).type();
    const auto target = fs::is_symlink(com1) ? fs::read_symlink(com1) : fs::path();

    Repeater sim({"--dir", dir.path().string()});
    const auto status = sim.waitExit();
    ASSERT_TRUE(status.has_value()) << "it did not refuse";
    EXPECT_NE(*status, 0);
    EXPECT_NE(sim.errorText().find("COM1"), std::string::npos);

    EXPECT_EQ(fs::symlink_status(com1).type(), before);
    EXPECT_EQ(fs::is_symlink(com1) ? fs::read_symlink(com1) : fs::path(), target);
    if (GetParam() == Occupant::RegularFile) {
        EXPECT_EQ(readFile(com1), "keep me");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM2"))); // nothing made either
}

const test::ByName kOccupantName([](Occupant o) {
    constexpr const char* names[] = {"RegularFile", "Directory", "LiveLink",
                                     "DanglingLinkElsewhere", "LiveLinkIntoPts"};
    return names[static_cast<int>(o)];
});

INSTANTIATE_TEST_SUITE_P(Occupants, RepeaterRefusal,
                         testing::Values(Occupant::RegularFile, Occupant::Directory,
                                         Occupant::LiveLink, Occupant::DanglingLinkElsewhere,
                                         Occupant::LiveLinkIntoPts),
                         kOccupantName);

TEST_F(RepeaterTest, ReplacesTheDanglingLinkOfAKilledSimulator) {
    int n = 4000;
    while (fs::exists("/dev/pts/" + std::to_string(n)))
        ++n;
    fs::create_symlink("/dev/pts/" + std::to_string(n), dir / "COM2");
    start();
    Line com2(dir / "COM2");
    com2.send("HELP\r");
    EXPECT_NE(com2.replies().find("ERRORS  error counters"), std::string::npos);
}

// A killed run leaves its links behind, into ptys that went with it. The kernel hands out the
// lowest free pts number, so the next run (or another program) often gets those very numbers;
// which case a run met is recorded, and the next run must start in either.
enum class KilledWhile { Up, Away };

class RepeaterRestart : public RepeaterTest, public testing::WithParamInterface<KilledWhile> {};

TEST_P(RepeaterRestart, StartsAgainOnTheLinksOfAKilledRun) {
    const std::vector<std::string> names{"COM1", "COM2"};
    const bool away = GetParam() == KilledWhile::Away;
    RepeaterProcess& first =
        start(away ? std::vector<std::string>{"--hangup-after", "100ms", "--return-after", "1h"}
                   : std::vector<std::string>{});
    for (const auto& name : names) {
        if (away) {
            ASSERT_TRUE(first.lineWhere([&](const std::string& l) {
                return l.ends_with(" " + name + " \\hung-up");
            })) << name;
        }
    }
    std::vector<fs::path> left;
    for (const auto& name : names)
        left.push_back(fs::read_symlink(dir / name));
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    ASSERT_TRUE(first.waitExit().has_value());
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(fs::read_symlink(dir / names[i]), left[i]) << "a killed run removes nothing";
    // The kernel frees a pty's number a moment after its holder has died; once it has, the
    // lowest-free rule hands it to the next pty made, most likely the second run's.
    const auto deadline = Clock::now() + kWait;
    for (const auto& target : left) {
        while (fs::exists(target) && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(fs::exists(target)) << target;
    }

    RepeaterProcess& second = start();
    ASSERT_EQ(announced.size(), names.size()) << second.errorText();
    int reused = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        reused += fs::read_symlink(dir / names[i]) == left[i] ? 1 : 0;
        Line line(dir / names[i]);
        line.send("INFO\r");
        EXPECT_NE(line.replies().find("Serial port:    " + names[i]), std::string::npos);
    }
    RecordProperty("pts_numbers_reused", reused);
    std::cout << reused << " of " << names.size() << " pts numbers given out again\n";
    EXPECT_NE(second.errorText().find("replaced the stale link"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(States, RepeaterRestart,
                         testing::Values(KilledWhile::Up, KilledWhile::Away),
                         test::ByName([](KilledWhile k) {
                             return k == KilledWhile::Up ? "ports up" : "ports away";
                         }));

// The same, made certain: the number a link names belongs to a pty made after the link.
TEST_F(RepeaterTest, ReplacesALinkWhosePtsNumberHasBeenGivenOutAgain) {
    const PtyPair other; // another program's
    const fs::path com2 = dir / "COM2";
    fs::create_symlink(other.slavePath(), com2);
    const timespec anHourAgo{::time(nullptr) - 3600, 0};
    const std::array<timespec, 2> times{anHourAgo, anHourAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, com2.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0);

    start();
    EXPECT_NE(fs::read_symlink(com2), other.slavePath());
    Line line(com2);
    line.send("HELP\r");
    EXPECT_NE(line.replies().find("ERRORS  error counters"), std::string::npos);
    // The other program's pty is left as it was.
    ASSERT_EQ(::write(other.masterFd(), "x\n", 2), 2);
    pollfd p{other.slaveFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, remainingMs(Clock::now() + kWait)), 1);
    char got[8] = {};
    EXPECT_EQ(::read(other.slaveFd(), got, sizeof got), 2);
    EXPECT_EQ(got[0], 'x');
}

// A bad option is one line, exit code 2: what is wrong, starting in lower case, then "; " and
// what to type instead; spelled out here where the words matter.
TEST_F(RepeaterTest, RefusesAWrongCommandLine) {
    struct Wrong {
        std::vector<std::string> args;
        std::string line = {}; // the whole message, when it is checked word for word
    };
    const std::vector<Wrong> wrong{
        {{"--port", "COM"}},
        {{"--port", "COM01"}},
        {{"--port", "com1"}},
        {{"--port", "COM70000"}},
        {{"--port"}},
        {{"--delay", "-5"}},
        {{"--delay", "60001"}},
        {{"--echo=yes"}},
        {{"--verbose"}},
        {{"--dir"}},
        {{"--port", "COM1-COM1025"}},
        {{"--port", "COM1-COM3,COM2"}},
        {{"--port", "COM1-"}},
        {{"--mute-every", "0"}},
        {{"--mute-every", "x"}},
        {{"--mute-every"}},
        {{"--silent-after", "5"}},
        {{"--silent-after", "1.5s"}},
        {{"--silent-after", "2d"}},
        {{"--silent-after", "-1s"}},
        {{"--silent-after", "31000h"}},
        {{"--hangup-after", "0s"}},
        {{"--hangup-every", "0ms"}},
        {{"--hangup-after", "1s", "--hangup-every", "2s"}},
        {{"--return-after", "1s"}},
        {{"--hangup-after", "1s", "--return-after", "0s"}},
        {{"--reply-size", "262145"}},
        {{"--reply-size", "-1"}},
        {{"--garble-every", "0"}},
        {{"--wrong-every", "x"}},
        {{"--no-prompt-every"}},
        {{"--jitter", "60001"}},
        {{"--jitter", "-1"}},
        {{"--jitter", "0", "--seed", "7"}},
        {{"--jitter", "5", "--seed", "x"}},
        {{"--jitter", "5", "--seed", "18446744073709551616"}},
        {{"--seed", "7"},
         "--seed needs --jitter above zero; type for example --jitter 500 --seed 7"},
        {{"--x"}, "there is no option '--x'; type vemra-repeater --help for the options"},
        {{"--x=1"}, "there is no option '--x'; type vemra-repeater --help for the options"},
        {{"-v"}, "there is no option '-v'; type vemra-repeater --help for the options"},
        {{"COM2"}, "'COM2' is not an option; type vemra-repeater --help for the options"},
        {{"--help=yes"}, "--help takes no value; type --help alone"},
        {{"--version=2"}, "--version takes no value; type --version alone"},
        {{"--delay", "soon"},
         "'soon' is not a number of milliseconds from 0 to 60000; type for example --delay 200"},
        {{"--port", "COM5-COM3"}, "the range 'COM5-COM3' goes downwards; type --port COM3-COM5"},
        {{"--port", "COM1,COM1"}, "the port COM1 is given twice; type each port once"},
        {{"--port", "0"},
         "'0' counts no ports; type a count from 1 to 1024, such as --port 64 for COM1 up to "
         "COM64"},
        {{"--port", "1025"},
         "that is more than 1024 ports; type fewer, such as --port COM1-COM1024"},
        {{"--port", "COM5", "--port", "8"}, "the port COM5 is given twice; type each port once"},
        {{"--threads", "0"},
         "'0' is not a number of threads from 1 to 64; type for example --threads 4"},
        {{"--threads", "65"}},
        {{"--threads"}},
        {{"--port", "-3"},
         "'-3' is not a port name; type for example --port COM2, --port COM1-COM64 for a range, "
         "or --port 64 for COM1 up to COM64"}};
    const std::regex oneLine("vemra-repeater: [^A-Z\n][^\n]*; [^\n]+\n");
    for (const auto& [args, line] : wrong) {
        std::vector<std::string> all{"--dir", dir.path().string()};
        all.insert(all.end(), args.begin(), args.end());
        Repeater sim(all);
        const auto status = sim.waitExit();
        ASSERT_TRUE(status.has_value()) << args.front();
        EXPECT_EQ(*status, 2) << args.front();
        EXPECT_TRUE(std::regex_match(sim.errorText(), oneLine)) << sim.errorText();
        if (!line.empty()) {
            EXPECT_EQ(sim.errorText(), "vemra-repeater: " + line + "\n");
        }
        EXPECT_EQ(sim.line(0ms), std::nullopt) << args.front(); // nothing on standard output
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// All that --help, -h or --version print, and the exit code: nothing is set up.
std::pair<std::string, std::optional<int>> printed(const std::string& option) {
    Repeater sim({option});
    std::string text;
    while (auto line = sim.line())
        text += *line + "\n";
    return {text, sim.waitExit()};
}

TEST_F(RepeaterTest, HelpOptionDescribesTheOptions) {
    const auto [text, status] = printed("--help");
    EXPECT_EQ(status, 0);
    for (const char* option : {"--port",
                               "--dir",
                               "--echo",
                               "--delay",
                               "--mute-every",
                               "--silent-after",
                               "--reply-size",
                               "--hangup-after",
                               "--hangup-every",
                               "--return-after",
                               "--garble-every",
                               "--wrong-every",
                               "--no-prompt-every",
                               "--jitter",
                               "--seed",
                               "--listen rfc2217:PORT|tcp:PORT",
                               "FIRST-LAST",
                               "--port 1000",
                               "--threads N",
                               "open files",
                               "--refuse-com-port",
                               "--never-ack",
                               "--never-negotiate",
                               "--ack-speed",
                               "--garbage endless|truncated|storm",
                               "--drop-after",
                               "--line-errors-every",
                               "--version",
                               "ready",
                               "\\muted",
                               "\\wrong",
                               "\\garbled",
                               "\\no-prompt",
                               "\\jitter=",
                               "\\hung-up",
                               "\\released",
                               "listening rfc2217 on 127.0.0.1:PORT",
                               "listening tcp on 127.0.0.1:PORT",
                               "\\connected",
                               "\\closed",
                               "\\dropped",
                               "\\busy",
                               "\\speed=N",
                               "\"Port already in use\""})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    EXPECT_EQ(printed("-h"), printed("--help"));
}

TEST_F(RepeaterTest, VersionOptionPrintsTheVersion) {
    EXPECT_EQ(printed("--version"),
              std::pair(std::string("vemra-repeater " VEMRA_VERSION "\n"), std::optional<int>(0)));
}

// What stands at --dir before the start.
enum class DirBefore { Nothing, NothingTwoDeep, File, BelowAFile };

struct DirCase {
    std::string name;
    DirBefore before;
    std::string refusal; // the message after "vemra-repeater: ", with DIR for the folder given
};

class RepeaterDir : public RepeaterTest, public testing::WithParamInterface<DirCase> {};

// A folder that does not exist yet is made, as mkdir -p does; one that cannot be a folder is a
// wrong command line, and nothing is made.
TEST_P(RepeaterDir, MakesAMissingFolderAndRefusesAFile) {
    const DirCase& c = GetParam();
    const fs::path file = dir / "shelf.txt";
    writeFile(file, "keep me");
    const fs::path wanted = c.before == DirBefore::Nothing          ? dir / "shelf"
                            : c.before == DirBefore::NothingTwoDeep ? dir / "rack" / "shelf"
                            : c.before == DirBefore::File           ? file
                                                                    : file / "shelf";
    Repeater sim({"--dir", wanted.string(), "--port", "COM2"});
    if (c.refusal.empty()) {
        ASSERT_TRUE(sim.waitReady().has_value()) << sim.errorText();
        Line com2(wanted / "COM2");
        com2.send("INFO\r");
        EXPECT_NE(com2.replies().find("Serial port:    COM2"), std::string::npos);
        return;
    }
    EXPECT_EQ(sim.waitExit(), 2);
    std::string refusal = c.refusal;
    refusal.replace(refusal.find("DIR"), 3, wanted.string());
    EXPECT_EQ(sim.errorText(), "vemra-repeater: " + refusal + "\n");
    EXPECT_EQ(readFile(file), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeaterDir,
    testing::Values(DirCase{"Missing", DirBefore::Nothing, ""},
                    DirCase{"MissingTwoDeep", DirBefore::NothingTwoDeep, ""},
                    DirCase{"File", DirBefore::File,
                            "--dir 'DIR' is not a folder; type a folder for the COMn links, such "
                            "as --dir ~/shelf"},
                    DirCase{"BelowAFile", DirBefore::BelowAFile,
                            "cannot make the folder 'DIR' (Not a directory); type a folder you may "
                            "write, such as --dir ~/shelf"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RepeaterTest, AcceptsTheseCommandLines) {
    const std::vector<std::vector<std::string>> right{
        {"--silent-after", "0ms"},
        {"--silent-after=2m", "--mute-every", "1"},
        {"--hangup-after", "1h", "--return-after", "500ms"},
        {"--hangup-every=10s"},
        {"--reply-size", "262144", "--port", "COM7-COM9,COM3"},
        {"--port", "COM0-COM0"},
        {"--garble-every", "1", "--wrong-every=2", "--no-prompt-every", "3"},
        {"--jitter", "60000", "--seed", "18446744073709551615"},
        {"--jitter=0"},
        {"--threads", "64", "--port", "3"},
        {"--threads=2", "--port", "COM1", "--listen", "tcp:0", "--listen", "rfc2217:0"}};
    for (const auto& args : right) {
        std::vector<std::string> all{"--dir", dir.path().string()};
        all.insert(all.end(), args.begin(), args.end());
        Repeater sim(all);
        EXPECT_TRUE(sim.waitReady().has_value()) << args.front() << ": " << sim.errorText();
        ::kill(sim.pid(), SIGTERM);
        const auto status = sim.waitExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << args.front();
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// One command line sent, and whether the simulator is to leave it unanswered.
struct Step {
    std::string port;
    std::string text;
    bool muted = false;
};

struct MuteCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<Step> steps;
};

class RepeaterMute : public RepeaterTest, public testing::WithParamInterface<MuteCase> {};

// Each line is sent once the one before has been dealt with (logged, or its prompt seen), so each
// port's stream is exactly the echo (with --echo) and the reply of each line in turn, a muted
// command giving its echo only.
TEST_P(RepeaterMute, LeavesEveryNthCommandOfAPortUnanswered) {
    const MuteCase& c = GetParam();
    RepeaterProcess& sim = start(c.args);
    const bool echo = std::ranges::find(c.args, "--echo") != c.args.end();
    std::map<std::string, std::unique_ptr<Line>> lines;
    std::map<std::string, std::string> expected;
    std::map<std::string, std::string> got;
    auto catchUp = [&](const std::string& port) {
        const auto deadline = Clock::now() + kWait;
        while (got[port].size() < expected[port].size() && Clock::now() < deadline)
            readSome(lines[port]->fd(), got[port], deadline);
    };
    for (const Step& step : c.steps) {
        auto& line = lines[step.port];
        if (!line)
            line = std::make_unique<Line>(dir / step.port);
        line->send(step.text + "\r");
        if (echo)
            expected[step.port] += step.text + "\r";
        if (step.text.empty()) {
            expected[step.port] += "\r\n> "; // not a command: answered, not counted, not logged
            catchUp(step.port);
            continue;
        }
        if (!step.muted)
            expected[step.port] += "\r\n?UNKNOWN COMMAND: " + step.text + "\r\n> ";
        const auto logged = sim.line();
        ASSERT_TRUE(logged.has_value()) << step.text;
        EXPECT_TRUE(
            logged->ends_with(" " + step.port + " " + step.text + (step.muted ? " \\muted" : "")))
            << *logged;
    }
    for (auto& [port, line] : lines) {
        catchUp(port);
        got[port] += line->until(Clock::now() + 300ms); // and nothing more
        EXPECT_EQ(got[port], expected[port]) << port;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeaterMute,
    testing::Values(
        MuteCase{"EveryThird",
                 {"--mute-every", "3"},
                 {{"COM2", "A1"},
                  {"COM2", "A2"},
                  {"COM2", "A3", true},
                  {"COM2", "A4"},
                  {"COM2", ""},
                  {"COM2", "A5"},
                  {"COM2", "A6", true},
                  {"COM2", "A7"}}},
        MuteCase{"EveryThirdWithEcho",
                 {"--mute-every=3", "--echo"},
                 {{"COM2", "A1"}, {"COM2", "A2"}, {"COM2", "A3", true}, {"COM2", "A4"}}},
        MuteCase{"EveryOne",
                 {"--echo", "--mute-every", "1"},
                 {{"COM2", "A1", true}, {"COM2", "", false}, {"COM2", "A2", true}}},
        // Counted per port: a count shared by the ports would mute B2, the third command.
        MuteCase{"PerPort",
                 {"--mute-every", "3"},
                 {{"COM2", "A1"},
                  {"COM1", "B1"},
                  {"COM1", "B2"},
                  {"COM2", "A2"},
                  {"COM1", "B3", true},
                  {"COM2", "A3", true}}}),
    test::ByName());

// The uptime is the one part of a reply that changes with time: blanked for comparing.
std::string withoutUptime(const std::string& bytes) {
    static const std::regex uptime("Uptime: [^\r]*");
    return std::regex_replace(bytes, uptime, "Uptime: ...");
}

// The reply each of these lines gets from a simulator that behaves, started with `args`.
std::map<std::string, std::string> naturalReplies(const std::vector<std::string>& lines,
                                                  std::vector<std::string> args) {
    TempDir plainDir;
    args.insert(args.end(), {"--dir", plainDir.path().string(), "--port", "COM2"});
    Repeater plain(args);
    std::map<std::string, std::string> replies;
    if (!plain.waitReady())
        return replies;
    Line com2(plainDir / "COM2");
    for (const std::string& line : lines) {
        com2.send(line + "\r");
        replies[line] = com2.replies();
    }
    return replies;
}

// One line sent, and how its reply misbehaves: whose reply it is, whether it is garbled or lacks
// its prompt, and the marks its log line ends with.
struct Misstep {
    std::string sent;
    std::optional<std::string> replyOf; // the line whose natural reply it gets; none: muted
    bool garbled = false;
    bool noPrompt = false;
    std::string marks = {};
};

struct MisCase {
    std::string name;
    std::vector<std::string> plainArgs; // for the natural replies too
    std::vector<std::string> args;
    std::vector<Misstep> steps;
};

class RepeaterMisbehaves : public RepeaterTest, public testing::WithParamInterface<MisCase> {};

// Each line is sent once the one before has been logged, so COM2's stream is the reply of each
// line in turn, exactly: the natural reply of the line named, 0x01 0x7F after the first character
// of its first line when garbled, without its last two bytes "> " when it lacks its prompt.
TEST_P(RepeaterMisbehaves, SendsExactlyTheRepliesItWasToldTo) {
    const MisCase& c = GetParam();
    std::vector<std::string> lines;
    for (const Misstep& step : c.steps)
        lines.push_back(step.replyOf.value_or(""));
    const auto natural = naturalReplies(lines, c.plainArgs);
    ASSERT_EQ(natural.size(), std::set(lines.begin(), lines.end()).size());
    std::vector<std::string> args = c.plainArgs;
    args.insert(args.end(), c.args.begin(), c.args.end());
    RepeaterProcess& sim = start(args);
    Line com2(dir / "COM2");
    std::string expected;
    for (const Misstep& step : c.steps) {
        com2.send(step.sent + "\r");
        std::string reply = step.replyOf ? natural.at(*step.replyOf) : "";
        if (step.garbled)
            reply.insert(3, "\x01\x7F");
        if (step.noPrompt)
            reply.resize(reply.size() - 2);
        expected += reply;
        if (step.sent.empty())
            continue; // an empty line is not logged
        const std::string text =
            step.sent.size() > 255 ? step.sent.substr(0, 255) + "\\..." : step.sent;
        const auto logged = sim.line();
        ASSERT_TRUE(logged.has_value()) << step.sent;
        EXPECT_TRUE(logged->ends_with(" COM2 " + text + step.marks)) << *logged;
    }
    expected = withoutUptime(expected);
    std::string got;
    const auto deadline = Clock::now() + kWait;
    while (withoutUptime(got).size() < expected.size() && Clock::now() < deadline)
        readSome(com2.fd(), got, deadline);
    got += com2.until(Clock::now() + 300ms); // and nothing more
    EXPECT_EQ(withoutUptime(got), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeaterMisbehaves,
    testing::Values(
        MisCase{"GarbleEverySecond",
                {},
                {"--garble-every", "2"},
                {{"HELP", "HELP"},
                 {"FOO", "FOO", true, false, " \\garbled"},
                 {"", ""}, // a prompt, no reply to a command: not counted
                 {"SETS", "SETS"},
                 {"HELP", "HELP", true, false, " \\garbled"}}},
        MisCase{"NoPromptEveryThird",
                {},
                {"--no-prompt-every=3"},
                {{"FOO", "FOO"},
                 {"HELP", "HELP"},
                 {"SETS", "SETS", false, true, " \\no-prompt"},
                 {"", ""},
                 {"FOO", "FOO"},
                 {"FOO", "FOO"},
                 {"FOO", "FOO", false, true, " \\no-prompt"}}},
        // INFO and SETS swap their replies, ERRORS and HELP theirs; any other line gets INFO's.
        MisCase{"WrongEverySecond",
                {},
                {"--wrong-every", "2"},
                {{"INFO", "INFO"},
                 {"INFO", "SETS", false, false, " \\wrong"},
                 {"SETS", "SETS"},
                 {"SETS", "INFO", false, false, " \\wrong"},
                 {"HELP", "HELP"},
                 {"ERRORS", "HELP", false, false, " \\wrong"},
                 {"FOO", "FOO"},
                 {"FOO", "INFO", false, false, " \\wrong"},
                 {std::string(300, 'L'), std::string(300, 'L')},
                 {std::string(300, 'L'), "INFO", false, false, " \\wrong"}}},
        // A muted command is no reply: the replies 1, 2, 3, ... are those to commands 1, 2, 4, ...
        MisCase{"AllAtOnceWithMute",
                {},
                {"--mute-every", "3", "--garble-every", "2", "--no-prompt-every", "2",
                 "--wrong-every", "4"},
                {{"FOO", "FOO"},
                 {"SETS", "SETS", true, true, " \\garbled \\no-prompt"},
                 {"FOO", std::nullopt, false, false, " \\muted"},
                 {"HELP", "HELP"},
                 {"INFO", "SETS", true, true, " \\wrong \\garbled \\no-prompt"},
                 {"FOO", std::nullopt, false, false, " \\muted"},
                 {"", ""},
                 {"SETS", "SETS"}}},
        // Padded first: garbling adds its two bytes, and the cut takes the prompt off the end.
        MisCase{"PaddedFirst",
                {"--reply-size", "2000"},
                {"--garble-every", "1", "--no-prompt-every", "2"},
                {{"FOO", "FOO", true, false, " \\garbled"},
                 {"FOO", "FOO", true, true, " \\garbled \\no-prompt"}}}),
    [](const auto& info) { return info.param.name; });

// One run with --jitter: the further wait each command's log line gives, and whether each reply
// came in the order sent and no earlier than its wait allows. The commands go out at once.
struct JitterRun {
    std::vector<long> waits; // ms, by command
    bool inOrder = true;
    bool neverEarly = true;
};

JitterRun runWithJitter(const std::vector<std::string>& seedArgs) {
    constexpr int commands = 8;
    TempDir runDir;
    std::vector<std::string> args{"--dir", runDir.path().string(), "--port", "COM2", "--jitter",
                                  "200"};
    args.insert(args.end(), seedArgs.begin(), seedArgs.end());
    Repeater sim(args);
    JitterRun run;
    if (!sim.waitReady())
        return run;
    Line com2(runDir / "COM2");
    std::string all;
    for (int n = 1; n <= commands; ++n)
        all += "C" + std::to_string(n) + "\r";
    const auto sent = Clock::now();
    com2.send(all);
    std::vector<Clock::duration> came;
    std::string got;
    const auto deadline = sent + kWait;
    while (static_cast<int>(came.size()) < commands && Clock::now() < deadline) {
        readSome(com2.fd(), got, deadline);
        while (static_cast<int>(came.size()) < Line::countOf(got, "\n> "))
            came.push_back(Clock::now() - sent);
    }
    const std::regex mark(R"( COM2 C(\d+) \\jitter=(\d+)ms$)");
    for (int n = 1; n <= commands; ++n) {
        const auto logged = sim.line();
        std::smatch m;
        if (!logged || !std::regex_search(*logged, m, mark) || std::stoi(m[1]) != n)
            return {};
        run.waits.push_back(std::stol(m[2]));
    }
    std::size_t at = 0;
    for (int n = 1; n <= commands; ++n) {
        const auto next = got.find("?UNKNOWN COMMAND: C" + std::to_string(n) + "\r\n", at);
        run.inOrder = run.inOrder && next != std::string::npos;
        at = next;
    }
    for (std::size_t n = 0; n < came.size() && n < run.waits.size(); ++n)
        run.neverEarly = run.neverEarly && came[n] >= std::chrono::milliseconds(run.waits[n]);
    run.neverEarly = run.neverEarly && static_cast<int>(came.size()) == commands;
    return run;
}

// The waits come from the seed alone: the same seed gives the same waits, another seed others.
// Their times are only checked from below, which a slow machine cannot fail.
TEST_F(RepeaterTest, JitterRepeatsWithItsSeed) {
    const JitterRun first = runWithJitter({});
    ASSERT_EQ(first.waits.size(), 8u);
    EXPECT_TRUE(std::ranges::all_of(first.waits, [](long ms) { return ms >= 0 && ms <= 200; }));
    EXPECT_GT(std::set(first.waits.begin(), first.waits.end()).size(), 1u) << "not drawn";
    EXPECT_TRUE(first.inOrder) << "a reply overtook the one before it";
    EXPECT_TRUE(first.neverEarly);
    EXPECT_EQ(runWithJitter({"--seed", "1"}).waits, first.waits) << "1 is the default seed";
    const JitterRun seeded = runWithJitter({"--seed", "7"});
    EXPECT_EQ(runWithJitter({"--seed=7"}).waits, seeded.waits);
    EXPECT_NE(seeded.waits, first.waits);
    EXPECT_TRUE(seeded.inOrder);
    EXPECT_TRUE(seeded.neverEarly);
}

// Silent from a time on: the commands that come later are logged as such and get nothing back,
// not even their echo. Commands are sent until one is logged silent.
TEST_F(RepeaterTest, GoesSilentAfterTheGivenTime) {
    constexpr auto after = 3s;
    const auto launched = Clock::now();
    RepeaterProcess& sim = start({"--echo", "--silent-after", "3s"});
    Line com2(dir / "COM2");
    int answered = 0;
    while (true) {
        com2.send("INFO\r");
        const auto logged = sim.line();
        ASSERT_TRUE(logged.has_value());
        if (logged->ends_with(" COM2 INFO \\silent"))
            break;
        ASSERT_TRUE(logged->ends_with(" COM2 INFO")) << *logged;
        const std::string got = com2.replies();
        EXPECT_TRUE(got.starts_with("INFO\r\r\nRPT-7400")) << got;
        EXPECT_TRUE(got.ends_with("\r\nOK\r\n> ")) << got;
        ++answered;
        ASSERT_LT(answered, 1000) << "never went silent";
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(Clock::now() - launched, after) << "silent too early";
    EXPECT_GE(answered, 1);
    EXPECT_EQ(com2.until(Clock::now() + 300ms), "");
    Line com1(dir / "COM1");
    com1.send("HELP\r\r");
    const auto logged = sim.line();
    ASSERT_TRUE(logged.has_value());
    EXPECT_TRUE(logged->ends_with(" COM1 HELP \\silent")) << *logged;
    EXPECT_EQ(com1.until(Clock::now() + 300ms), "") << "not even a prompt for the empty line";
    EXPECT_EQ(sim.line(0ms), std::nullopt);
}

struct SizeCase {
    std::string name;
    long extra; // bytes asked for beyond the natural reply; -1: fewer than it has
    long grows; // by how much the reply grows
};

class RepeaterReplySize : public RepeaterTest, public testing::WithParamInterface<SizeCase> {};

// The reply is the natural one with filler lines before its prompt: printable, CR LF ended, no
// longer than a panel row, and numbered, so a reader can tell them from the device's own text.
TEST_P(RepeaterReplySize, PadsTheReplyToTheSizeAsked) {
    std::string natural;
    {
        TempDir plainDir;
        Repeater plain({"--dir", plainDir.path().string(), "--port", "COM2"});
        ASSERT_TRUE(plain.waitReady().has_value());
        Line com2(plainDir / "COM2");
        com2.send("HELP\r");
        natural = com2.replies();
    }
    ASSERT_TRUE(natural.ends_with("\r\nOK\r\n> "));
    const std::size_t asked = natural.size() + GetParam().extra;
    start({"--reply-size", std::to_string(asked), "--port", "COM2"});
    Line com2(dir / "COM2");
    com2.send("HELP\r");
    const std::string got = com2.replies();
    EXPECT_EQ(got.size(), natural.size() + GetParam().grows);
    const std::string body = natural.substr(0, natural.size() - 2);
    ASSERT_TRUE(got.starts_with(body)) << got.substr(0, 400);
    ASSERT_TRUE(got.ends_with("\r\n> "));
    const std::string filler = got.substr(body.size(), got.size() - body.size() - 2);
    EXPECT_TRUE(onlyCrLfLineEnds(filler));
    int number = 0;
    for (std::size_t at = 0, end; (end = filler.find("\r\n", at)) != std::string::npos;
         at = end + 2) {
        const std::string row = filler.substr(at, end - at);
        EXPECT_LE(row.size(), 64u);
        EXPECT_TRUE(std::ranges::all_of(row, [](char ch) { return ch >= 0x20 && ch < 0x7F; }));
        ++number;
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "FILLER %06d ", number);
        EXPECT_TRUE(row.starts_with(prefix) || std::string_view(prefix).starts_with(row)) << row;
    }
    // The prompt for an empty line is no reply to a command: left as it is.
    com2.send("\r");
    EXPECT_EQ(com2.replies(), "\r\n> ");
}

INSTANTIATE_TEST_SUITE_P(Sizes, RepeaterReplySize,
                         testing::Values(SizeCase{"Smaller", -1, 0}, SizeCase{"Same", 0, 0},
                                         SizeCase{"OneMore", 1, 2}, SizeCase{"TwoMore", 2, 2},
                                         SizeCase{"ThreeMore", 3, 3}, SizeCase{"Lines", 1000, 1000},
                                         SizeCase{"LineAndOne", 66 + 1, 66 + 1},
                                         SizeCase{"Largest", 262144 - 1000, 262144 - 1000}),
                         test::ByName());

// Vemra's side of a hang-up: the descriptor it holds reports POLLHUP and reads give 0 or EIO.
bool seesHangup(const Line& line) {
    pollfd p{line.fd(), POLLIN, 0};
    if (::poll(&p, 1, remainingMs(Clock::now() + kWait)) != 1 || !(p.revents & POLLHUP))
        return false;
    char byte;
    const ssize_t n = ::read(line.fd(), &byte, 1);
    return n == 0 || (n < 0 && errno == EIO);
}

struct HangupCase {
    std::string name;
    std::vector<std::string> args;
    int hangups; // how many to follow
    bool repeats;
};

class RepeaterHangup : public RepeaterTest, public testing::WithParamInterface<HangupCase> {};

// Each time: the open port hangs up, its link leads nowhere (never missing, so Vemra cannot fall
// back to a system port), then the port comes back as a new pty under the same name and answers.
TEST_P(RepeaterHangup, HangsUpAndComesBackAsANewPty) {
    const HangupCase& c = GetParam();
    RepeaterProcess& sim = start(c.args);
    const fs::path com2 = fs::canonical(dir.path()) / "COM2";
    auto ofCom2 = [](const std::string& what) {
        return [what](const std::string& l) { return l.ends_with(" COM2 " + what); };
    };
    fs::path pty = fs::read_symlink(com2);
    for (int round = 0; round < c.hangups; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Line line(com2);
        line.send("SETS\r");
        EXPECT_NE(line.replies().find("TX frequency:"), std::string::npos);

        ASSERT_TRUE(sim.lineWhere(ofCom2("\\hung-up")));
        EXPECT_TRUE(seesHangup(line));
        EXPECT_EQ(fs::read_symlink(com2), kHungUpTarget);
        EXPECT_FALSE(fs::exists(pty)) << "the old pty is gone";
        EXPECT_LT(::open(com2.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0);
        EXPECT_EQ(errno, ENOENT);

        const std::string prefix = com2.string() + " -> ";
        const auto relinked =
            sim.lineWhere([&](const std::string& l) { return l.starts_with(prefix); });
        ASSERT_TRUE(relinked);
        ASSERT_TRUE(sim.lineWhere(ofCom2("\\back")));
        const fs::path back = relinked->substr(prefix.size());
        EXPECT_TRUE(back.string().starts_with("/dev/pts/")) << back;
        EXPECT_EQ(fs::read_symlink(com2), back);
        pty = back;
    }
    if (!c.repeats) { // back for good: no further hang-up in a while
        EXPECT_EQ(sim.lineWhere(ofCom2("\\hung-up"), 2500ms), std::nullopt);
    }
    Line line(com2);
    line.send("INFO\r");
    EXPECT_NE(line.replies().find("Serial port:    COM2"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeaterHangup,
    testing::Values(
        HangupCase{"Once", {"--hangup-after", "2s", "--return-after", "500ms"}, 1, false},
        HangupCase{"Every", {"--hangup-every=2s", "--return-after=500ms"}, 2, true},
        HangupCase{"EveryOnTwoThreads",
                   {"--hangup-every=2s", "--return-after=500ms", "--port", "4", "--threads", "2"},
                   2,
                   true}),
    test::ByName());

// Stopped while a port is away: its link goes too.
TEST_F(RepeaterTest, RemovesTheLinkOfAPortThatIsAway) {
    RepeaterProcess& sim =
        start({"--hangup-after", "100ms", "--return-after", "1h", "--port", "COM2"});
    ASSERT_TRUE(sim.lineWhere([](const std::string& l) { return l.ends_with(" COM2 \\hung-up"); }));
    EXPECT_EQ(fs::read_symlink(dir / "COM2"), kHungUpTarget);
    ASSERT_EQ(::kill(sim.pid(), SIGTERM), 0);
    const auto status = sim.waitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

struct ManyCase {
    std::string name;
    std::string list;
    std::vector<std::string> more = {};
};

class RepeaterManyPorts : public RepeaterTest, public testing::WithParamInterface<ManyCase> {};

// 256 ports in one process: every one linked, announced in order and answering, all open at
// once, however many threads serve them.
TEST_P(RepeaterManyPorts, ServesEveryPort) {
    constexpr int count = 256;
    std::vector<std::string> args{"--port", GetParam().list};
    args.insert(args.end(), GetParam().more.begin(), GetParam().more.end());
    start(args);
    ASSERT_EQ(announced.size(), static_cast<std::size_t>(count));
    const fs::path base = fs::canonical(dir.path());
    for (int n = 1; n <= count; ++n)
        EXPECT_TRUE(announced[n - 1].starts_with((base / ("COM" + std::to_string(n))).string() +
                                                 " -> /dev/pts/"))
            << announced[n - 1];
    std::vector<std::unique_ptr<Line>> lines;
    for (int n = 1; n <= count; ++n) {
        lines.push_back(std::make_unique<Line>(dir / ("COM" + std::to_string(n))));
        lines.back()->send("INFO\r");
    }
    for (int n = 1; n <= count; ++n) {
        const std::string got = lines[n - 1]->replies();
        EXPECT_NE(got.find("Serial port:    COM" + std::to_string(n) + "\r\n"), std::string::npos)
            << got;
    }
}

std::string commaList(int count) {
    std::string list = "COM1";
    for (int n = 2; n <= count; ++n)
        list += ",COM" + std::to_string(n);
    return list;
}

INSTANTIATE_TEST_SUITE_P(Lists, RepeaterManyPorts,
                         testing::Values(ManyCase{"Commas", commaList(256)},
                                         ManyCase{"Range", "COM1-COM256"}, ManyCase{"Count", "256"},
                                         ManyCase{"CountOnFourThreads", "256", {"--threads", "4"}},
                                         ManyCase{"RangeAndCommas",
                                                  "COM1-COM100,COM101,COM102-COM256"}),
                         test::ByName());

// The soft and hard limits of open files that prlimit gives the simulator, how many ports and
// listeners it is to serve, and what comes of it: the soft limit it then runs with, or its one
// line of refusal after "vemra-repeater: ".
struct LimitCase {
    std::string name;
    std::string limits; // SOFT:HARD
    std::vector<std::string> args;
    std::string runsWith = {};
    std::string refusal = {};
};

class RepeaterOpenFiles : public RepeaterTest, public testing::WithParamInterface<LimitCase> {};

// The soft limit of open files (from /proc/PID/limits).
std::string softOpenFiles(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.starts_with("Max open files")) {
            std::istringstream fields(line.substr(std::string_view("Max open files").size()));
            std::string soft;
            fields >> soft;
            return soft;
        }
    }
    return "";
}

// Many lines need more open files than the usual soft limit: it is raised as far as they need,
// never lowered, and then every port answers while all are open at once. A hard limit too low
// for them is one line and exit code 1 before anything is made.
TEST_P(RepeaterOpenFiles, RaisesTheSoftLimitOrRefusesToStart) {
    const LimitCase& c = GetParam();
    std::vector<std::string> args{"--nofile=" + c.limits, VEMRA_REPEATER_PATH, "--dir",
                                  dir.path().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RepeaterProcess sim("/usr/bin/prlimit", args); // which runs the simulator in its own place
    if (!c.refusal.empty()) {
        EXPECT_EQ(sim.waitExit(), 1);
        EXPECT_EQ(sim.errorText(), "vemra-repeater: " + c.refusal + "\n");
        EXPECT_EQ(sim.line(0ms), std::nullopt);
        EXPECT_TRUE(fs::is_empty(dir.path()));
        return;
    }
    const auto announced = sim.waitReady();
    ASSERT_TRUE(announced.has_value()) << sim.errorText();
    EXPECT_EQ(softOpenFiles(sim.pid()), c.runsWith);
    std::vector<std::unique_ptr<Line>> lines;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        lines.push_back(std::make_unique<Line>(entry.path()));
    for (const auto& line : lines)
        line->send("INFO\r");
    for (const auto& line : lines)
        EXPECT_NE(line->replies().find("Serial port:    COM"), std::string::npos);
    EXPECT_EQ(lines.size(), announced->size() - static_cast<std::size_t>(std::ranges::count_if(
                                                    *announced, [](const std::string& l) {
                                                        return l.starts_with("listening ");
                                                    })));
    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RepeaterOpenFiles,
    testing::Values(
        LimitCase{"RaisedForPorts", "64:4096", {"--port", "40"}, "136"},
        LimitCase{"RaisedForListeners",
                  "32:4096",
                  {"--port", "2", "--listen", "tcp:0", "--listen", "tcp:0", "--listen", "tcp:0",
                   "--listen", "tcp:0", "--listen", "tcp:0", "--listen", "tcp:0", "--listen",
                   "tcp:0", "--listen", "rfc2217:0"},
                  "38"},
        LimitCase{"NeverLowered", "4000:4096", {"--port", "3"}, "4000"},
        LimitCase{"RefusedForPorts",
                  "64:64",
                  {"--port", "40"},
                  "",
                  "the 40 ports need 136 open files, and the hard limit is 64; raise it "
                  "(LimitNOFILE=136 in a unit, ulimit -Hn 136 as root), or serve fewer"},
        LimitCase{"RefusedForBoth",
                  "64:64",
                  {"--port", "10", "--listen", "tcp:4000-4019"},
                  "",
                  "the 10 ports and 20 listeners need 86 open files, and the hard limit is 64; "
                  "raise it (LimitNOFILE=86 in a unit, ulimit -Hn 86 as root), or serve fewer"},
        LimitCase{"RefusedForThreads",
                  "64:64",
                  {"--port", "15", "--threads", "8"},
                  "",
                  "the 15 ports need 75 open files, and the hard limit is 64; raise it "
                  "(LimitNOFILE=75 in a unit, ulimit -Hn 75 as root), or serve fewer"},
        LimitCase{"RaisedForThreads", "64:4096", {"--port", "15", "--threads", "8"}, "75"},
        LimitCase{"RefusedForOneListener",
                  "8:8",
                  {"--listen", "tcp:0"},
                  "",
                  "the 1 listener needs 18 open files, and the hard limit is 8; raise it "
                  "(LimitNOFILE=18 in a unit, ulimit -Hn 18 as root), or serve fewer"}),
    test::ByName());

// A spinning poll loop would show as a large share of a second; an idle one uses next to none.
TEST_F(RepeaterTest, StaysIdleWithThePortClosedOrOpen) {
    constexpr auto window = 1s;
    constexpr auto most = 100ms;
    RepeaterProcess& sim = start();
    auto cpuOver = [&](std::chrono::milliseconds span) {
        const auto before = sim.cpuTime();
        std::this_thread::sleep_for(span);
        return sim.cpuTime() - before;
    };
    EXPECT_LT(cpuOver(window), most) << "never opened";
    {
        Line com2(dir / "COM2");
        com2.send("HELP\r");
        com2.replies();
        EXPECT_LT(cpuOver(window), most) << "open";
    }
    EXPECT_LT(cpuOver(window), most) << "closed again";
}

// Nobody reads the replies to thousands of commands, nor the log lines on standard output (more
// than a pipe holds): the simulator queues what it can, drops the rest, does not spin while the
// line is full, and answers normally once it is read again.
TEST_F(RepeaterTest, SurvivesAPeerThatStopsReading) {
    constexpr int commands = 6000;
    RepeaterProcess& sim = start();
    Line com2(dir / "COM2");
    com2.send("HELP\r");
    const std::size_t replySize = com2.replies().size();
    std::string flood;
    for (int i = 0; i < commands; ++i) // some 1.5 MB of replies, more than the simulator keeps
        flood += "HELP\r";
    com2.send(flood);
    std::this_thread::sleep_for(500ms);
    const auto before = sim.cpuTime();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(sim.cpuTime() - before, 100ms);

    const std::size_t drained = com2.drain(1s);
    EXPECT_GT(drained, 0u);
    EXPECT_LT(drained, commands * replySize); // bounded: not everything was kept
    com2.send("INFO\r");
    EXPECT_NE(com2.replies().find("Firmware:"), std::string::npos);
    EXPECT_FALSE(sim.waitExit(0ms).has_value());
}

// Whether a user other than root could open the pty that `link` leads to now: 0, or the errno
// of the refusal (EBUSY while it is exclusive). Run as root, the opener is nobody, given the right
// to open it, because root passes the exclusive flag.
int nonRootOpens(const fs::path& link) {
    const fs::path port = fs::read_symlink(link); // the test's folder is not for nobody
    const bool root = ::geteuid() == 0;
    if (root)
        ::chmod(port.c_str(), 0666);
    const int status = runInChild([&] {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 100;
        const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    });
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How the holder of a port lets it go.
enum class Letting {
    ExitsHolding, // ends with _exit, its flock and flag still on: as kill -9 leaves them
    Killed,       // SIGKILL while it holds the port
    Closes,       // as Vemra closes it: flag cleared, unlocked, closed, then ends
};

// A program holding a port as Vemra does (flock, then TIOCEXCL), in a forked child: it says when
// it holds the port, then waits to be told how to end, or is killed by its PID.
class Holder {
public:
    explicit Holder(const fs::path& port)
        : pid_(::fork()) {
        if (pid_ == 0) {
            keepOnly(holding_.ends[1], told_.ends[0]);
            const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0)
                ::_exit(1);
            const char holding = 1;
            if (::write(holding_.ends[1], &holding, 1) != 1)
                ::_exit(1);
            char how = 0;
            if (::read(told_.ends[0], &how, 1) == 1 && how == 'c') {
                ::ioctl(fd, TIOCNXCL);
                ::flock(fd, LOCK_UN);
                ::close(fd);
            }
            ::_exit(0);
        }
    }
    ~Holder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holding() const {
        pollfd p{holding_.ends[0], POLLIN, 0};
        char byte = 0;
        return ::poll(&p, 1, remainingMs(Clock::now() + kWait)) == 1 &&
               ::read(holding_.ends[0], &byte, 1) == 1;
    }

    void let(Letting how) {
        if (how == Letting::Killed)
            ::kill(pid_, SIGKILL);
        else if (::write(told_.ends[1], how == Letting::Closes ? "c" : "x", 1) != 1)
            ADD_FAILURE() << "the holder is not listening";
        ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    }

private:
    // Closes every other descriptor: a copy of one the test holds (another opening of the port)
    // would outlive its closing there, and the wait for `told_` ends should the test die.
    static void keepOnly(int a, int b) {
        const auto [low, high] = std::minmax(a, b);
        ::close_range(3, low - 1, 0);
        ::close_range(low + 1, high - 1, 0);
        ::close_range(high + 1, ~0U, 0);
    }

    Pipe holding_;
    Pipe told_;
    pid_t pid_;
};

struct HolderCase {
    std::string name;
    Letting how;
    bool released;                // the simulator has to clear the flag the holder left
    bool afterComingBack = false; // held on the new pty of a port that has hung up and come back
};

class RepeaterHolder : public RepeaterTest, public testing::WithParamInterface<HolderCase> {};

// Whether the simulator reported releasing COM2 by the time it has answered two commands on
// COM1: a close it saw before the first is dealt with before the second is read.
bool releasedBefore(RepeaterProcess& sim, Line& com1) {
    bool released = false;
    for (int round = 0; round < 2; ++round) {
        com1.send("HELP\r");
        com1.replies();
        while (const auto logged = sim.line()) {
            released = released || logged->ends_with(" COM2 \\released");
            if (logged->ends_with(" COM1 HELP"))
                break;
        }
    }
    return released;
}

// While a holder keeps its flock and flag, the port stays refused, closes of other descriptors
// notwithstanding; once it has gone, however it went, a new holder can open the port.
TEST_P(RepeaterHolder, FreesThePortOnlyOnceItsHolderHasGone) {
    const HolderCase& c = GetParam();
    RepeaterProcess& sim =
        c.afterComingBack ? start({"--hangup-after", "100ms", "--return-after", "100ms"}) : start();
    for (const std::string port : {"COM1", "COM2"}) {
        if (c.afterComingBack) {
            ASSERT_TRUE(sim.lineWhere(
                [&](const std::string& l) { return l.ends_with(" " + port + " \\back"); }));
        }
    }
    const fs::path com2 = dir / "COM2";
    Line com1(dir / "COM1");
    std::optional<Line> other(std::in_place, com2); // closed while the port is held
    Holder holder(com2);
    ASSERT_TRUE(holder.holding());
    other.reset();
    EXPECT_FALSE(releasedBefore(sim, com1)) << "released while held";
    EXPECT_EQ(nonRootOpens(com2), EBUSY);

    holder.let(c.how);
    if (c.released)
        EXPECT_TRUE(
            sim.lineWhere([](const std::string& l) { return l.ends_with(" COM2 \\released"); }));
    else
        EXPECT_FALSE(releasedBefore(sim, com1)) << "nothing to release";
    EXPECT_EQ(nonRootOpens(com2), 0);
    Line line(com2);
    line.send("INFO\r");
    EXPECT_NE(line.replies().find("Serial port:    COM2"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, RepeaterHolder,
                         testing::Values(HolderCase{"ExitsHolding", Letting::ExitsHolding, true},
                                         HolderCase{"Killed", Letting::Killed, true},
                                         HolderCase{"KilledAfterComingBack", Letting::Killed, true,
                                                    true},
                                         HolderCase{"Closes", Letting::Closes, false}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace vemra::test

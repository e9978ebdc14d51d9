// The simulator's listeners (--listen), run as its real binary: the test is the client, on real
// TCP connections to 127.0.0.1, and compares what a listener does with what a pty port does.

#include "files.h"
#include "loopback.h"
#include "repeater_rig.h"
#include "table_names.h"
#include "temp_dir.h"
#include "wire_bytes.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vemra::test {
namespace {

namespace fs = std::filesystem;

// Telnet's bytes, spelled here rather than taken from the simulator's own header.
constexpr int IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

// A COM-PORT-OPTION (44) subnegotiation of a command and its value, as they go on the wire.
std::string comPort(std::initializer_list<Piece> commandAndValue) {
    return bytes({IAC, SB, 44, bytes(commandAndValue), IAC, SE});
}

// Data as it goes in Telnet: each 0xFF doubled.
std::string doubled(const std::string& data) {
    std::string out;
    for (const char b : data) {
        out.push_back(b);
        if (b == '\xFF')
            out.push_back(b);
    }
    return out;
}

// The reply to a line the repeater does not know.
std::string unknown(const std::string& text) {
    return "\r\n?UNKNOWN COMMAND: " + text + "\r\n> ";
}

const std::string kBusyText = "Port already in use\r\n";

// The log line of a listener or port: its name, and what follows.
struct Logged {
    std::string name;
    std::string text;
};

std::optional<Logged> parsed(const std::string& line) {
    static const std::regex format(R"(^\d\d:\d\d:\d\d\.\d{3} (\S+) (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, format))
        return std::nullopt;
    return Logged{m[1], m[2]};
}

// What the simulator logs for `name` from now on, up to and including `last`.
std::vector<std::string> loggedUntil(RepeaterProcess& sim, const std::string& name,
                                     const std::string& last) {
    std::vector<std::string> texts;
    while (const auto line = sim.line()) {
        const auto logged = parsed(*line);
        if (!logged || logged->name != name)
            continue;
        texts.push_back(logged->text);
        if (logged->text == last)
            break;
    }
    return texts;
}

class RepeaterListen : public RepeaterFixture {
protected:
    RepeaterListen()
        : RepeaterFixture(VEMRA_REPEATER_PATH) {}

    // The ports of the listeners announced, in order, with their kinds.
    std::vector<std::pair<std::string, std::uint16_t>> listeners() const {
        static const std::regex format(R"(^listening (rfc2217|tcp) on 127\.0\.0\.1:(\d+)$)");
        std::vector<std::pair<std::string, std::uint16_t>> found;
        for (const std::string& line : announced) {
            std::smatch m;
            if (std::regex_match(line, m, format))
                found.emplace_back(m[1], static_cast<std::uint16_t>(std::stoi(m[2])));
        }
        return found;
    }

    // The port of the `nth` listener of `kind` (0 when there is none, which fails the test).
    std::uint16_t port(const std::string& kind, int nth = 0) const {
        for (const auto& [k, p] : listeners()) {
            if (k == kind && nth-- == 0)
                return p;
        }
        ADD_FAILURE() << "no listener " << kind << " announced";
        return 0;
    }

    // How the log names a listener.
    std::string nameOf(const std::string& kind, int nth = 0) const {
        return kind + ":" + std::to_string(port(kind, nth));
    }
};

struct AnnounceCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> links;     // the lines before the listeners', in order
    std::vector<std::string> listening; // their kinds, in order
};

class RepeaterListenAnnounce : public RepeaterListen,
                               public testing::WithParamInterface<AnnounceCase> {};

// One line per listener, each on a port of its own that answers as a repeater; ptys only when
// --port asks for them.
TEST_P(RepeaterListenAnnounce, AnnouncesEachListenerAndItsPort) {
    const AnnounceCase& c = GetParam();
    start(c.args);
    const fs::path base = fs::canonical(dir.path());
    ASSERT_EQ(announced.size(), c.links.size() + c.listening.size());
    for (std::size_t i = 0; i < c.links.size(); ++i)
        EXPECT_TRUE(announced[i].starts_with((base / c.links[i]).string() + " -> /dev/pts/"))
            << announced[i];
    const auto found = listeners();
    ASSERT_EQ(found.size(), c.listening.size());
    std::set<std::uint16_t> ports;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& [kind, port] = found[i];
        EXPECT_EQ(kind, c.listening[i]);
        EXPECT_NE(port, 0);
        ports.insert(port);
        Line client = Line::connect(port);
        client.send("INFO\r");
        const std::string reply = client.replies();
        EXPECT_NE(reply.find("Serial port:    " + kind + ":" + std::to_string(port) + "\r\n"),
                  std::string::npos)
            << reply;
    }
    EXPECT_EQ(ports.size(), found.size()) << "each on a port of its own";
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>(c.links.begin(), c.links.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RepeaterListenAnnounce,
                         testing::Values(AnnounceCase{"only listeners",
                                                      {"--listen", "rfc2217:0", "--listen=tcp:0",
                                                       "--listen", "rfc2217:0"},
                                                      {},
                                                      {"rfc2217", "tcp", "rfc2217"}},
                                         AnnounceCase{"listeners and ports",
                                                      {"--listen", "tcp:0", "--port", "COM3,COM5"},
                                                      {"COM3", "COM5"},
                                                      {"tcp"}}),
                         test::ByName());

struct RangeCase {
    std::string name;
    std::string kind;
    std::size_t count;
    std::vector<std::string> more = {};
};

class RepeaterListenRange : public RepeaterListen, public testing::WithParamInterface<RangeCase> {};

// FIRST-LAST: one listener on each port from FIRST up to LAST, announced in that order, each a
// repeater of its own that answers and logs under its own name, however many threads serve
// them; a thousand in one process, which SIGTERM to its PID ends.
TEST_P(RepeaterListenRange, ServesARepeaterOnEachPortOfTheRange) {
    const RangeCase& c = GetParam();
    const std::uint16_t first = startOnFreeBlock(c.count, [&](std::uint16_t from) {
        const std::string range = std::to_string(from) + "-" + std::to_string(from + c.count - 1);
        std::vector<std::string> args{"--listen", c.kind + ":" + range};
        args.insert(args.end(), c.more.begin(), c.more.end());
        return args;
    });
    ASSERT_NE(first, 0) << "no " << c.count << " free ports in a row";
    RepeaterProcess& sim = *repeater;
    ASSERT_EQ(listeners().size(), c.count) << sim.errorText();
    std::set<std::string> names;
    for (std::size_t i = 0; i < c.count; ++i) {
        const std::uint16_t port = static_cast<std::uint16_t>(first + i);
        ASSERT_EQ(listeners()[i], std::pair(c.kind, port));
        const std::string name = c.kind + ":" + std::to_string(port);
        names.insert(name);
        Line client = Line::connect(port);
        client.send("INFO\r");
        const std::string reply = client.replies();
        ASSERT_NE(reply.find("Serial port:    " + name + "\r\n"), std::string::npos) << reply;
    }
    std::set<std::string> answered;
    while (answered.size() < names.size()) {
        const auto line = sim.line();
        ASSERT_TRUE(line.has_value()) << answered.size() << " of " << names.size() << " logged";
        if (const auto logged = parsed(*line); logged && logged->text == "INFO")
            answered.insert(logged->name);
    }
    EXPECT_EQ(answered, names);
    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RepeaterListenRange,
    testing::Values(RangeCase{"rfc2217 on 8 ports", "rfc2217", 8},
                    RangeCase{"tcp on 1000 ports", "tcp", 1000},
                    RangeCase{"rfc2217 on 64 ports, 3 threads", "rfc2217", 64, {"--threads", "3"}}),
    test::ByName());

// The listening sockets of process `pid` that the kernel lists for `port` (in /proc/net/tcp or
// tcp6), as their local addresses in its hexadecimal form. Another program's listener on the
// same port at another address (the kernel may hand out one number twice) is not counted.
std::vector<std::string> listeningOn(pid_t pid, std::uint16_t port) {
    std::set<std::string> inodes;
    const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds)) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> addresses;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const auto colon = local.rfind(':');
            if (state == "0A" && local.substr(colon + 1) == wanted && inodes.contains(inode))
                addresses.push_back(local.substr(0, colon)); // 0A: LISTEN
        }
    }
    return addresses;
}

TEST_F(RepeaterListen, ListensOnTheLoopbackAddressOnly) {
    start({"--listen", "rfc2217:0", "--listen", "tcp:0"});
    for (const auto& [kind, port] : listeners())
        EXPECT_EQ(listeningOn(repeater->pid(), port), std::vector<std::string>{"0100007F"})
            << kind; // 127.0.0.1
}

TEST_F(RepeaterListen, ListensOnThePortGiven) {
    const std::uint16_t given = freeLoopbackPort();
    start({"--listen", "tcp:" + std::to_string(given)});
    EXPECT_EQ(announced,
              std::vector<std::string>{"listening tcp on 127.0.0.1:" + std::to_string(given)});
}

// A port that is taken: a set-up failure, exit code 1, before anything is announced.
TEST_F(RepeaterListen, RefusesAPortThatIsTaken) {
    const SilentListener taken;
    const std::string port = std::to_string(taken.port);
    RepeaterProcess sim(VEMRA_REPEATER_PATH,
                        {"--dir", dir.path().string(), "--listen", "rfc2217:" + port});
    EXPECT_EQ(sim.waitExit(), 1);
    EXPECT_EQ(sim.errorText(), "vemra-repeater: cannot listen on 127.0.0.1:" + port +
                                   " (bind: Address already in use)\n");
    EXPECT_EQ(sim.line(std::chrono::milliseconds(0)), std::nullopt);
}

// A client as a Telnet Com Port client starts: the options, the line's settings, the modem
// state's mask, then a command. Every answer is as a device server gives it, in order, then the
// reply, the same as a plain connection gets; the speed is logged.
TEST_F(RepeaterListen, NegotiatesTheComPortAndAnswersEachCommand) {
    RepeaterProcess& sim = start({"--listen", "rfc2217:0", "--listen", "tcp:0"});
    std::string help;
    {
        Line plain = Line::connect(port("tcp"));
        plain.send("HELP\r");
        help = plain.replies();
    }
    ASSERT_TRUE(help.ends_with("\r\n> ")) << help;

    // What the client sends, each with what it is answered, in order: the options, the line's
    // settings, the modem state's mask (answered, then the modem state it lets through).
    struct Exchange {
        std::string sent;
        std::string answered;
    };
    const std::vector<Exchange> opening{
        {bytes({IAC, WILL, 44}), bytes({IAC, DO, 44})},
        {bytes({IAC, WILL, 0}), bytes({IAC, DO, 0})},
        {bytes({IAC, DO, 0}), bytes({IAC, WILL, 0})},
        {bytes({IAC, WILL, 3}), bytes({IAC, DO, 3})},
        {bytes({IAC, DO, 3}), bytes({IAC, WILL, 3})},
        {comPort({1, 0, 1, 0xC2, 0}), comPort({101, 0, 1, 0xC2, 0})},
        {comPort({2, 8}), comPort({102, 8})},
        {comPort({3, 1}), comPort({103, 1})},
        {comPort({4, 1}), comPort({104, 1})},
        {comPort({5, 1}), comPort({105, 1})},
        {comPort({11, IAC, IAC}), comPort({111, IAC, IAC}) + comPort({107, 0xB0})}};
    std::string sent;
    std::string expected;
    for (const auto& [request, answer] : opening) {
        sent += request;
        expected += answer;
    }
    Line client = Line::connect(port("rfc2217"));
    client.send(sent + "HELP\r");
    expected += help;
    EXPECT_EQ(client.until([&](const std::string& got) { return got.size() >= expected.size(); }),
              expected);

    const std::string name = nameOf("rfc2217");
    client.send(comPort({1, 0, 0, 0x25, 0x80}));
    EXPECT_EQ(client.until([](const std::string& got) { return got.size() >= 10; }),
              comPort({101, 0, 0, 0x25, 0x80}));
    client.endSending();
    EXPECT_EQ(client.toEnd(), "");
    EXPECT_EQ(loggedUntil(sim, name, "\\closed"),
              (std::vector<std::string>{"\\connected", "\\speed=115200", "HELP", "\\speed=9600",
                                        "\\closed"}));
}

struct ByteCase {
    std::string name;
    std::string kind;
    bool telnet; // IAC doubled both ways
};

class RepeaterListenBytes : public RepeaterListen, public testing::WithParamInterface<ByteCase> {};

// All 256 byte values, sent line by line to a pty port and to a listener of the same simulator:
// each repeater logs the same lines, and the listener's client gets exactly what the pty's gets
// (every byte value, with --echo and --garble-every 1), with 0xFF doubled on rfc2217.
TEST_P(RepeaterListenBytes, CarryEveryByteValueAsAPtyDoes) {
    const ByteCase& c = GetParam();
    RepeaterProcess& sim =
        start({"--port", "COM2", "--listen", c.kind + ":0", "--echo", "--garble-every", "1"});
    std::string first; // every byte but the line ends, then CR; the LF ends the second line
    for (int b = 0; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            first.push_back(static_cast<char>(b));
    }
    const std::vector<std::string> lines{first + "\r", "X\n"};
    Line pty(dir / "COM2");
    Line client = Line::connect(port(c.kind));
    std::string fromPty, fromClient;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        pty.send(lines[n]);
        fromPty += pty.replies();
        client.send(c.telnet ? doubled(lines[n]) : lines[n]);
        const std::string wanted = c.telnet ? doubled(fromPty) : fromPty;
        fromClient += client.until([&](const std::string& got) {
            return fromClient.size() + got.size() >= wanted.size();
        });
    }
    EXPECT_EQ(fromClient, c.telnet ? doubled(fromPty) : fromPty);
    EXPECT_EQ(std::set<char>(fromPty.begin(), fromPty.end()).size(), 256u)
        << "not every byte value came back";

    std::vector<Logged> logged;
    while (logged.size() < 2 * lines.size()) {
        const auto line = sim.line();
        ASSERT_TRUE(line.has_value());
        if (const auto entry = parsed(*line); entry && !entry->text.starts_with("\\connected"))
            logged.push_back(*entry);
    }
    for (std::size_t n = 0; n < lines.size(); ++n) {
        EXPECT_EQ(logged[2 * n].name, "COM2");
        EXPECT_EQ(logged[2 * n + 1].name, nameOf(c.kind));
        EXPECT_EQ(logged[2 * n + 1].text, logged[2 * n].text);
    }
    EXPECT_TRUE(logged[0].text.starts_with("\\x00\\x01\\x02")) << logged[0].text;
    EXPECT_TRUE(logged[0].text.ends_with("\\xFE\\xFF \\garbled")) << logged[0].text;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RepeaterListenBytes,
                         testing::Values(ByteCase{"rfc2217", "rfc2217", true},
                                         ByteCase{"tcp", "tcp", false}),
                         test::ByName());

class RepeaterListenBusy : public RepeaterListen,
                           public testing::WithParamInterface<std::string> {};

// While one client is served, another is told it is busy and closed; the first is served on, and
// once it has gone the next one is served.
TEST_P(RepeaterListenBusy, TurnsASecondClientAway) {
    const std::string kind = GetParam();
    RepeaterProcess& sim = start({"--listen", kind + ":0"});
    const std::string name = nameOf(kind);
    {
        Line first = Line::connect(port(kind));
        first.send("A\r");
        EXPECT_EQ(first.replies(), unknown("A"));
        Line second = Line::connect(port(kind));
        EXPECT_EQ(second.toEnd(), kBusyText);
        EXPECT_TRUE(second.ended());
        first.send("B\r");
        EXPECT_EQ(first.replies(), unknown("B"));
        EXPECT_EQ(loggedUntil(sim, name, "B"),
                  (std::vector<std::string>{"\\connected", "A", "\\busy", "B"}));
    }
    EXPECT_EQ(loggedUntil(sim, name, "\\closed"), std::vector<std::string>{"\\closed"});
    Line next = Line::connect(port(kind));
    next.send("C\r");
    EXPECT_EQ(next.replies(), unknown("C"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RepeaterListenBusy, testing::Values("rfc2217", "tcp"),
                         test::ByText());

struct FaultCase {
    std::string name;
    std::string kind;
    std::vector<std::string> args;
    std::string sent;
    std::string expected;            // all the client gets, up to the connection's end
    std::vector<std::string> logged; // between "\connected" and "\closed"
};

class RepeaterListenFault : public RepeaterListen, public testing::WithParamInterface<FaultCase> {};

// The client sends, ends its side, and reads all it gets until the simulator closes: each fault
// shows in exactly those bytes, and in the log of what the repeater received.
TEST_P(RepeaterListenFault, SendsExactlyWhatTheFaultMakesOfIt) {
    const FaultCase& c = GetParam();
    std::vector<std::string> args{"--listen", c.kind + ":0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RepeaterProcess& sim = start(args);
    Line client = Line::connect(port(c.kind));
    client.send(c.sent);
    client.endSending();
    EXPECT_EQ(client.toEnd(), c.expected);
    EXPECT_TRUE(client.ended());
    std::vector<std::string> logged{"\\connected"};
    logged.insert(logged.end(), c.logged.begin(), c.logged.end());
    logged.push_back("\\closed");
    EXPECT_EQ(loggedUntil(sim, nameOf(c.kind), "\\closed"), logged);
}

const std::string kWillComPort = bytes({IAC, WILL, 44});
const std::string kDoComPort = bytes({IAC, DO, 44});
const std::string kBaud9600 = comPort({1, 0, 0, 0x25, 0x80});
const std::string kBaud115200 = comPort({1, 0, 1, 0xC2, 0});
const std::string kFramingError = comPort({106, 0x08});

INSTANTIATE_TEST_SUITE_P(
    Faults, RepeaterListenFault,
    testing::Values(FaultCase{"none",
                              "rfc2217",
                              {},
                              kWillComPort + kBaud9600 + "X\r",
                              kDoComPort + comPort({101, 0, 0, 0x25, 0x80}) + unknown("X"),
                              {"\\speed=9600", "X"}},
                    FaultCase{"refuse COM port",
                              "rfc2217",
                              {"--refuse-com-port"},
                              kWillComPort + kBaud9600 + "X\r",
                              bytes({IAC, DONT, 44}) + unknown("X"),
                              {"X"}},
                    FaultCase{"never ack",
                              "rfc2217",
                              {"--never-ack"},
                              kWillComPort + bytes({IAC, WILL, 0}) + kBaud9600 +
                                  comPort({11, 0xB0}) + "X\r",
                              kDoComPort + bytes({IAC, DO, 0}) + unknown("X"),
                              {"\\speed=9600", "X"}},
                    FaultCase{"ack speed",
                              "rfc2217",
                              {"--ack-speed", "1200"},
                              kWillComPort + kBaud115200 + "X\r",
                              kDoComPort + comPort({101, 0, 0, 0x04, 0xB0}) + unknown("X"),
                              {"\\speed=115200", "X"}},
                    FaultCase{"never negotiate",
                              "rfc2217",
                              {"--never-negotiate", "--echo"},
                              kWillComPort + bytes({IAC, DO, 3}) + kBaud9600 + "X\r",
                              "",
                              {}},
                    FaultCase{"garbage truncated",
                              "rfc2217",
                              {"--garbage", "truncated"},
                              kWillComPort + kBaud9600 + "X\r",
                              kDoComPort + bytes({IAC, SB, 44, 6}),
                              {}},
                    FaultCase{"line errors every second reply",
                              "rfc2217",
                              {"--line-errors-every", "2"},
                              "A\rB\rC\rD\r",
                              unknown("A") + kFramingError + unknown("B") + unknown("C") +
                                  kFramingError + unknown("D"),
                              {"A", "B", "C", "D"}},
                    // No Telnet at all: the bytes of a negotiation are only bytes of the line.
                    FaultCase{"none on tcp",
                              "tcp",
                              {},
                              kWillComPort + "X\r",
                              unknown("\\xFF\\xFB,X"),
                              {"\\xFF\\xFB,X"}},
                    FaultCase{"rfc2217 faults leave tcp alone",
                              "tcp",
                              {"--listen", "rfc2217:0", "--never-negotiate"},
                              "X\r",
                              unknown("X"),
                              {"X"}}),
    test::ByName());

class RepeaterListenDrop : public RepeaterListen,
                           public testing::WithParamInterface<std::string> {};

// Each client, whether it sends or not, is closed by the simulator; the next one is served.
TEST_P(RepeaterListenDrop, ClosesEachClientAfterTheTimeGiven) {
    const std::string kind = GetParam();
    RepeaterProcess& sim = start({"--listen", kind + ":0", "--drop-after", "300ms"});
    const std::string name = nameOf(kind);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Line client = Line::connect(port(kind));
        if (round == 1)
            client.send("X\r");
        client.toEnd();
        EXPECT_TRUE(client.ended());
        const auto logged = loggedUntil(sim, name, "\\dropped");
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.front(), "\\connected");
        EXPECT_EQ(logged.back(), "\\dropped");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RepeaterListenDrop, testing::Values("rfc2217", "tcp"),
                         test::ByText());

// A client whose subnegotiation runs on past 256 bytes is hung up on by the simulator itself,
// once it has answered what came before; nothing after it reaches the repeater, and the next
// client is served.
TEST_F(RepeaterListen, ClosesAClientWhoseSubnegotiationNeverEnds) {
    RepeaterProcess& sim = start({"--listen", "rfc2217:0"});
    const std::string name = nameOf("rfc2217");
    {
        Line client = Line::connect(port("rfc2217"));
        client.send("A\r");
        EXPECT_EQ(client.replies(), unknown("A"));
        client.send(kWillComPort + bytes({IAC, SB, 44, std::string(300, 'x'), "B\r"}));
        EXPECT_EQ(client.toEnd(), kDoComPort); // without the client ending its side
        EXPECT_TRUE(client.ended());
    }
    EXPECT_EQ(loggedUntil(sim, name, "\\closed"),
              (std::vector<std::string>{"\\connected", "A", "\\closed"}));
    Line next = Line::connect(port("rfc2217"));
    next.send("C\r");
    EXPECT_EQ(next.replies(), unknown("C"));
}

// After the client's WILL 44 the subnegotiation opened never ends: far more bytes than the
// simulator ever queues come, and none of them is an IAC that could end it.
TEST_F(RepeaterListen, EndlessGarbageNeverClosesItsSubnegotiation) {
    constexpr std::size_t enough = 4 << 20;
    start({"--listen", "rfc2217:0", "--garbage", "endless"});
    Line client = Line::connect(port("rfc2217"), 65536);
    client.send(kWillComPort + "HELP\r");
    const std::string got =
        client.until([&](const std::string& so_far) { return so_far.size() >= enough; });
    ASSERT_GE(got.size(), enough);
    const std::string opening = kDoComPort + bytes({IAC, SB, 44});
    ASSERT_EQ(got.substr(0, opening.size()), opening);
    EXPECT_EQ(got.find('\xFF', opening.size()), std::string::npos);
    EXPECT_FALSE(client.ended());
}

// From the start, WILL and DO of every option 50..250, round after round; the client's WILL 44
// is still answered, between two rounds.
TEST_F(RepeaterListen, StormOffersEveryUnknownOptionAgainAndAgain) {
    start({"--listen", "rfc2217:0", "--garbage", "storm"});
    std::string round;
    for (int option = 50; option <= 250; ++option)
        round += bytes({IAC, WILL, option, IAC, DO, option});
    Line client = Line::connect(port("rfc2217"), 65536);
    std::string got =
        client.until([&](const std::string& so_far) { return so_far.size() >= 3 * round.size(); });
    client.send(kWillComPort);
    got += client.until([&](const std::string& more) {
        const auto at = (got + more).find(kDoComPort);
        return at != std::string::npos && got.size() + more.size() >= at + 2 * round.size();
    });
    const auto at = got.find(kDoComPort);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(at % round.size(), 0u) << "not between two rounds";
    got.erase(at, kDoComPort.size());
    std::string expected;
    while (expected.size() < got.size())
        expected += round;
    expected.resize(got.size());
    EXPECT_EQ(got, expected);
    EXPECT_GE(got.size(), 5 * round.size());
}

// A client that floods the simulator with commands and never reads holds little of the replies
// (they are capped, the rest dropped) and never stalls the loop: another listener answers
// meanwhile, and the client is answered once it reads again.
TEST_F(RepeaterListen, SurvivesAClientThatStopsReading) {
    constexpr int commands = 100;
    constexpr std::size_t replySize = 262144;
    RepeaterProcess& sim = start(
        {"--listen", "tcp:0", "--listen", "rfc2217:0", "--reply-size", std::to_string(replySize)});
    Line flooder = Line::connect(port("tcp"), 65536);
    std::string flood;
    for (int i = 0; i < commands; ++i)
        flood += "HELP\r";
    flooder.send(flood);
    const std::string name = nameOf("tcp");
    int logged = 0;
    while (logged < commands &&
           sim.lineWhere([&](const std::string& l) { return l.ends_with(" " + name + " HELP"); }))
        ++logged;
    EXPECT_EQ(logged, commands) << "it stopped reading the client";

    Line other = Line::connect(port("rfc2217"));
    other.send("INFO\r");
    EXPECT_NE(other.replies().find("Firmware:"), std::string::npos);

    const std::size_t drained = flooder.drain(std::chrono::seconds(1));
    EXPECT_GT(drained, 0u);
    EXPECT_LT(drained, commands * replySize) << "all was kept";
    flooder.send("INFO\r");
    EXPECT_NE(flooder.replies().find("Firmware:"), std::string::npos);
    EXPECT_FALSE(sim.waitExit(std::chrono::milliseconds(0)).has_value());
}

// A wrong listener or fault is a wrong command line: one line on standard error, what is wrong
// and what to type instead, exit code 2, and nothing set up.
TEST_F(RepeaterListen, RefusesWrongListenersAndFaults) {
    struct Wrong {
        std::vector<std::string> args;
        std::string line;
    };
    const std::string listener =
        " is not rfc2217:PORT or tcp:PORT, PORT from 0 to 65535 (0: any free one); type for "
        "example --listen rfc2217:2217";
    const std::vector<Wrong> wrong{
        {{"--listen", "rfc2217:"}, "'rfc2217:'" + listener},
        {{"--listen", "udp:1"}, "'udp:1'" + listener},
        {{"--listen", "tcp:70000"}, "'tcp:70000'" + listener},
        {{"--listen", "tcp:-1"}, "'tcp:-1'" + listener},
        {{"--listen", "2217"}, "'2217'" + listener},
        {{"--listen", "RFC2217:2217"}, "'RFC2217:2217'" + listener},
        {{"--listen"},
         "--listen needs rfc2217:PORT or tcp:PORT; type for example --listen "
         "rfc2217:2217"},
        {{"--listen", "tcp:127.0.0.1:5000"},
         "'tcp:127.0.0.1:5000' names a host, but a listener is on 127.0.0.1 only; type the port "
         "alone, for example --listen tcp:5000"},
        {{"--listen", "rfc2217://localhost:2217"},
         "'rfc2217://localhost:2217' names a host, but a listener is on 127.0.0.1 only; type the "
         "port alone, for example --listen rfc2217:2217"},
        {{"--listen=tcp:[::1]:80"},
         "'tcp:[::1]:80' names a host, but a listener is on 127.0.0.1 only; type the port "
         "alone, for example --listen tcp:80"},
        {{"--listen", "tcp:5000", "--listen", "rfc2217:5000"},
         "the port 5000 is given twice; type each port once, or 0 for any free one"},
        {{"--listen", "tcp:4000-4009", "--listen", "rfc2217:4009-4010"},
         "the port 4009 is given twice; type each port once, or 0 for any free one"},
        {{"--listen", "tcp:0-10"},
         "a range of ports cannot hold 0 (any free one); type for example --listen "
         "tcp:4000-4099"},
        {{"--listen", "rfc2217:4999-4000"},
         "the range 'rfc2217:4999-4000' goes downwards; type --listen rfc2217:4000-4999"},
        {{"--listen", "tcp:4000-5023", "--listen", "tcp:0"},
         "that is more than 1024 listeners; type fewer, such as --listen tcp:4000-5023"},
        {{"--listen", "tcp:4000-"}, "'tcp:4000-'" + listener},
        {{"--listen", "tcp:4000-70000"}, "'tcp:4000-70000'" + listener},
        {{"--never-ack"},
         "--never-ack is for rfc2217 listeners, and there is none; type for example --listen "
         "rfc2217:0 --never-ack"},
        {{"--listen", "tcp:0", "--garbage", "storm"},
         "--garbage is for rfc2217 listeners, and there is none; type for example --listen "
         "rfc2217:0 --garbage endless"},
        {{"--port", "COM1", "--line-errors-every", "2"},
         "--line-errors-every is for rfc2217 listeners, and there is none; type for example "
         "--listen rfc2217:0 --line-errors-every 3"},
        {{"--drop-after", "1s"},
         "--drop-after is for listeners, and there is none; type for example --listen tcp:0 "
         "--drop-after 5s"},
        {{"--listen", "rfc2217:0", "--never-ack", "--refuse-com-port"},
         "--never-ack and --refuse-com-port exclude each other; type only one of them"},
        {{"--listen", "rfc2217:0", "--garbage=endless", "--never-negotiate"},
         "--garbage and --never-negotiate exclude each other; type only one of them"},
        {{"--listen", "rfc2217:0", "--never-negotiate", "--ack-speed", "1200"},
         "--never-negotiate sends nothing, which --ack-speed would; type only one of them"},
        {{"--listen", "rfc2217:0", "--garbage", "lots"},
         "'lots' is not endless, truncated or storm; type for example --garbage endless"},
        {{"--listen", "rfc2217:0", "--garbage", "storm", "--garbage", "endless"},
         "--garbage is given twice; type one kind of garbage"},
        {{"--listen", "rfc2217:0", "--never-ack=yes"},
         "--never-ack takes no value; type --never-ack alone"},
        {{"--listen", "rfc2217:0", "--ack-speed", "4294967296"},
         "'4294967296' is not a speed from 0 to 4294967295; type for example --ack-speed 1200"},
        {{"--listen", "rfc2217:0", "--drop-after", "5"},
         "'5' is not a time with its unit (500ms, 10s, 2m or 1h; at most 30 days); type for "
         "example --drop-after 10s"},
        {{"--listen", "rfc2217:0", "--line-errors-every", "0"},
         "'0' is not a whole number above zero; type for example --line-errors-every 5"},
        {{"--listen", "tcp:0", "--hangup-every", "1m"},
         "--hangup-every hangs up pty ports, and with only --listen there are none; type --port "
         "COM1 as well, or --drop-after for the listeners"}};
    for (const auto& [args, line] : wrong) {
        std::vector<std::string> all{"--dir", dir.path().string()};
        all.insert(all.end(), args.begin(), args.end());
        RepeaterProcess sim(VEMRA_REPEATER_PATH, all);
        const auto status = sim.waitExit();
        ASSERT_TRUE(status.has_value()) << line;
        EXPECT_EQ(*status, 2) << line;
        EXPECT_EQ(sim.errorText(), "vemra-repeater: " + line + "\n");
        EXPECT_EQ(sim.line(std::chrono::milliseconds(0)), std::nullopt) << line;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(RepeaterListen, AcceptsTheseCommandLines) {
    const std::vector<std::vector<std::string>> right{
        {"--listen", "rfc2217:0", "--listen", "rfc2217:0", "--listen", "tcp:0"},
        {"--listen=rfc2217:0", "--never-ack", "--ack-speed", "0"},
        {"--listen", "rfc2217:0", "--listen", "tcp:0", "--garbage=storm", "--line-errors-every",
         "2", "--drop-after", "1h"},
        {"--listen", "rfc2217:0", "--refuse-com-port", "--refuse-com-port", "--echo", "--delay",
         "10", "--jitter", "5", "--seed", "3", "--mute-every", "4", "--reply-size", "100"},
        {"--listen", "tcp:0", "--drop-after", "0ms", "--silent-after", "1h"},
        {"--port", "COM5", "--listen", "rfc2217:0", "--hangup-every", "1h"}};
    for (const auto& args : right) {
        std::vector<std::string> all{"--dir", dir.path().string()};
        all.insert(all.end(), args.begin(), args.end());
        RepeaterProcess sim(VEMRA_REPEATER_PATH, all);
        EXPECT_TRUE(sim.waitReady().has_value()) << args[1] << ": " << sim.errorText();
        ::kill(sim.pid(), SIGTERM);
        EXPECT_EQ(sim.waitExit(), 0) << args[1];
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
} // namespace vemra::test

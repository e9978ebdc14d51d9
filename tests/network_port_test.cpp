// The serial-port component on ports of other machines: a real ser2net in front of a pty (RFC
// 2217 and raw TCP), and loopback servers that misbehave: what opens, what the line becomes,
// which bytes cross, and how each failure reads.

#include "base/errors.h"
#include "port_fixture.h"
#include "port_server_rig.h"
#include "pty_pair.h"
#include "serial/comm_driver.h"
#include "serial/comm_port.h"
#include "serial/comm_port_name.h"
#include "serial/port_wait.h"
#include "table_names.h"
#include "wait.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// The tests open a TApdComPort on a network target and compare what it reports with what the far
// end sees. A target text goes through targetOf into a NetworkPort, whose reader records received
// bytes and whose observer records openings and closings. Loaded() makes the connection and raises
// when it fails, so a test either checks Open() after it or wraps it in failureOf to compare the
// error as one string. After a hang-up no second Loaded() is needed, because an operation such as
// PutBlock opens the port again. The far end is ser2net on a pty, a simulator started with a
// fault, or a scripted or silent listener.
PortTarget targetOf(const std::string& text) {
    return std::get<PortTarget>(parseTarget(text, {}));
}

// The class and the message of the port error `action` raised.
std::string failureOf(const std::function<void()>& action) {
    std::string message;
    // The inner catch takes a copy of the message and lets the exception travel on, so raisedBy
    // still sees it and can give its class. If nothing derived from Exception is raised, the
    // message stays empty.
    const std::string name = test::raisedBy([&] {
        try {
            action();
        } catch (const Exception& failure) {
            message = failure.message();
            // A bare throw keeps the exception's real class. Throwing `failure` by name would copy
            // it as a plain Exception, and "EBadId" could no longer be told from "EDefault".
            throw;
        }
    });
    return name + ": " + message;
}

// What the port tells its observer about its line.
class LineObserver : public PortObserver {
public:
    void portOpened(const TApdComPort&, const std::string&, const std::string& line) override {
        // One entry is added for each opening reported, so the size of the list also counts the
        // openings.
        lines.push_back(line);
    }
    void portClosed(const TApdComPort&, CloseReason reason) override { closings.push_back(reason); }
    // Speeds and bytes are ignored here. Received data is checked through the reader instead.
    void portSpeedSet(const TApdComPort&, std::int32_t) override {}
    void portReceived(const TApdComPort&, std::span<const std::uint8_t>) override {}
    void portTyped(const TApdComPort&, std::uint8_t) override {}

    std::vector<std::string> lines;
    std::vector<CloseReason> closings;
};

// A port component on `target`, with a recording reader and an observer.
struct NetworkPort {
    explicit NetworkPort(const std::string& target)
        : port(makeSystemCommDriver(), alwaysTarget(targetOf(target))) {
        // Both are attached before Loaded() is called, so the very first opening is already
        // recorded.
        port.SetReader(&reader);
        port.SetObserver(&observer);
    }
    // The observer is detached before the members are destroyed, so the port has no observer to
    // report to while it is torn down.
    ~NetworkPort() { port.SetObserver(nullptr); }

    // Order matters: members are destroyed in reverse, so the port, declared last, goes first,
    // while the reader it was given still exists.
    test::RecordingReader reader;
    LineObserver observer;
    TApdComPort port;
};

// The test holds the master side of the pty and plays the serial device, while ser2net serves the
// slave side to the network. The pty is declared first because the server's initializer needs its
// slave path.
class ThroughSer2net : public testing::Test {
protected:
    test::PtyPair device;
    test::Ser2NetRig server{device.slavePath()};
};

TEST_F(ThroughSer2net, TheLineIsConfirmedByTheServerAndSetOnTheDevice) {
    NetworkPort remote(server.rfc2217());
    remote.port.Loaded();
    ASSERT_TRUE(remote.port.Open());
    ASSERT_EQ(remote.observer.lines.size(), 1u);
    // ser2net 4.3 answers every setting but DTR and RTS.
    EXPECT_EQ(remote.observer.lines[0],
              "9600 8N1, confirmed by the server (DTR and RTS not confirmed)");
    // The speed is read through the master side, which shows what ser2net set on the slave, so
    // this checks the device and not only the server's answer.
    EXPECT_EQ(test::kernelOutputSpeed(device.masterFd()), 9600u);
    remote.port.SetBaud(300);
    // There is no wait after SetBaud, so this holds only if SetBaud returns once the new speed has
    // reached the device.
    EXPECT_EQ(test::kernelOutputSpeed(device.masterFd()), 300u);
    // The server reports its modem lines (a pty has none: all off) and counts line errors.
    EXPECT_EQ(remote.port.ModemInputState(), ModemInputs{});
    // A count of zero is still a value: the server can report errors and had none. On the raw port
    // the same call gives no value at all.
    EXPECT_EQ(remote.port.LineCountsSinceOpen(), LineCounts{});
}

TEST_F(ThroughSer2net, TheRawPortKeepsTheServersOwnLine) {
    NetworkPort remote(server.raw());
    // Asking for 300 before the opening gives the port a speed it would set if it could. The
    // device staying at 9600 below shows that the request never reached it.
    remote.port.SetBaud(300);
    remote.port.Loaded();
    ASSERT_TRUE(remote.port.Open());
    EXPECT_EQ(remote.observer.lines.at(0), "the server's own line settings (raw TCP carries none)");
    EXPECT_EQ(test::kernelOutputSpeed(device.masterFd()), 9600u); // as ser2net's configuration says
    // No value, as opposed to all lines off: raw TCP has no means of carrying modem lines or error
    // counts.
    EXPECT_FALSE(remote.port.ModemInputState());
    EXPECT_FALSE(remote.port.LineCountsSinceOpen());
}

// Each on a server of its own: ser2net takes a moment to let go of the device after a client.
class EveryByteThroughSer2net : public ThroughSer2net, public testing::WithParamInterface<bool> {};

TEST_P(EveryByteThroughSer2net, CrossesBothWays) {
    // Byte 255 introduces a telnet command, so over RFC 2217 it has to be doubled when sent and
    // reduced to one when received. Over raw TCP it must cross unchanged.
    const std::string all = test::everyByteValue(4);
    NetworkPort remote(GetParam() ? server.rfc2217() : server.raw());
    remote.port.Loaded();
    ASSERT_TRUE(remote.port.Open());
    // PutBlock takes a 16-bit length, so the block must stay below 65536 bytes or the cast would
    // cut its size.
    remote.port.PutBlock(all.data(), static_cast<std::uint16_t>(all.size()));
    EXPECT_EQ(device.read(all.size(), 5s), all);
    device.write(all);
    // Waiting for at least the full size, then comparing for equality, makes surplus bytes fail
    // the test as well as missing ones.
    ASSERT_TRUE(test::waitFor([&] { return remote.reader.received.size() >= all.size(); }));
    EXPECT_EQ(remote.reader.received, all);
    EXPECT_EQ(device.readFor(100ms), ""); // nothing of the protocol reached the device
}

// Bool() runs the test with false and true: false is the raw port and true is RFC 2217, as the
// names below say.
INSTANTIATE_TEST_SUITE_P(Ports, EveryByteThroughSer2net, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Rfc2217" : "RawTcp");
                         });

TEST_F(ThroughSer2net, ASecondClientIsRefusedAsBusyInTheServersWords) {
    NetworkPort first(server.rfc2217());
    first.port.Loaded();
    ASSERT_TRUE(first.port.Open());
    struct Case {
        std::string target;
        std::string said;
    };
    // Both targets lead to the one device that the first client holds. The raw target is refused
    // too, though its own port has no client, and ser2net words that refusal differently.
    for (const Case& c : {Case{server.rfc2217(), "Port already in use"},
                          Case{server.raw(), "Port's device already in use"}}) {
        SCOPED_TRACE(c.target);
        NetworkPort second(c.target);
        EXPECT_EQ(failureOf([&] { second.port.Loaded(); }),
                  "EHardware: Specified comport is already in use (ie_Hardware): the server " +
                      c.target + " says \"" + c.said + "\" and closed the connection");
        EXPECT_FALSE(second.port.Open());
    }
}

TEST_F(ThroughSer2net, AServerRestartIsAHangUpAndTheNextOperationOpensAgain) {
    NetworkPort remote(server.rfc2217());
    remote.port.Loaded();
    ASSERT_TRUE(remote.port.Open());
    server.stop();
    // The port learns of the lost connection some time after the server stops, so its state is
    // polled rather than checked once.
    ASSERT_TRUE(test::waitFor([&] { return !remote.port.Open(); }));
    EXPECT_EQ(remote.observer.closings, std::vector{CloseReason::HungUp});
    // While it is down an operation that opens fails as a port that is not there.
    EXPECT_EQ(test::raisedBy([&] { remote.port.PutBlock("INFO\r", 5); }), "EBadId");
    ASSERT_TRUE(server.start());
    // This write opens the port by itself and then delivers its bytes; Loaded() is not called
    // again.
    remote.port.PutBlock("INFO\r", 5);
    EXPECT_EQ(device.read(5, 5s), "INFO\r");
    // One line comes from the first opening and one from the reopening. The failed attempt in
    // between added none.
    EXPECT_EQ(remote.observer.lines.size(), 2u);
}

// A server that misbehaves in one way, and the failure the opening raises for it (the server
// named as SERVER).
struct FaultCase {
    const char* name;
    // Command-line options handed to the simulated server to make it misbehave.
    std::vector<std::string> faults;
    // SERVER must occur in each row, since its position is used unchecked. RAW is optional and
    // stands for the target without its scheme.
    std::string failure;
};

class MisbehavingServer : public testing::TestWithParam<FaultCase> {};

TEST_P(MisbehavingServer, FailsTheOpeningAsItsFaultSays) {
    const FaultCase& c = GetParam();
    test::SimulatedServer server(VEMRA_REPEATER_PATH, "rfc2217", c.faults);
    NetworkPort remote(server.target);
    std::string expected = c.failure;
    const auto at = expected.find("SERVER");
    expected.replace(at, 6, "the server " + server.target);
    if (const auto raw = expected.find("RAW"); raw != std::string::npos)
        expected.replace(raw, 3, server.target.substr(std::string("rfc2217://").size()));
    EXPECT_EQ(failureOf([&] { remote.port.Loaded(); }), expected);
    EXPECT_FALSE(remote.port.Open());
    // The failed opening leaves no connection behind.
    EXPECT_TRUE(server.process->waitForOutput("\\closed", 5s)) << server.process->output();
}

// The class follows the kind of fault. A server that clearly answers no, or answers with another
// value, gives ENotSupported; one that stays silent, breaks the protocol or closes midway gives
// EDefault.
const FaultCase kFaultCases[] = {
    {"refuses Com Port Control",
     {"--refuse-com-port"},
     "ENotSupported: Function not supported by driver: SERVER refuses Com Port Control (RFC "
     "2217); for the server's own line settings, name it socket://RAW"},
    {"never negotiates",
     {"--never-negotiate"},
     "EDefault: ie_Default - error in default parameters: SERVER did not negotiate Com Port "
     "Control (RFC 2217) within 5 s"},
    {"never answers a setting",
     {"--never-ack"},
     "EDefault: ie_Default - error in default parameters: SERVER did not confirm the line "
     "settings within 5 s"},
    {"answers another speed",
     {"--ack-speed", "19200"},
     "ENotSupported: Function not supported by driver: SERVER answered otherwise: SET-BAUDRATE "
     "9600 was answered with 19200"},
    {"endless subnegotiation",
     {"--garbage", "endless"},
     "EDefault: ie_Default - error in default parameters: SERVER broke the protocol: a "
     "subnegotiation longer than 256 bytes"},
    {"option storm",
     {"--garbage", "storm"},
     "EDefault: ie_Default - error in default parameters: SERVER broke the protocol: more than "
     "1000 option negotiations"},
    {"truncated subnegotiation",
     {"--garbage", "truncated"},
     "EDefault: ie_Default - error in default parameters: SERVER closed the connection while "
     "negotiating"},
};
INSTANTIATE_TEST_SUITE_P(Rows, MisbehavingServer, testing::ValuesIn(kFaultCases), test::ByName());

TEST(NetworkPort, AConnectionTheServerDropsIsAHangUpAndTheNextOperationOpensAgain) {
    test::SimulatedServer server(VEMRA_REPEATER_PATH, "rfc2217", {"--drop-after", "500ms"});
    NetworkPort remote(server.target);
    remote.port.Loaded();
    ASSERT_TRUE(remote.port.Open());
    ASSERT_TRUE(test::waitFor([&] { return !remote.port.Open(); }));
    EXPECT_EQ(remote.observer.closings, std::vector{CloseReason::HungUp});
    remote.port.PutBlock("INFO\r", 5);
    EXPECT_TRUE(remote.port.Open());
    // A reply proves that the reopened connection carries data both ways, not merely that the port
    // counts as open.
    ASSERT_TRUE(
        test::waitFor([&] { return remote.reader.received.find("OK") != std::string::npos; }));
}

TEST(NetworkPort, TheServersLineErrorsAreCounted) {
    test::SimulatedServer server(VEMRA_REPEATER_PATH, "rfc2217", {"--line-errors-every", "1"});
    NetworkPort remote(server.target);
    remote.port.Loaded();
    remote.port.PutBlock("INFO\r", 5);
    // The count arrives from the server on its own time, and there may be no value yet, so the
    // optional is tested before its field is read.
    ASSERT_TRUE(test::waitFor([&] {
        const auto counts = remote.port.LineCountsSinceOpen();
        return counts && counts->frame == 1;
    }));
    // The total equals the single framing error, so no other kind of error was counted with it.
    EXPECT_EQ(remote.port.LineCountsSinceOpen()->errors(), 1u);
}

TEST(NetworkPort, NothingListeningIsAPortThatDoesNotExist) {
    const std::uint16_t port = test::freeLoopbackPort();
    NetworkPort remote("rfc2217://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(failureOf([&] { remote.port.Loaded(); }),
              "EBadId: Specified comport does not exist (ie_BadId): the server "
              "rfc2217://127.0.0.1:" +
                  std::to_string(port) + " refused the connection (nothing listens there)");
}

TEST(NetworkPort, AServerThatNeverAnswersFailsAtTheConnectTimeoutWhileTheLoopRuns) {
    test::SilentListener listener;
    NetworkPort remote(listener.target("socket://"));
    // The event loop keeps running during the wait (paints, signals), but it is a wait.
    int turns = 0;
    bool sawTheWait = false;
    QTimer beat;
    // Loaded() blocks the test until it fails, so this timer can fire only if the event loop is
    // run inside the wait. The flag is latched, so one beat during the wait is enough.
    QObject::connect(&beat, &QTimer::timeout, [&] {
        ++turns;
        sawTheWait = sawTheWait || portWaitUnderWay();
    });
    beat.start(100);
    EXPECT_EQ(failureOf([&] { remote.port.Loaded(); }),
              "EBadId: Specified comport does not exist (ie_BadId): no answer from the server " +
                  listener.target("socket://") + " within 5 s");
    EXPECT_GT(turns, 0);
    EXPECT_TRUE(sawTheWait);
    // The mark must be cleared on the failure path too, not only after a successful opening.
    EXPECT_FALSE(portWaitUnderWay());
}

TEST(NetworkPort, OneDeadlineCoversTheWholeOpeningLineSettingsAndAll) {
    // The option is taken late, and the line settings never confirmed: no second wait of its
    // own after the first.
    auto script = test::comPortServer(60s);
    // The first step comes 4 s into the 5 s allowed, leaving about 1 s for the line settings.
    script[0].after = 4s;
    test::ScriptedServer server(script);
    NetworkPort remote(server.target("rfc2217://"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { remote.port.Loaded(); }),
              "EDefault: ie_Default - error in default parameters: the server " +
                  server.target("rfc2217://") + " did not confirm the line settings within 5 s");
    // A fresh 5 s for the settings would end at about 9 s, while a shared deadline ends at about 5
    // s. The limit of 7 s lies between the two.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 7s) << "one deadline, not two";
}

TEST(NetworkPort, DataTheServerSentWhileTheOpeningWentOnIsKeptUpToALimitAndTheRestSaid) {
    // 200 * 1024 is 204800 bytes; with 65536 kept, 139264 are dropped, which is the number in the
    // message below.
    test::ScriptedServer server({{0ms, std::string(200 * 1024, 'x')}});
    NetworkPort remote(server.target("socket://"));
    remote.port.Loaded();
    ASSERT_EQ(remote.observer.lines.size(), 1u);
    EXPECT_EQ(remote.observer.lines[0],
              "the server's own line settings (raw TCP carries none); of the data the server sent "
              "while the opening went on, the first 65536 bytes were kept and 139264 dropped");
    ASSERT_TRUE(test::waitFor([&] { return remote.reader.received.size() >= 65536; }));
    EXPECT_EQ(remote.reader.received, std::string(65536, 'x'));
}

TEST(NetworkPort, AProtocolFaultAfterTheOpeningIsAHangUpThatSaysHowTheServerBrokeIt) {
    auto script = test::comPortServer(200ms);
    // The storm has to come after the opening is complete. Earlier, it would make Loaded() raise,
    // as the "option storm" row does.
    script.push_back({700ms, test::optionStorm()});
    test::ScriptedServer server(script);
    NetworkPort remote(server.target("rfc2217://"));
    remote.port.Loaded();
    ASSERT_TRUE(remote.port.Open());
    EXPECT_EQ(remote.observer.lines, std::vector<std::string>{"9600 8N1, confirmed by the server "
                                                              "(DTR and RTS not confirmed)"});
    ASSERT_TRUE(test::waitFor([&] { return !remote.port.Open(); }));
    EXPECT_EQ(remote.observer.closings, std::vector{CloseReason::HungUp});
    // The observer is told only HungUp, the same reason as for a server that went away. The
    // protocol fault can be read from HangUpCause().
    EXPECT_EQ(remote.port.HangUpCause(), "the server " + server.target("rfc2217://") +
                                             " broke the protocol: more than 1000 option "
                                             "negotiations");
}

// The connected socket itself carries what notices a dead link and what keeps replies quick.
TEST(NetworkPort, TheConnectionHasKeepaliveAUserTimeoutAndNoDelay) {
    // An empty script sends nothing, and the raw opening still succeeds because it has no
    // negotiation to wait for.
    test::ScriptedServer server({});
    NetworkPort remote(server.target("socket://"));
    remote.port.Loaded();
    ASSERT_TRUE(remote.port.Open());
    const int fd = test::socketConnectedTo(server.port);
    ASSERT_GE(fd, 0) << "the port's socket among the process's descriptors";
    const auto option = [&](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        // A failed query gives -1, which matches none of the values expected below.
        return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // This one is in milliseconds, the keepalive times in seconds. An idle dead link is noticed
    // after 10 + 4 * 5 = 30 s, the same span that unacknowledged data is given here.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 4);
    // With this set, short commands go out at once instead of being held back until earlier data
    // is acknowledged.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
}

TEST(NetworkPort, AnAbandonedWaitEndsAtOnceAndTheOpeningFails) {
    test::SilentListener listener;
    NetworkPort remote(listener.target("rfc2217://"));
    // The timer must be set before Loaded(), which does not return until the opening ends; it
    // fires from the event loop running inside that wait.
    QTimer::singleShot(200, [] { abandonPortWait(); });
    // The text tells this ending from a timeout: giving up has its own words and does not mention
    // the 5 s.
    EXPECT_EQ(failureOf([&] { remote.port.Loaded(); }),
              "EDefault: ie_Default - error in default parameters: the server " +
                  listener.target("rfc2217://") + ": the opening was given up as the program ends");
    EXPECT_FALSE(remote.port.Open());
}

} // namespace
} // namespace vemra

// The serial-port component on real pseudo-terminals linked as COMn in a temporary directory:
// what the device sees, when the port opens and closes, the number and speed settings, the
// block write, received bytes, and a device that goes away and comes back.

#include "base/errors.h"
#include "error_box_watcher.h"
#include "port_fixture.h"
#include "port_rig.h"
#include "process_figures.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "table_names.h"
#include "temp_dir.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <numeric>
#include <sys/file.h>
#include <unistd.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;
using test::everyByteValue;
using test::PtyPair;
using test::raisedBy;
using test::RecordingReader;
using test::TerminalProbe;
using Events = std::vector<std::string>;

// Whether nobody holds the terminal's lock (the port releases it when it closes).
bool lockIsFree(const TerminalProbe& probe) {
    if (flock(probe.fd(), LOCK_EX | LOCK_NB) != 0)
        return false;
    flock(probe.fd(), LOCK_UN);
    return true;
}

// A port on a folder of COMn links, reporting to a recording reader; each test plugs its lines.
class PortTest : public testing::Test, protected test::PortRig {};

// --- What the device sees --------------------------------------------------------------------

// Puts the terminal in the state a serial port has before anyone configured it: line
// editing, echo, signals, CR/LF translation, XON/XOFF, at another speed; then every setting the
// port relies on has to be made by the port.
void makeCooked(const TerminalProbe& probe) {
    termios cooked = probe.line();
    cooked.c_iflag |=
        ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT | IXON | IXOFF | IXANY;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    cooked.c_cflag = (cooked.c_cflag & ~(CLOCAL | CREAD)) | CSTOPB | CRTSCTS | PARENB;
    cfsetospeed(&cooked, B300);
    cfsetispeed(&cooked, B300);
    probe.setLine(cooked);
}

TEST_F(PortTest, OpeningSetsTheLineTheDeviceSees) {
    PtyPair& pty = plug(1);
    TerminalProbe probe(pty.slavePath());
    makeCooked(probe);

    port.Loaded();
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(listener.events, Events{"opened"});

    const termios line = probe.line();
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_EQ(cfgetispeed(&line), B9600);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_cc[VMIN], 1);
    EXPECT_EQ(line.c_cc[VTIME], 0);

    // A speed without a termios constant changes the speed and nothing else.
    port.SetBaud(12345);
    EXPECT_EQ(probe.speed(), 12345u);
    const termios arbitrary = probe.line();
    EXPECT_EQ(arbitrary.c_iflag, line.c_iflag);
    EXPECT_EQ(arbitrary.c_oflag, line.c_oflag);
    EXPECT_EQ(arbitrary.c_lflag, line.c_lflag);
    EXPECT_EQ(arbitrary.c_cflag & ~(CBAUD | CIBAUD), line.c_cflag & ~(CBAUD | CIBAUD));
}

TEST_F(PortTest, EveryByteValuePassesUnchangedBothWays) {
    PtyPair& pty = plug(1);
    makeCooked(TerminalProbe(pty.slavePath()));
    port.Loaded();
    // From the device, XON, XOFF, ^C, CR and NUL included; none may be eaten or echoed.
    const std::string fromDevice = everyByteValue(4);
    pty.write(fromDevice);
    ASSERT_TRUE(test::waitFor([&] { return listener.received.size() >= fromDevice.size(); }));
    EXPECT_EQ(listener.received, fromDevice);
    EXPECT_EQ(pty.readFor(200ms), "");
    // To the device: output goes on after the XOFF it received, and LF gains no CR.
    const std::string toDevice = everyByteValue();
    put(toDevice);
    EXPECT_EQ(pty.read(toDevice.size(), 5s), toDevice);
    EXPECT_EQ(pty.readFor(200ms), "");
}

// --- ComNumber and Baud ----------------------------------------------------------------------

enum class Setting { ComNumber, Baud };

struct SetRow {
    const char* name;
    bool startOpen; // opened on COM1 at 9600 first; the test then marks the line 1200 bps
    Setting setting;
    std::int32_t value;
    const char* raised = "";
    Events events = {};          // what the listener is told during the set
    int holding;                 // the port is open on COM<holding> afterwards, 0 when closed
    int nextBlockTo;             // a following block write reaches COM<n> ...
    std::uint32_t speedThen;     // ... whose line then runs at this speed (1200: left untouched)
    const char* nextRaised = ""; // ... or, for 0, raises this
};

class SetTable : public PortTest, public testing::WithParamInterface<SetRow> {};

TEST_P(SetTable, FollowsTheRule) {
    const SetRow& row = GetParam();
    PtyPair& first = plug(1);
    PtyPair& second = plug(2);
    unplug(3);
    TerminalProbe probe1(first.slavePath());
    TerminalProbe probe2(second.slavePath());
    const TerminalProbe* probes[] = {nullptr, &probe1, &probe2};
    const PtyPair* ptys[] = {nullptr, &first, &second};
    if (row.startOpen) {
        port.Loaded();
        ASSERT_TRUE(port.Open());
        // A mark on the line: whatever leaves it alone neither reopened nor set the speed.
        probe1.setSpeed(B1200);
        listener.events.clear();
    }

    if (row.setting == Setting::ComNumber)
        EXPECT_EQ(raisedBy([&] { port.SetComNumber(static_cast<std::uint16_t>(row.value)); }),
                  row.raised);
    else
        EXPECT_EQ(raisedBy([&] { port.SetBaud(row.value); }), row.raised);

    EXPECT_EQ(listener.events, row.events);
    EXPECT_EQ(port.Open(), row.holding != 0);
    EXPECT_EQ(lockIsFree(probe1), row.holding != 1);
    EXPECT_EQ(lockIsFree(probe2), row.holding != 2);
    if (row.setting == Setting::ComNumber) {
        EXPECT_EQ(port.ComNumber(), row.value);
        EXPECT_EQ(port.Baud(), 9600);
    } else {
        EXPECT_EQ(port.Baud(), row.value);
        EXPECT_EQ(port.ComNumber(), 1);
    }

    EXPECT_EQ(raisedBy([&] { put("ping"); }), row.nextBlockTo ? "" : row.nextRaised);
    if (row.nextBlockTo) {
        EXPECT_EQ(ptys[row.nextBlockTo]->read(4, 5s), "ping");
        EXPECT_EQ(ptys[3 - row.nextBlockTo]->readFor(100ms), "");
        EXPECT_EQ(probes[row.nextBlockTo]->speed(), row.speedThen);
    }
}

const SetRow kSetRows[] = {
    {.name = "ComNumberSameWhileOpen",
     .startOpen = true,
     .setting = Setting::ComNumber,
     .value = 1,
     .holding = 1,
     .nextBlockTo = 1,
     .speedThen = 1200},
    {.name = "ComNumberNewWhileOpen",
     .startOpen = true,
     .setting = Setting::ComNumber,
     .value = 2,
     .events = {"closed", "opened"},
     .holding = 2,
     .nextBlockTo = 2,
     .speedThen = 9600},
    {.name = "ComNumberNewWhileClosed",
     .startOpen = false,
     .setting = Setting::ComNumber,
     .value = 2,
     .holding = 0,
     .nextBlockTo = 2,
     .speedThen = 9600},
    {.name = "ComNumberMissingWhileOpen",
     .startOpen = true,
     .setting = Setting::ComNumber,
     .value = 3,
     .raised = "EBadId",
     .events = {"closed"},
     .holding = 0,
     .nextBlockTo = 0,
     .speedThen = 0,
     .nextRaised = "EBadId"},
    {.name = "BaudSameWhileOpen",
     .startOpen = true,
     .setting = Setting::Baud,
     .value = 9600,
     .holding = 1,
     .nextBlockTo = 1,
     .speedThen = 1200},
    {.name = "BaudNewWhileOpen",
     .startOpen = true,
     .setting = Setting::Baud,
     .value = 300,
     .holding = 1,
     .nextBlockTo = 1,
     .speedThen = 300},
    {.name = "BaudArbitraryWhileOpen",
     .startOpen = true,
     .setting = Setting::Baud,
     .value = 12345,
     .holding = 1,
     .nextBlockTo = 1,
     .speedThen = 12345},
    {.name = "BaudNewWhileClosed",
     .startOpen = false,
     .setting = Setting::Baud,
     .value = 300,
     .holding = 0,
     .nextBlockTo = 1,
     .speedThen = 300},
    {.name = "BaudZeroWhileOpen",
     .startOpen = true,
     .setting = Setting::Baud,
     .value = 0,
     .raised = "ENotSupported",
     .holding = 1,
     .nextBlockTo = 1,
     .speedThen = 1200},
    {.name = "BaudNegativeWhileOpen",
     .startOpen = true,
     .setting = Setting::Baud,
     .value = -9600,
     .raised = "ENotSupported",
     .holding = 1,
     .nextBlockTo = 1,
     .speedThen = 1200},
    {.name = "BaudRefusedWhileClosedFailsTheNextOpening",
     .startOpen = false,
     .setting = Setting::Baud,
     .value = -1,
     .holding = 0,
     .nextBlockTo = 0,
     .speedThen = 0,
     .nextRaised = "ENotSupported"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SetTable, testing::ValuesIn(kSetRows), test::ByName());

TEST_F(PortTest, ASpeedRefusedAtOpeningClosesAgain) {
    PtyPair& pty = plug(1);
    TerminalProbe probe(pty.slavePath());
    port.SetBaud(0);
    EXPECT_EQ(raisedBy([&] { port.Loaded(); }), "ENotSupported");
    EXPECT_FALSE(port.Open());
    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(lockIsFree(probe));
    port.SetBaud(2400);
    EXPECT_EQ(raisedBy([&] { port.FlushOutBuffer(); }), "");
    EXPECT_EQ(probe.speed(), 2400u);
}

// --- Opening: at load, on demand, exclusively -------------------------------------------------

TEST_F(PortTest, LoadedOpensOnlyWithAListenerAndAutoOpen) {
    PtyPair& pty = plug(1);
    port.SetReader(nullptr);
    port.Loaded();
    EXPECT_FALSE(port.Open());
    port.SetReader(&listener);
    port.SetAutoOpen(false);
    port.Loaded();
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(raisedBy([&] { put("x"); }), "EPutBlockFail"); // closed, and not to be opened
    EXPECT_EQ(pty.readFor(100ms), "");
    port.SetAutoOpen(true);
    port.Loaded();
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(listener.events, Events{"opened"});
}

TEST_F(PortTest, AFailedOpeningIsRetriedByEveryOperationThatNeedsThePort) {
    unplug(1);
    EXPECT_EQ(raisedBy([&] { port.Loaded(); }), "EBadId");
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(raisedBy([&] { port.FlushOutBuffer(); }), "EBadId");
    EXPECT_EQ(raisedBy([&] { put("INFO\r"); }), "EBadId");
    EXPECT_TRUE(listener.events.empty());

    PtyPair& pty = plug(1); // the device appears
    EXPECT_EQ(raisedBy([&] { port.FlushOutBuffer(); }), "");
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(listener.events, Events{"opened"});
    put("INFO\r");
    EXPECT_EQ(pty.read(5, 5s), "INFO\r");
}

TEST_F(PortTest, ASecondOpenerIsRefusedAsInUse) {
    PtyPair& pty = plug(1);
    std::filesystem::create_symlink(pty.slavePath(), dir.com(2)); // another name, the same device
    unplug(3);
    port.Loaded();

    RecordingReader otherListener;
    TApdComPort other(dir.path());
    other.SetReader(&otherListener);
    EXPECT_EQ(raisedBy([&] { other.Loaded(); }), "EHardware");
    other.SetComNumber(2);
    EXPECT_EQ(raisedBy([&] { other.FlushOutBuffer(); }), "EHardware");
    EXPECT_FALSE(other.Open());
    EXPECT_TRUE(otherListener.events.empty());

    put("still mine");
    EXPECT_EQ(pty.read(10, 5s), "still mine");

    EXPECT_EQ(raisedBy([&] { port.SetComNumber(3); }), "EBadId"); // the first one lets go
    EXPECT_EQ(raisedBy([&] { other.FlushOutBuffer(); }), "");
    EXPECT_TRUE(other.Open());
    other.SetReader(nullptr);
}

TEST_F(PortTest, APortLockedByAnotherProgramIsInUse) {
    PtyPair& pty = plug(1);
    TerminalProbe otherProgram(pty.slavePath());
    ASSERT_EQ(flock(otherProgram.fd(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(raisedBy([&] { port.Loaded(); }), "EHardware");
    flock(otherProgram.fd(), LOCK_UN);
    EXPECT_EQ(raisedBy([&] { put("x"); }), "");
}

TEST_F(PortTest, DestructionClosesAndTellsTheReader) {
    PtyPair& pty = plug(1);
    TerminalProbe probe(pty.slavePath());
    auto owned = std::make_unique<TApdComPort>(dir.path());
    owned->SetReader(&listener);
    owned->Loaded();
    EXPECT_FALSE(lockIsFree(probe));
    owned.reset();
    EXPECT_EQ(listener.events, (Events{"opened", "closed"}));
    EXPECT_TRUE(lockIsFree(probe));
}

// --- Flush and block write -------------------------------------------------------------------

TEST_F(PortTest, ABlockGoesOutExactlyAndWholeOrNotAtAll) {
    PtyPair& pty = plug(1);
    port.Loaded();
    port.FlushOutBuffer();
    put("ERRORS\r");
    EXPECT_EQ(pty.read(7, 5s), "ERRORS\r");
    port.FlushOutBuffer();
    put("HELP\r");
    EXPECT_EQ(pty.readFor(200ms), "HELP\r");

    // The room check: more than the transmit queue holds is refused and nothing is written.
    const std::string tooBig(TApdComPort::OutSize + 1, 'x');
    EXPECT_EQ(raisedBy([&] { put(tooBig); }), "EOutputBufferTooSmall");
    EXPECT_EQ(pty.readFor(200ms), "");
    EXPECT_TRUE(port.Open()); // a failed write does not close the port
    const std::string full(TApdComPort::OutSize, 'y');
    EXPECT_EQ(raisedBy([&] { put(full); }), "");
    EXPECT_EQ(pty.read(full.size(), 5s), full);
}

TEST_F(PortTest, AShortWriteFailsTheBlockAndItsWrittenPartGoesOut) {
    PtyPair& pty = plug(1); // nobody reads the device side, so the terminal's buffer fills up
    port.Loaded();
    std::string accepted;
    std::string failedBlock;
    for (int i = 0; i < 1000 && failedBlock.empty(); ++i) {
        std::string block(1000, '\0');
        for (std::size_t k = 0; k < block.size(); ++k)
            block[k] = static_cast<char>((i * 1000 + k) % 253);
        const std::string raised = raisedBy([&] { put(block); });
        if (raised.empty())
            accepted += block;
        else {
            EXPECT_EQ(raised, "EPutBlockFail");
            failedBlock = block;
        }
    }
    ASSERT_FALSE(failedBlock.empty()) << "the terminal never filled";
    EXPECT_TRUE(port.Open());

    const std::string arrived = pty.readFor(1s);
    ASSERT_GE(arrived.size(), accepted.size());
    EXPECT_EQ(arrived.substr(0, accepted.size()), accepted);
    const std::string part = arrived.substr(accepted.size());
    EXPECT_LT(part.size(), failedBlock.size());
    EXPECT_EQ(part, failedBlock.substr(0, part.size()));
    EXPECT_FALSE(part.empty()) << "the failed write took nothing: not a short write";
}

TEST_F(PortTest, TypedCharactersGoStraightOutAndNeverOpenThePort) {
    PtyPair& pty = plug(1);
    EXPECT_FALSE(port.PutTypedChar('a'));
    EXPECT_FALSE(port.Open());
    EXPECT_TRUE(listener.events.empty());
    port.Loaded();
    EXPECT_TRUE(port.PutTypedChar('\r'));
    EXPECT_TRUE(port.PutTypedChar(0));
    EXPECT_EQ(pty.read(2, 5s), std::string("\r\0", 2));
    pty.closeMaster();
    EXPECT_FALSE(port.PutTypedChar('b')); // the device is gone: dropped, no failure
}

// --- Received bytes --------------------------------------------------------------------------

TEST_F(PortTest, ReceivedBytesReachTheListenerInOrder) {
    PtyPair& pty = plug(1);
    port.Loaded();
    const std::string sent = everyByteValue(64); // 16 KiB: more than the terminal buffers
    pty.write(sent);
    ASSERT_TRUE(test::waitFor([&] { return listener.received.size() >= sent.size(); }));
    EXPECT_EQ(listener.received, sent);
    EXPECT_FALSE(listener.countMismatch);
    EXPECT_EQ(std::accumulate(listener.announced.begin(), listener.announced.end(), 0u),
              sent.size());
}

TEST_F(PortTest, EverythingWaitingIsOneBatchBeyondFourKilobytes) {
    PtyPair& pty = plug(1);
    port.Loaded();
    const std::string sent(10000, 'z'); // written while the event loop does not run
    pty.write(sent);
    ASSERT_TRUE(test::waitFor([&] { return listener.received.size() >= sent.size(); }));
    EXPECT_EQ(listener.announced, std::vector<std::size_t>{sent.size()});
}

TEST_F(PortTest, BytesNobodyTakesAreDropped) {
    PtyPair& pty = plug(1);
    TerminalProbe probe(pty.slavePath());
    port.Loaded();

    listener.takeAtMost = 1; // takes one byte of each batch
    pty.write("abc");
    ASSERT_TRUE(test::waitFor([&] { return !listener.announced.empty(); }));
    EXPECT_EQ(port.InBuffUsed(), 0u);
    EXPECT_EQ(listener.received, "a");

    port.SetReader(nullptr); // no listener: received bytes are read and thrown away
    pty.write("old");
    ASSERT_TRUE(test::waitFor([&] { return !probe.inputWaiting(); }));

    listener.received.clear();
    listener.takeAtMost = static_cast<std::size_t>(-1);
    port.SetReader(&listener);
    pty.write("new");
    ASSERT_TRUE(test::waitFor([&] { return listener.received.size() >= 3; }));
    EXPECT_EQ(listener.received, "new");
}

// --- Unplugging ------------------------------------------------------------------------------

TEST_F(PortTest, AnUnpluggedDeviceClosesThePortQuietlyAndAReplugResumes) {
    test::ErrorBoxWatcher boxes;
    PtyPair& before = plug(1);
    port.Loaded();
    before.write("hello ");
    ASSERT_TRUE(test::waitFor([&] { return listener.received == "hello "; }));

    before.closeMaster();
    ASSERT_TRUE(test::waitFor([&] { return !port.Open(); }));
    EXPECT_EQ(listener.events, (Events{"opened", "closed"}));
    // The terminal has gone with its device, so the link dangles: missing until replugged.
    EXPECT_EQ(raisedBy([&] { put("lost"); }), "EBadId");

    PtyPair& after = plug(1);
    put("again");
    EXPECT_EQ(after.read(5, 5s), "again");
    EXPECT_EQ(listener.events, (Events{"opened", "closed", "opened"}));
    after.write("world");
    ASSERT_TRUE(test::waitFor([&] { return listener.received.size() >= 11; }));
    EXPECT_EQ(listener.received, "hello world");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(PortTest, AnUnplugNotSeenYetIsNoticedByTheNextSend) {
    PtyPair& before = plug(1);
    port.Loaded();
    before.closeMaster(); // no event loop runs between here and the send
    PtyPair& after = plug(1);
    port.FlushOutBuffer();
    put("SETS\r");
    EXPECT_EQ(after.read(5, 5s), "SETS\r");
    EXPECT_EQ(listener.events, (Events{"opened", "closed", "opened"}));
}

TEST_F(PortTest, NoBusyLoopAfterAHangUp) {
    PtyPair& pty = plug(1);
    port.Loaded();
    const auto cpu = [] { return test::cpuTimeOf(::getpid()); };
    const auto start = cpu();
    pty.closeMaster();
    QTest::qWait(1000); // the event loop runs, with the hang-up there to be seen
    EXPECT_LT(cpu() - start, 200ms) << "CPU time spent in one idle second";
    EXPECT_FALSE(port.Open());
}

} // namespace
} // namespace vemra

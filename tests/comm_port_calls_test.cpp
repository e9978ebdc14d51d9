// The serial-port component on a recording driver: the order of its driver calls at opening
// and closing, the block write's outcomes and the failure of each opening step. A pty cannot
// show these (it has no modem lines, and its flush discards nothing visible); the behaviour a
// device sees is tested on real ptys in comm_port_test.cpp.

#include "base/errors.h"
#include "port_fixture.h"
#include "recording_comm_driver.h"
#include "serial/comm_port.h"
#include "table_names.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

namespace vemra {
namespace {

using test::Call;
using test::DriverScript;
using test::raisedBy;
using Calls = std::vector<std::string>;

// The whole opening of a port left at its defaults, COM1 and 9600. Driver calls and the notices to
// observer and reader share one list, so their order relative to each other is checked too: the
// observer hears of the opening before the reader does.
const Calls kOpeningCom1 = {"open COM1",
                            "setLine 9600",
                            "startWatching",
                            "raise DTR",
                            "raise RTS",
                            "lineText",
                            "observer: opened fake COM1: 9600 8N1",
                            "reader: opened"};

// Takes the list by value, so the shared constants it is given stay unchanged and each row gets
// its own extended copy.
Calls then(Calls calls, const std::string& last) {
    calls.push_back(last);
    return calls;
}

class PortCallsTest : public test::RecordedPortTest {
protected:
    // With the observer attached, its notices are recorded in the same list as the driver's calls.
    PortCallsTest() { port->SetObserver(&noting); }
    // Gives the class name of the error raised, or "" when the write succeeded. The length is cut
    // to 16 bits, so a test string must stay below 65536 bytes.
    std::string put(const std::string& bytes) {
        return raisedBy(
            [&] { port->PutBlock(bytes.data(), static_cast<std::uint16_t>(bytes.size())); });
    }
};

// --- Opening -----------------------------------------------------------------------------------

TEST_F(PortCallsTest, OpeningSetsTheLineThenWatchesThenRaisesDtrThenRts) {
    port->Loaded();
    EXPECT_TRUE(port->Open());
    EXPECT_EQ(script.calls, kOpeningCom1);
}

TEST_F(PortCallsTest, OpeningOnDemandComesFirstAndUsesTheCurrentNumberAndSpeed) {
    port->SetComNumber(7);
    port->SetBaud(300);
    EXPECT_TRUE(script.calls.empty()); // closed: only stored
    EXPECT_EQ(put("x"), "");
    // script.actions() leaves out calls that merely ask, such as lineText and transmitQueued,
    // which script.calls does contain. The write comes last: the opening is complete, with the
    // reader told, before the first byte goes out.
    EXPECT_EQ(script.actions(),
              (Calls{"open COM7", "setLine 300", "startWatching", "raise DTR", "raise RTS",
                     "observer: opened fake COM7: 300 8N1", "reader: opened", "write \"x\""}));
}

struct OpeningFailureRow {
    const char* id;
    // The driver call that the script makes fail, with the errno value of the next field.
    Call refused;
    int error;
    const char* raised; // "" when the refusal is no failure
    Calls calls;        // everything the port did
};

class OpeningFailureTable : public PortCallsTest,
                            public testing::WithParamInterface<OpeningFailureRow> {};

// A failing step must end the opening there and undo what was done. The expected lists hold no
// observer or reader notices for failed openings, so nobody is told of a closing without an
// opening.
TEST_P(OpeningFailureTable, LeavesThePortClosedWithTheStepsError) {
    const OpeningFailureRow& row = GetParam();
    script.refusals[row.refused] = row.error;
    EXPECT_EQ(raisedBy([&] { port->Loaded(); }), row.raised);
    EXPECT_EQ(script.calls, row.calls);
    EXPECT_EQ(port->Open(), *row.raised == '\0');
    // Rows whose refusal is tolerated end with the port open, so there is no fresh opening to
    // check.
    if (*row.raised == '\0')
        return;

    // Nothing of the failed opening stays behind: the next operation opens afresh.
    script.refusals.clear();
    script.calls.clear();
    // The flush finds the port closed and opens it first, which makes it a simple way to prove
    // that a retry runs through the entire sequence.
    EXPECT_EQ(raisedBy([&] { port->FlushOutBuffer(); }), "");
    EXPECT_EQ(script.calls, then(kOpeningCom1, "flushTransmit"));
}

// The calls up to and including the refused one. The rows add "close", since by then the device is
// open and has to be given back.
const Calls kUntilLine = {"open COM1", "setLine 9600"};
const Calls kUntilDtr = {"open COM1", "setLine 9600", "startWatching", "raise DTR"};
const Calls kUntilRts = {"open COM1", "setLine 9600", "startWatching", "raise DTR", "raise RTS"};

// The error class depends on the step as well as on the errno value. EIO becomes EDefault at the
// opening but EBadArgument at DTR, and EINVAL fails the line setting but is tolerated for RTS.
// Where the opening itself is refused no "close" follows, as there is nothing to close.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpeningFailureTable,
    testing::Values(
        OpeningFailureRow{"open ENOENT", Call::Open, ENOENT, "EBadId", {"open COM1"}},
        OpeningFailureRow{"open EBUSY", Call::Open, EBUSY, "EHardware", {"open COM1"}},
        OpeningFailureRow{"open EACCES", Call::Open, EACCES, "EAccessDenied", {"open COM1"}},
        OpeningFailureRow{"open ENOMEM", Call::Open, ENOMEM, "EMemory", {"open COM1"}},
        OpeningFailureRow{"open EIO", Call::Open, EIO, "EDefault", {"open COM1"}},
        OpeningFailureRow{"line EINVAL", Call::SetLine, EINVAL, "ENotSupported",
                          then(kUntilLine, "close")},
        OpeningFailureRow{"DTR EIO", Call::RaiseDtr, EIO, "EBadArgument", then(kUntilDtr, "close")},
        OpeningFailureRow{"RTS EPERM", Call::RaiseRts, EPERM, "EBadArgument",
                          then(kUntilRts, "close")},
        // A device without modem lines opens all the same.
        OpeningFailureRow{"DTR ENOTTY", Call::RaiseDtr, ENOTTY, "", kOpeningCom1},
        OpeningFailureRow{"RTS EINVAL", Call::RaiseRts, EINVAL, "", kOpeningCom1}),
    test::ByName(&OpeningFailureRow::id));

// --- Closing -----------------------------------------------------------------------------------

struct ClosingRow {
    const char* id;
    // Runs after the port has been opened, so what it scripts affects the closing and not the
    // opening before it.
    std::function<void(DriverScript&)> prepare;
    // Takes the owning pointer by reference so that the Destruction row can reset it; the other
    // rows just call through it.
    std::function<void(std::unique_ptr<TApdComPort>&)> close;
    const char* raised;
    Calls calls;
};

class ClosingTable : public PortCallsTest, public testing::WithParamInterface<ClosingRow> {};

TEST_P(ClosingTable, TellsTheReaderEmptiesTheTransmitQueueThenCloses) {
    const ClosingRow& row = GetParam();
    // Opens the port and drops the calls recorded so far, so the row's list starts with the
    // closing.
    openAndForget();
    row.prepare(script);
    EXPECT_EQ(raisedBy([&] { row.close(port); }), row.raised);
    EXPECT_EQ(script.calls, row.calls);
    // Empty after the Destruction row, where no port is left to ask.
    if (port) {
        EXPECT_FALSE(port->Open());
    }
}

// The reader is told first, while the driver is still open, and the transmit queue is emptied
// before the device is closed.
const Calls kClosing = {"reader: closed", "flushTransmit", "close"};

// The observer's notice comes after "close" and carries the cause. Release and destruction both
// report Released, while a changed number and a hang-up have causes of their own.
INSTANTIATE_TEST_SUITE_P(
    Causes, ClosingTable,
    testing::Values(
        ClosingRow{"Release", [](DriverScript&) {},
                   [](std::unique_ptr<TApdComPort>& port) { port->Release(); }, "",
                   then(kClosing, "observer: closed Released")},
        ClosingRow{"Destruction", [](DriverScript&) {},
                   [](std::unique_ptr<TApdComPort>& port) { port.reset(); }, "",
                   then(kClosing, "observer: closed Released")},
        // The new opening fails on purpose here, so the row ends with the closing's calls.
        ClosingRow{"NumberChangedOntoAMissingPort",
                   [](DriverScript& script) { script.refusals[Call::Open] = ENOENT; },
                   [](std::unique_ptr<TApdComPort>& port) { port->SetComNumber(2); }, "EBadId",
                   Calls{"reader: closed", "flushTransmit", "close",
                         "observer: closed NumberChanged", "open COM2"}},
        // The device has gone: the flush is refused, and the port closes all the same.
        ClosingRow{"HungUpWithTheFlushRefused",
                   [](DriverScript& script) {
                       // The port learns of the hang-up when its next operation asks the driver.
                       // Here that is SetBaud, which then closes the port and neither sets the
                       // line nor raises an error.
                       script.hungUp = true;
                       script.refusals[Call::FlushTransmit] = EIO;
                   },
                   [](std::unique_ptr<TApdComPort>& port) { port->SetBaud(300); }, "",
                   Calls{"hungUp", "reader: closed", "flushTransmit", "close",
                         "observer: closed HungUp"}}),
    test::ByName(&ClosingRow::id));

// COM2 is not touched until COM1 has been closed and its observer told, so the driver never has
// two ports at once. The speed of 9600 carries over to the new port.
TEST_F(PortCallsTest, ANewNumberClosesTheOldPortCompletelyBeforeOpeningTheNew) {
    openAndForget();
    port->SetComNumber(2);
    EXPECT_EQ(script.actions(),
              (Calls{"reader: closed", "flushTransmit", "close", "observer: closed NumberChanged",
                     "open COM2", "setLine 9600", "startWatching", "raise DTR", "raise RTS",
                     "observer: opened fake COM2: 9600 8N1", "reader: opened"}));
}

// --- Flush and block write --------------------------------------------------------------------

TEST_F(PortCallsTest, AFlushEmptiesTheQueueAndARefusalLeavesThePortOpen) {
    openAndForget();
    port->FlushOutBuffer();
    // An open port first asks whether the device has hung up. The flush in the opening failure
    // tests shows no such question, because the port was closed when it was called.
    EXPECT_EQ(script.calls, (Calls{"hungUp", "flushTransmit"}));
    script.refusals[Call::FlushTransmit] = EIO;
    // Here the refused flush is the caller's own request and is reported, whereas the same refusal
    // during a closing is swallowed.
    EXPECT_EQ(raisedBy([&] { port->FlushOutBuffer(); }), "ENotSupported");
    EXPECT_TRUE(port->Open());
}

struct BlockRow {
    const char* name;
    // Lets the driver accept fewer bytes than it is offered: 2 means that "IN" goes out and "FO\r"
    // does not. Zero is a value of its own, a write that succeeds without taking anything.
    std::optional<std::size_t> takes = std::nullopt; // of the 5 bytes "INFO\r"; nothing: all
    bool refused = false;
    std::size_t waiting = 0; // bytes already in the transmit queue
    const char* raised;
    const char* sent; // what went out
    bool written;     // whether the write was made at all
};

class BlockTable : public PortCallsTest, public testing::WithParamInterface<BlockRow> {};

// Outcomes are judged by the error, by the bytes that went out and by the calls. After a short
// write no second write may follow, since the expected list has room for one at most.
TEST_P(BlockTable, GoesOutWholeOrFailsWithItsError) {
    const BlockRow& row = GetParam();
    openAndForget();
    script.writeTakes = row.takes;
    if (row.refused)
        script.refusals[Call::Write] = EIO;
    script.transmitQueued = row.waiting;
    EXPECT_EQ(put("INFO\r"), row.raised);
    EXPECT_EQ(script.sent, row.sent);
    Calls expected = {"hungUp", "transmitQueued"}; // the room check before the one write
    // The recorder shows the carriage return as a backslash and an r, so the backslash is escaped
    // here.
    if (row.written)
        expected.push_back("write \"INFO\\r\"");
    EXPECT_EQ(script.calls, expected);
    EXPECT_TRUE(port->Open()); // no failed write closes the port
}

// The rows are set relative to the queue's size, so they still meet its limit exactly if the size
// changes.
constexpr std::size_t kOut = TApdComPort::OutSize;

// The block has 5 bytes. With kOut - 5 waiting it just fits, with kOut - 4 it is one byte too long
// and must not be written even in part. With kOut + 100 waiting, an unsigned subtraction for the
// room would wrap to a huge number, and the row demands that this counts as no room.
const BlockRow kBlockRows[] = {
    {.name = "all written", .raised = "", .sent = "INFO\r", .written = true},
    {.name = "exactly the room left",
     .waiting = kOut - 5,
     .raised = "",
     .sent = "INFO\r",
     .written = true},
    {.name = "part written, that part goes out",
     .takes = 2,
     .raised = "EPutBlockFail",
     .sent = "IN",
     .written = true},
    {.name = "none written", .takes = 0, .raised = "EPutBlockFail", .sent = "", .written = true},
    {.name = "refused", .refused = true, .raised = "EPutBlockFail", .sent = "", .written = true},
    {.name = "no room",
     .waiting = kOut - 4,
     .raised = "EOutputBufferTooSmall",
     .sent = "",
     .written = false},
    {.name = "queue over its size",
     .waiting = kOut + 100,
     .raised = "EOutputBufferTooSmall",
     .sent = "",
     .written = false},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, BlockTable, testing::ValuesIn(kBlockRows), test::ByName());

// With automatic opening off, a block is reported as failed, because its bytes would be lost,
// while a flush has nothing to empty and passes silently. Neither reaches the driver.
TEST_F(PortCallsTest, AClosedPortWithoutAutoOpenWritesNothing) {
    port->SetAutoOpen(false);
    EXPECT_EQ(put("INFO\r"), "EPutBlockFail");
    EXPECT_EQ(raisedBy([&] { port->FlushOutBuffer(); }), "");
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(PortCallsTest, ATypedByteIsOneWriteAfterTheRoomCheck) {
    EXPECT_FALSE(port->PutTypedChar('a')); // closed: dropped, and never opens
    EXPECT_TRUE(script.calls.empty());
    openAndForget();
    EXPECT_TRUE(port->PutTypedChar('a'));
    // A full queue makes the second byte fail with a false result and no exception. The list below
    // ends with the question about the queue, so no write was tried, and unlike a block write a
    // typed byte does not ask about a hang-up.
    script.transmitQueued = kOut;
    EXPECT_FALSE(port->PutTypedChar('b'));
    EXPECT_EQ(script.calls,
              (Calls{"transmitQueued", "write \"a\"", "observer: typed \"a\"", "transmitQueued"}));
}

} // namespace
} // namespace vemra

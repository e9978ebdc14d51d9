// SendCommand on a recording driver: the transmit queue is emptied, then the framed command
// goes to the driver in exactly one block write; a failure at either step passes out unchanged
// and nothing after it happens.

#include "base/errors.h"
#include "exercise/command_cycle.h"
#include "port_fixture.h"
#include "recording_comm_driver.h"
#include "serial/comm_port.h"
#include "table_names.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace vemra {
namespace {

using test::Call;
using test::raisedBy;
using Calls = std::vector<std::string>;

// Drives SendCommand through a port whose driver is scripted: a test sets refusals, a short write
// or a filled queue, sends a text, then compares the recorded calls and the bytes that reached the
// line. The helper send() turns the outcome into a string, the raised error's name or an empty one
// for success. Tests that start from an open port call openAndForget() first, so the opening does
// not appear among the recorded calls.
class SendCommandTest : public test::RecordedPortTest {
protected:
    std::string send(std::string_view text) {
        return raisedBy([&] { SendCommand(*port, text); });
    }
};

struct CommandRow {
    std::string_view text;
    std::string bytes; // on the line
    // The same bytes as the recorder prints them, with the carriage return escaped: INFO is sent
    // as 49 4E 46 4F 0D and recorded as INFO\r.
    const char* written;
};

class CommandTable : public SendCommandTest, public testing::WithParamInterface<CommandRow> {};

TEST_P(CommandTable, FlushesThenWritesTheFramedCommandInOneBlock) {
    const CommandRow& row = GetParam();
    openAndForget();
    EXPECT_EQ(send(row.text), "");
    // Each operation first checks for a hang-up; the write also checks the room.
    EXPECT_EQ(script.calls, (Calls{"hungUp", "flushTransmit", "hungUp", "transmitQueued",
                                   std::string("write \"") + row.written + "\""}));
    // The hex spelling checks the framing independently of the recorder's escaping: the text plus
    // a single 0D.
    EXPECT_EQ(script.sent, row.bytes);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTable,
                         testing::Values(CommandRow{"INFO", "\x49\x4E\x46\x4F\x0D", "INFO\\r"},
                                         CommandRow{"ERRORS", "\x45\x52\x52\x4F\x52\x53\x0D",
                                                    "ERRORS\\r"},
                                         CommandRow{"SETS", "\x53\x45\x54\x53\x0D", "SETS\\r"},
                                         CommandRow{"HELP", "\x48\x45\x4C\x50\x0D", "HELP\\r"}),
                         test::ByName(&CommandRow::text));

TEST_F(SendCommandTest, AClosedPortIsOpenedByTheFlushBeforeAnythingIsWritten) {
    EXPECT_EQ(send("SETS"), "");
    // actions() leaves out the hungUp and transmitQueued checks that calls lists, so only steps
    // that change something are compared.
    EXPECT_EQ(script.actions(),
              (Calls{"open COM1", "setLine 9600", "startWatching", "raise DTR", "raise RTS",
                     "reader: opened", "flushTransmit", "write \"SETS\\r\""}));
}

// The refusal stays set, so two sends give two open attempts, and neither gets as far as the
// flush.
TEST_F(SendCommandTest, AFailedOpeningSendsNothingAndTheNextSendTriesAgain) {
    script.refusals[Call::Open] = ENOENT;
    EXPECT_EQ(send("INFO"), "EBadId");
    EXPECT_EQ(send("INFO"), "EBadId");
    EXPECT_EQ(script.actions(), (Calls{"open COM1", "open COM1"}));
    EXPECT_EQ(script.sent, "");
}

TEST_F(SendCommandTest, ARefusedFlushWritesNothingAndKeepsThePortOpen) {
    openAndForget();
    script.refusals[Call::FlushTransmit] = EIO;
    EXPECT_EQ(send("HELP"), "ENotSupported");
    EXPECT_EQ(script.actions(), Calls{"flushTransmit"});
    EXPECT_TRUE(port->Open());
}

// ERRORS and its carriage return make 7 bytes and the driver takes 3, so ERR is already on the
// line when the error is raised; a retry would show as a second write.
TEST_F(SendCommandTest, AShortWriteFailsAndIsNotRetried) {
    openAndForget();
    script.writeTakes = 3;
    EXPECT_EQ(send("ERRORS"), "EPutBlockFail");
    EXPECT_EQ(script.actions(), (Calls{"flushTransmit", "write \"ERRORS\\r\""}));
    EXPECT_EQ(script.sent, "ERR");
    EXPECT_TRUE(port->Open());
}

TEST_F(SendCommandTest, OlderBytesWaitingInTheQueueAreDiscardedSoTheCommandFits) {
    openAndForget();
    // A full queue leaves no room for the 5 bytes of INFO and its return unless the flush empties
    // it first.
    script.transmitQueued = TApdComPort::OutSize; // say, keys typed while the line was held up
    EXPECT_EQ(send("INFO"), "");
    EXPECT_EQ(script.sent, "INFO\r");
}

TEST_F(SendCommandTest, ATextLongerThanAShortStringIsCutTo255Characters) {
    openAndForget();
    const std::string text(300, 'A');
    EXPECT_EQ(send(text), "");
    // The cut applies to the text before framing: 300 characters become 255, and the return still
    // follows as byte 256.
    EXPECT_EQ(script.sent, std::string(255, 'A') + "\r");
    EXPECT_EQ(script.actions(),
              (Calls{"flushTransmit", "write \"" + std::string(255, 'A') + "\\r\""}));
}

} // namespace
} // namespace vemra

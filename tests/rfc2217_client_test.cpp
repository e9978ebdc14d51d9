// The Telnet decoder and the Com Port Control client, fed the bytes a server sends: the data that
// comes out, what the client says back, and what it makes of the answers.

#include "table_names.h"
#include "telnet/rfc2217_client.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace vemra::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Taking int lets one list mix characters, option codes and computed sums without narrowing
// errors. Each value should lie in 0 to 255, since the cast keeps only the low eight bits.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// IAC SB 44 <answer> <value...> IAC SE, the value's 0xFF doubled.
Bytes answer(ComPortCommand command, Bytes value) {
    // The server answers with the client's command code plus an offset, so the sum, not the
    // command itself, goes on the wire.
    Bytes out = bytes({kIac, kSb, kComPortOption, static_cast<int>(command) + kServerAnswer});
    // Only the value passes through appendData(). The framing IACs are added around it unescaped,
    // because a doubled one would read as data and the subnegotiation would never open or close.
    Rfc2217Client::appendData(value, out);
    return out + bytes({kIac, kSe});
}

// Four bytes, most significant first: 9600 is 0x2580 and gives 0, 0, 0x25, 0x80.
Bytes baud(std::uint32_t value) {
    return bytes({static_cast<int>(value >> 24), static_cast<int>(value >> 16 & 0xFF),
                  static_cast<int>(value >> 8 & 0xFF), static_cast<int>(value & 0xFF)});
}

// What the server says, fed in pieces of `piece` bytes; the data that came out.
Bytes feed(Rfc2217Client& client, Bytes stream, std::size_t piece = 1 << 20) {
    Bytes data;
    // The default piece is larger than any stream here, so it means a single call. A piece of 0
    // would never advance.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        Bytes part(stream.begin() + static_cast<std::ptrdiff_t>(at),
                   stream.begin() +
                       static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece)));
        // received() decodes in place: it leaves the data at the front of the buffer and returns
        // its length. What lies behind the first n bytes is leftover and must not be read.
        const std::size_t n = client.received(part);
        data.insert(data.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return data;
}

// Empties the client's output as it returns it, so each call shows only what was said since the
// last one. Tests call it once at the start to drop the opening offers.
Bytes taken(Rfc2217Client& client) {
    Bytes said = client.outgoing();
    client.outgoing().clear();
    return said;
}

// ser2net 4.3's greeting on connecting, as measured.
const Bytes kSer2netGreeting =
    bytes({kIac, kWill, 3,   kIac, kDo,  3,     kIac, kWill, 1,   kIac,          kDont,
           1,    kIac,  kDo, 0,    kIac, kWill, 0,    kIac,  kDo, kComPortOption});

struct StreamCase {
    const char* name;
    Bytes stream;
    Bytes data;
};

TEST(TelnetStream, DataComesOutWhateverThePiecesAndCommandsAroundIt) {
    // The doubled IAC must come out as a single 0xFF, while commands and subnegotiations leave no
    // trace in the data. In the last case the IAC inside the subnegotiation is followed by WILL,
    // neither SE nor a second IAC: that ends the subnegotiation, and the x after the command is
    // data again.
    const StreamCase cases[] = {
        {"plain", bytes({'O', 'K', '\r'}), bytes({'O', 'K', '\r'})},
        {"doubled IAC", bytes({1, kIac, kIac, 2}), bytes({1, 0xFF, 2})},
        {"commands between", bytes({'a', kIac, 241, 'b', kIac, kDo, 1, 'c'}),
         bytes({'a', 'b', 'c'})},
        {"a subnegotiation between",
         bytes({'a'}) + answer(ComPortCommand::NotifyModemState, bytes({0x30})) + bytes({'b'}),
         bytes({'a', 'b'})},
        {"0xFF in a value", bytes({'a'}) + answer(ComPortCommand::SetBaudRate, baud(0xFF00FF)),
         bytes({'a'})},
        {"a command cuts a subnegotiation off",
         bytes({kIac, kSb, kComPortOption, 107, kIac, kWill, 3, 'x'}), bytes({'x'})},
    };
    for (const StreamCase& c : cases) {
        // Pieces of one byte part every IAC from the byte after it, so this passes only if the
        // decoder keeps its state from one call to the next.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Rfc2217Client client;
            EXPECT_EQ(feed(client, c.stream, piece), c.data);
            EXPECT_EQ(client.fault(), "");
        }
    }
}

TEST(TelnetStream, EveryByteValueCrossesBothWays) {
    Bytes all;
    for (int v = 0; v < 256; ++v)
        all.push_back(static_cast<std::uint8_t>(v));
    Bytes wire;
    Rfc2217Client::appendData(all, wire);
    EXPECT_EQ(wire.size(), 257u); // the one 0xFF doubled
    Rfc2217Client client;
    EXPECT_EQ(feed(client, wire, 7), all);
}

TEST(ComPortNegotiation, OffersItsOptionsAgreesToTheServersAndRefusesTheRestOnce) {
    Rfc2217Client client;
    // The Com Port option is offered with WILL alone, while BINARY (0) and SUPPRESS-GO-AHEAD (3)
    // are asked for in both directions.
    EXPECT_EQ(taken(client), bytes({kIac, kWill, kComPortOption, kIac, kWill, 0, kIac, kDo, 0, kIac,
                                    kWill, 3, kIac, kDo, 3}));
    EXPECT_EQ(client.comPortOption(), Rfc2217Client::Offer::Pending);
    // The greeting's last command, DO for the Com Port option, is what turns Pending into
    // Accepted.
    feed(client, kSer2netGreeting);
    EXPECT_EQ(client.comPortOption(), Rfc2217Client::Offer::Accepted);
    // The server's ECHO is refused; BINARY and SUPPRESS-GO-AHEAD were offered already.
    EXPECT_EQ(taken(client), bytes({kIac, kDont, 1}));
    // A refusal is remembered per option: the repeated WILL 1 gets no second DONT, and the two DO
    // 24 get one WONT between them. Answering every repeat could keep two peers replying to each
    // other without end.
    feed(client, bytes({kIac, kWill, 1, kIac, kDo, 24, kIac, kDo, 24}));
    EXPECT_EQ(taken(client), bytes({kIac, kWont, 24})); // ECHO answered before, 24 once
}

TEST(ComPortNegotiation, AServerThatRefusesTheOptionSaysSo) {
    Rfc2217Client client;
    feed(client, bytes({kIac, kDont, kComPortOption}));
    EXPECT_EQ(client.comPortOption(), Rfc2217Client::Offer::Refused);
}

// The answers ser2net gives to requestLine(9600): every setting echoed, nothing for DTR, RTS
// and the masks, then the speed query's answer.
Bytes ser2netLineAnswers(std::uint32_t speed = 9600, int dataSize = 8,
                         std::optional<std::uint32_t> queried = std::nullopt) {
    // The speed comes twice, first as the echo of the setting and last as the answer to the query.
    // Passing `queried` makes the two differ, as from a server that echoes a speed it does not
    // use.
    return answer(ComPortCommand::SetBaudRate, baud(speed)) +
           answer(ComPortCommand::SetDataSize, bytes({dataSize})) +
           answer(ComPortCommand::SetParity, bytes({1})) +
           answer(ComPortCommand::SetStopSize, bytes({1})) +
           answer(ComPortCommand::SetControl, bytes({1})) +
           answer(ComPortCommand::NotifyLineState, bytes({0})) +
           answer(ComPortCommand::SetBaudRate, baud(queried.value_or(speed)));
}

TEST(ComPortLine, TheRequestIsAnsweredInOrderAndTheModemLinesNeedNoAnswer) {
    Rfc2217Client client;
    taken(client);
    client.requestLine(9600);
    const Bytes sent = taken(client);
    const Bytes firstRequest =
        bytes({kIac, kSb, kComPortOption, 1, 0, 0, 0x25, 0x80, kIac, kSe}); // SET-BAUDRATE 9600
    // Guards the iterator arithmetic below, which steps ten bytes in from either end: four of
    // header, four of speed, two of trailer.
    ASSERT_GE(sent.size(), firstRequest.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), firstRequest);
    // The speed query closes the request: SET-BAUDRATE 0.
    const Bytes query = bytes({kIac, kSb, kComPortOption, 1, 0, 0, 0, 0, kIac, kSe});
    EXPECT_EQ(Bytes(sent.end() - 10, sent.end()), query);

    const Bytes answers = ser2netLineAnswers();
    // Holds back the last ten bytes, the query's answer. It has the same command code as the echo
    // of the first setting, so this shows that the echo alone does not complete the request.
    feed(client, Bytes(answers.begin(), answers.end() - 10));
    EXPECT_FALSE(client.answered()); // the query's answer has not come
    feed(client, Bytes(answers.end() - 10, answers.end()));
    EXPECT_TRUE(client.answered());
    EXPECT_EQ(client.refusal(), "");
    EXPECT_FALSE(client.modemLinesConfirmed());
    EXPECT_EQ(client.speed(), 9600u);
}

TEST(ComPortLine, AServerThatConfirmsTheModemLinesIsBelieved) {
    Rfc2217Client client;
    client.requestLine(300);
    // Three SET-CONTROL answers arrive here, told apart by value: 1 for flow control, then 8 for
    // DTR and 11 for RTS. The last two are what modemLinesConfirmed() reports.
    feed(client, answer(ComPortCommand::SetBaudRate, baud(300)) +
                     answer(ComPortCommand::SetDataSize, bytes({8})) +
                     answer(ComPortCommand::SetParity, bytes({1})) +
                     answer(ComPortCommand::SetStopSize, bytes({1})) +
                     answer(ComPortCommand::SetControl, bytes({1})) +
                     answer(ComPortCommand::SetControl, bytes({8})) +
                     answer(ComPortCommand::SetControl, bytes({11})) +
                     answer(ComPortCommand::SetBaudRate, baud(300)));
    EXPECT_TRUE(client.answered());
    EXPECT_TRUE(client.modemLinesConfirmed());
}

TEST(ComPortLine, AnAnswerOtherThanTheRequestIsARefusal) {
    struct Case {
        const char* name;
        Bytes answers;
        const char* refusal;
    };
    // In the first case both the echo and the query's answer say 19200, yet the refusal names
    // SET-BAUDRATE: the first mismatch is kept.
    const Case cases[] = {
        {"speed", ser2netLineAnswers(19200), "SET-BAUDRATE 9600 was answered with 19200"},
        {"data size", ser2netLineAnswers(9600, 7), "SET-DATASIZE 8 was answered with 7"},
        {"speed query", ser2netLineAnswers(9600, 8, 19200),
         "the speed query was answered with 19200, not 9600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rfc2217Client client;
        client.requestLine(9600);
        feed(client, c.answers);
        // answered() says only that the answers have come, not that they agree, so a caller must
        // look at refusal() as well.
        EXPECT_TRUE(client.answered());
        EXPECT_EQ(client.refusal(), c.refusal);
    }
}

TEST(ComPortLine, ALaterSpeedWaitsForItsOwnAnswer) {
    Rfc2217Client client;
    client.requestLine(9600);
    feed(client, ser2netLineAnswers());
    taken(client);
    client.requestSpeed(300);
    // 300 is 0x012C, hence 1, 0x2C. A later speed sends this one command with no query behind it,
    // so a single answer completes it.
    EXPECT_EQ(taken(client), bytes({kIac, kSb, kComPortOption, 1, 0, 0, 1, 0x2C, kIac, kSe}));
    EXPECT_FALSE(client.answered());
    feed(client, answer(ComPortCommand::SetBaudRate, baud(300)));
    EXPECT_TRUE(client.answered());
    EXPECT_EQ(client.speed(), 300u);
}

// RFC 2217's PURGE-DATA: 1 purges the server's receive buffer, 2 its transmit buffer (what
// is still to go out on the far line), 3 both.
TEST(ComPortLine, APurgeOfTheTransmitQueueAsksForTheServersTransmitBuffer) {
    Rfc2217Client client;
    taken(client);
    client.purgeTransmit();
    EXPECT_EQ(taken(client), bytes({kIac, kSb, kComPortOption, 12, 2, kIac, kSe}));
}

TEST(ComPortNotifications, LineErrorsAreCountedAndModemChangesToo) {
    Rfc2217Client client;
    // Empty until the server first reports its modem state, which keeps "not known" apart from
    // "all lines off".
    EXPECT_FALSE(client.modemInputs());
    feed(client, answer(ComPortCommand::NotifyModemState, bytes({kModemCts | kModemDsr})) +
                     answer(ComPortCommand::NotifyLineState, bytes({kLineFraming | kLineParity})) +
                     answer(ComPortCommand::NotifyLineState, bytes({kLineFraming})) +
                     answer(ComPortCommand::NotifyLineState, bytes({kLineOverrun | kLineBreak})) +
                     // DCD came (told by its delta bit too), CTS went.
                     answer(ComPortCommand::NotifyModemState,
                            bytes({kModemDsr | kModemDcd | kModemDcdDelta | kModemCtsDelta})));
    // Framing appears in two of the three line states, hence 2. The first modem state is only a
    // baseline, so DSR being on in it counts as no change. DCD counts once, although both its
    // level and its delta bit tell of it.
    const LineCounts& counts = client.lineCounts();
    EXPECT_EQ(counts.frame, 2u);
    EXPECT_EQ(counts.parity, 1u);
    EXPECT_EQ(counts.overrun, 1u);
    EXPECT_EQ(counts.breaks, 1u);
    EXPECT_EQ(counts.cts, 1u);
    EXPECT_EQ(counts.dcd, 1u);
    EXPECT_EQ(counts.dsr, 0u);
    EXPECT_EQ(client.modemInputs(),
              (ModemInputs{.cts = false, .dsr = true, .dcd = true, .ri = false}));
}

TEST(ComPortFaults, EndlessSubnegotiationsAndStormsEndTheConversation) {
    struct Case {
        const char* name;
        Bytes stream;
        const char* fault;
    };
    Bytes endless = bytes({kIac, kSb, kComPortOption});
    // No IAC SE ever follows, so only the length limit can end it.
    endless.resize(endless.size() + 5000, 'x');
    Bytes storm;
    // 20 rounds of 200 options make 4000 negotiations, well past the limit of 1000. The range 50
    // to 249 stays clear of the options the client offers.
    for (int round = 0; round < 20; ++round) {
        for (int option = 50; option < 250; ++option)
            storm = storm + bytes({kIac, kWill, option});
    }
    const Case cases[] = {
        {"endless", endless, "a subnegotiation longer than 256 bytes"},
        {"storm", storm, "more than 1000 option negotiations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rfc2217Client client;
        taken(client);
        // The closing a and b arrive after the fault, many pieces later in the endless case.
        // Nothing may come out, so a fault has to silence all later calls too, not just the one
        // that met it.
        EXPECT_EQ(feed(client, c.stream + bytes({'a', 'b'}), 100), Bytes{});
        EXPECT_EQ(client.fault(), c.fault);
        // Each unknown option was refused once, however often the server asked.
        EXPECT_LE(client.outgoing().size(), 3u * 256);
    }
}

} // namespace
} // namespace vemra::telnet

// The simulator's Telnet framing and its RFC 2217 server side, as pure units: byte sequences in,
// data, events and answers out, compared whole.

#include "table_names.h"
#include "tools/repeater/com_port_server.h"
#include "tools/repeater/telnet.h"
#include "wire_bytes.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace vemra::repeater {
namespace {

using namespace telnet; // the simulator's framing
using vemra::telnet::kComPortOption;
using vemra::telnet::kDo;
using vemra::telnet::kDont;
using vemra::telnet::kIac;
using vemra::telnet::kSb;
using vemra::telnet::kSe;
using vemra::telnet::kWill;
using vemra::telnet::kWont;

// The longest subnegotiation the client's decoder takes, its option byte included.
constexpr std::size_t kLongest = vemra::telnet::Decoder::kMaxSubnegotiation;

using test::bytes;
using test::Piece;

// The values run upwards from 0x00 to 0xFF, so the byte that Telnet must double comes last.
// Escaped, the result is 257 bytes long, and it also holds a NUL, CR and LF.
std::string allBytes() {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    return all;
}

// An event with its place counted from the start of all the reads, not of its own.
struct Placed {
    // The kind decides which other fields carry something: the four verbs leave bytes empty, a
    // Subnegotiation fills it, and a Fault is expected with option 0 and no bytes.
    Kind kind;
    int option;
    // For a subnegotiation this is the value after the option byte, with doubled IACs already
    // folded into one: 1, 0, 0, IAC, IAC arrives here as 1, 0, 0, 0xFF.
    std::string bytes;
    // It counts data bytes only, not command bytes, so two commands with no data between them
    // share a place: in "a", WILL, "b", WONT, DO, "cd", DONT the places are 1, 2, 2 and 4.
    std::size_t at;
    // The defaulted comparison covers the four fields, which lets whole vectors of events be
    // compared at once, in order.
    bool operator==(const Placed&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Placed. The kind is printed as its number, and the bytes go through PrintToString so that
// unprintable ones show up escaped.
void PrintTo(const Placed& p, std::ostream* os) {
    *os << "{kind " << static_cast<int>(p.kind) << ", option " << p.option << ", "
        << testing::PrintToString(p.bytes) << ", at " << p.at << "}";
}

struct DecodeCase {
    std::string name;
    std::vector<std::string> reads; // the bytes as they come, read by read
    // What is expected from the reads joined together. How the data is spread over the individual
    // reads is not checked.
    std::string data;
    // Left out of a case, it means that no event may be reported, which is how the dropped
    // commands are checked.
    std::vector<Placed> events = {};
    bool stopsReading = false; // after a Fault: what follows is not read
};

class RepeaterTelnetDecoder : public testing::TestWithParam<DecodeCase> {};

// One decoder takes the reads in turn, so a command cut by a read boundary has to be resumed from
// the state the decoder keeps between calls.
TEST_P(RepeaterTelnetDecoder, SplitsDataFromCommands) {
    const DecodeCase& c = GetParam();
    Decoder decoder;
    std::string data;
    std::vector<Placed> events;
    for (const std::string& read : c.reads) {
        const Decoded got = decoder.feed(read);
        // An event's own place counts from the start of its read, so the data gathered before that
        // read is added. With "a" and "b" read singly and a fault in a later read, that is 2 + 0 =
        // 2.
        for (const Event& e : got.events)
            events.push_back({e.kind, e.option, e.bytes, data.size() + e.at});
        // This has to follow the loop over the events: appended earlier, the read's own data would
        // be counted twice in their places.
        data += got.data;
    }
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(events, c.events);
    // Whatever was cut off is over: the next byte is data again, unless reading has stopped.
    const Decoded next = decoder.feed("z");
    // A decoder still inside a command would swallow this byte as a verb, an option or part of a
    // value. After a fault it has to be swallowed, since the stream can no longer be split
    // reliably.
    EXPECT_EQ(next.data, c.stopsReading ? "" : "z");
    // After a fault this also shows that the fault is not reported a second time.
    EXPECT_TRUE(next.events.empty());
}

// Each byte a read of its own.
std::vector<std::string> oneByOne(const std::string& all) {
    // Reads of one byte put a boundary between IAC and its verb, between verb and option, inside a
    // value and between the closing IAC and SE.
    std::vector<std::string> reads;
    // The count-and-character constructor used here keeps a NUL as a string of length one, where a
    // C string would come out empty.
    for (const char b : all)
        reads.emplace_back(1, b);
    return reads;
}

// The speed is four bytes, highest first: 00 01 C2 00 is 65536 + 194 * 256 = 115200. None of them
// is 0xFF, so nothing needs doubling.
const std::string kSetBaud115200 = bytes({kIac, kSb, 44, 1, 0, 1, 0xC2, 0, kIac, kSe});
// A subnegotiation one byte longer than the decoder takes, then what would close it, and data.
const std::string kOverlong =
    bytes({kIac, kSb, 44, std::string(kLongest, 'x'), kIac, kSe, "after"});

// The limit counts the option byte, so kLongest - 1 value bytes still fit while kOverlong, with
// kLongest of them, is one too many. Five IACs before SE are read in pairs from the left: two
// pairs give two 0xFF bytes, and the fifth closes the subnegotiation together with SE. The other
// commands, 241, 249, 17 and an SE with nothing open, take no option byte, so the letter after
// each is data. A case with more than one read, or built by oneByOne, gives the same result as if
// its bytes had come together.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RepeaterTelnetDecoder,
    testing::Values(
        DecodeCase{"plain data", {"HELP\r"}, "HELP\r"},
        DecodeCase{"doubled IAC", {bytes({"a", kIac, kIac, "b"})}, bytes({"a", 0xFF, "b"})},
        DecodeCase{
            "doubled IAC split", {bytes({"a", kIac}), bytes({kIac, "b"})}, bytes({"a", 0xFF, "b"})},
        DecodeCase{"every byte, escaped", {escaped(allBytes())}, allBytes()},
        DecodeCase{"every byte, escaped, one by one", oneByOne(escaped(allBytes())), allBytes()},
        DecodeCase{"each verb among data",
                   {bytes({"a", kIac, kWill, 44, "b", kIac, kWont, 1, kIac, kDo, 0, "cd", kIac,
                           kDont, 3})},
                   "abcd",
                   {{Kind::Will, 44, "", 1},
                    {Kind::Wont, 1, "", 2},
                    {Kind::Do, 0, "", 2},
                    {Kind::Dont, 3, "", 4}}},
        DecodeCase{"verb split",
                   {bytes({kIac}), bytes({kWill}), bytes({44})},
                   "",
                   {{Kind::Will, 44, "", 0}}},
        DecodeCase{"subnegotiation",
                   {"x" + kSetBaud115200 + "y"},
                   "xy",
                   {{Kind::Subnegotiation, 44, bytes({1, 0, 1, 0xC2, 0}), 1}}},
        DecodeCase{"subnegotiation one by one",
                   oneByOne(kSetBaud115200 + "HELP\r"),
                   "HELP\r",
                   {{Kind::Subnegotiation, 44, bytes({1, 0, 1, 0xC2, 0}), 0}}},
        DecodeCase{"subnegotiation with doubled IAC",
                   {bytes({kIac, kSb, 44, 1, 0, 0, kIac, kIac, kIac, kIac, kIac, kSe})},
                   "",
                   {{Kind::Subnegotiation, 44, bytes({1, 0, 0, 0xFF, 0xFF}), 0}}},
        DecodeCase{"empty subnegotiation",
                   {bytes({kIac, kSb, 44, kIac, kSe})},
                   "",
                   {{Kind::Subnegotiation, 44, "", 0}}},
        DecodeCase{"subnegotiation without an option is dropped",
                   {bytes({"a", kIac, kSb, kIac, kSe, "b"})},
                   "ab"},
        DecodeCase{"the longest subnegotiation is taken whole",
                   {bytes({kIac, kSb, 44, std::string(kLongest - 1, 'x'), kIac, kSe, "y"})},
                   "y",
                   {{Kind::Subnegotiation, 44, std::string(kLongest - 1, 'x'), 0}}},
        DecodeCase{"a longer one is a fault, and nothing after it is read",
                   {"ab" + kOverlong, "more"},
                   "ab",
                   {{Kind::Fault, 0, "", 2}},
                   true},
        DecodeCase{"a longer one one by one is a fault once",
                   oneByOne("ab" + kOverlong),
                   "ab",
                   {{Kind::Fault, 0, "", 2}},
                   true},
        DecodeCase{"unclosed subnegotiation is dropped at the next command",
                   {bytes({kIac, kSb, 44, 1, 2, kIac, kWill, 3, "x"})},
                   "x",
                   {{Kind::Will, 3, "", 0}}},
        DecodeCase{"other commands are dropped",
                   {bytes({"a", kIac, 241, "b", kIac, 249, "c", kIac, kSe, "d", kIac, 17, "e"})},
                   "abcde"}),
    test::ByName());

TEST(RepeaterTelnetEncoding, DoublesIacInDataAndInSubnegotiations) {
    // A run is doubled byte by byte: two 0xFF in a row become four, not three.
    EXPECT_EQ(escaped(bytes({"a", 0xFF, "b", 0xFF, 0xFF})),
              bytes({"a", 0xFF, 0xFF, "b", 0xFF, 0xFF, 0xFF, 0xFF}));
    // CR and LF pass unchanged; in particular no NUL is put after a CR.
    EXPECT_EQ(escaped("HELP\r\n"), "HELP\r\n");
    EXPECT_EQ(negotiation(kDo, 44), bytes({kIac, kDo, 44}));
    // The caller passes the plain value and the doubling happens inside. The two 0xFF of the value
    // become four IACs, and the fifth belongs to the closing IAC SE.
    EXPECT_EQ(subnegotiation(44, bytes({101, 0, 0, 0xFF, 0xFF})),
              bytes({kIac, kSb, 44, 101, 0, 0, kIac, kIac, kIac, kIac, kIac, kSe}));
    Decoder decoder;
    // Encoder and decoder are checked against each other here, so a change to the doubling on one
    // side alone fails.
    const Decoded back = decoder.feed(escaped(allBytes()));
    EXPECT_EQ(back.data, allBytes());
}

// One exchange: what the client sends, and all the server makes of it.
struct Step {
    // A step goes to the server in a single call, so it may hold several commands with data
    // between them.
    std::string sent;
    // The answers are joined in the order of the requests. Left empty, it asserts silence, as for
    // a request that changes nothing.
    std::string answers = {};
    std::string data = {};
    // Only a speed that is set belongs here. Asking with 0 is answered but adds nothing, and with
    // neverAck the speed is listed although no answer goes out.
    std::vector<std::uint32_t> speeds = {};
    // Once true it stays true: the steps after a hang-up expect it again, with no answers and no
    // data.
    bool hangUp = false;
};

struct ServerCase {
    std::string name;
    ComPortFaults faults;
    // The steps share one server, so options agreed and settings made in one step hold in those
    // after it, and their order matters.
    std::vector<Step> steps;
};

// Only the name is printed, which keeps the raw bytes of the steps out of the test listing and the
// failure messages.
void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

class RepeaterComPortServer : public testing::TestWithParam<ServerCase> {};

TEST_P(RepeaterComPortServer, AnswersEachStep) {
    ComPortServer server(GetParam().faults);
    int n = 0;
    for (const Step& step : GetParam().steps) {
        // Steps are counted from 1, and the trace names the one that failed, since the checks
        // below are the same for them all.
        SCOPED_TRACE("step " + std::to_string(++n));
        const ComPortServer::Received got = server.receive(step.sent);
        // The four checks do not stop at the first failure, so one run shows all that differs in a
        // step. A field the table leaves out is still compared, with empty or false.
        EXPECT_EQ(got.answers, step.answers);
        EXPECT_EQ(got.data, step.data);
        EXPECT_EQ(got.speeds, step.speeds);
        EXPECT_EQ(got.hangUp, step.hangUp);
    }
}

// These four helpers take an int so that loops and literals need no cast at the call. The option
// must fit in one byte, as the cast would silently cut a larger one.
std::string will(int option) {
    return negotiation(kWill, static_cast<std::uint8_t>(option));
}
std::string wont(int option) {
    return negotiation(kWont, static_cast<std::uint8_t>(option));
}
// The odd spelling is needed because do is a keyword.
std::string doo(int option) {
    return negotiation(kDo, static_cast<std::uint8_t>(option));
}
std::string dont(int option) {
    return negotiation(kDont, static_cast<std::uint8_t>(option));
}
// A COM-PORT subnegotiation: the command, then its value.
std::string com(std::initializer_list<Piece> commandAndValue) {
    // Values are written undoubled in the tables: com({1, 0, 0, 0xFF, 0xFF}) puts four 0xFF bytes
    // on the wire.
    return subnegotiation(kComPortOption, bytes(commandAndValue));
}

// Most cases start with it because COM-PORT commands sent before the option is agreed are dropped
// without an answer.
const std::string kAgreed = will(44); // answered doo(44)

// An answer repeats the command plus 100 with the value now in force, so a value of 0 asks, and
// one out of range changes nothing: after {2, 7}, both {2, 0} and {2, 9} give {102, 7}. Controls
// keep one value per group: {5, 9} then {5, 7} gives 9 twice, while {5, 3} leaves the group asked
// by 13 at 14. The modem state is cut by the mask: 0xB0 under 0x10 is 0x10, and under 0x0F nothing
// is left to tell. With ackSpeed the answer is 04 B0, 1200, though 115200 is listed.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, RepeaterComPortServer,
    testing::Values(
        ServerCase{"agrees to COM-PORT, BINARY and SGA",
                   {},
                   {{kAgreed, doo(44)},
                    {will(0) + doo(0) + will(3) + doo(3), doo(0) + will(0) + doo(3) + will(3)}}},
        ServerCase{"refuses other options",
                   {},
                   {{will(1) + doo(1) + will(24) + doo(31) + will(200),
                     dont(1) + wont(1) + dont(24) + wont(31) + dont(200)}}},
        ServerCase{"answers no request for what is in force",
                   {},
                   {{kAgreed, doo(44)},
                    {kAgreed + doo(0), will(0)},
                    {doo(0)},
                    {wont(44) + dont(0), dont(44) + wont(0)},
                    {wont(44) + dont(0) + dont(7)}}},
        ServerCase{"ignores COM-PORT commands before it is agreed",
                   {},
                   {{com({1, 0, 1, 0xC2, 0}) + "HELP\r", "", "HELP\r"}}},
        ServerCase{
            "answers the speed and logs it",
            {},
            {{kAgreed + com({1, 0, 1, 0xC2, 0}), doo(44) + com({101, 0, 1, 0xC2, 0}), "", {115200}},
             {com({1, 0, 0, 0, 0}), com({101, 0, 1, 0xC2, 0})},
             // 65535 is 00 00 FF FF: doubled both ways.
             {com({1, 0, 0, 0xFF, 0xFF}), com({101, 0, 0, 0xFF, 0xFF}), "", {65535}},
             {com({1, 0, 0x25, 0x80}) + com({1, 0, 0, 0x25, 0x80, 0})}}},
        ServerCase{"asked for, the speed is 9600 at first",
                   {},
                   {{kAgreed + com({1, 0, 0, 0, 0}), doo(44) + com({101, 0, 0, 0x25, 0x80})}}},
        ServerCase{"answers the line's settings with the values in force",
                   {},
                   {{kAgreed, doo(44)},
                    {com({2, 7}), com({102, 7})},
                    {com({2, 0}), com({102, 7})},
                    {com({2, 9}), com({102, 7})},
                    {com({3, 3}), com({103, 3})},
                    {com({3, 0}) + com({3, 6}), com({103, 3}) + com({103, 3})},
                    {com({4, 2}), com({104, 2})},
                    {com({4, 0}), com({104, 2})}}},
        ServerCase{
            "answers the controls by their groups",
            {},
            {{kAgreed, doo(44)},
             {com({5, 0}) + com({5, 4}) + com({5, 7}) + com({5, 10}) + com({5, 13}),
              com({105, 1}) + com({105, 6}) + com({105, 8}) + com({105, 11}) + com({105, 14})},
             {com({5, 9}) + com({5, 7}), com({105, 9}) + com({105, 9})},
             {com({5, 3}) + com({5, 0}) + com({5, 13}),
              com({105, 3}) + com({105, 3}) + com({105, 14})},
             {com({5, 5}) + com({5, 4}) + com({5, 18}) + com({5, 13}),
              com({105, 5}) + com({105, 5}) + com({105, 18}) + com({105, 18})},
             {com({5, 20})}}},
        ServerCase{"answers the notifications, masks, flow and purge",
                   {},
                   {{kAgreed, doo(44)},
                    {com({6, 0}) + com({7, 0}), com({106, 0}) + com({107, 0xB0})},
                    {com({8}) + com({9}), com({108}) + com({109})},
                    {com({10, 0x08}), com({110, 0x08})},
                    {com({12, 3}) + com({12, 0}) + com({12, 4}), com({112, 3})}}},
        ServerCase{"tells the modem state after its mask",
                   {},
                   {{kAgreed, doo(44)},
                    {com({11, 0xFF}), com({111, 0xFF}) + com({107, 0xB0})},
                    {com({11, 0x10}), com({111, 0x10}) + com({107, 0x10})},
                    {com({11, 0x0F}), com({111, 0x0F})}}},
        ServerCase{"ignores values of the wrong length and unknown commands",
                   {},
                   {{kAgreed, doo(44)},
                    {com({1, 0, 1, 0xC2}) + com({2}) + com({2, 8, 8}) + com({0}) + com({13, 1}) +
                     com({99, 1}) + com({})}}},
        ServerCase{
            "hands the data over, IAC undoubled",
            {},
            {{bytes({"A", kIac, kIac, "B"}) + kAgreed + "C", doo(44), bytes({"A", 0xFF, "BC"})}}},
        ServerCase{"refuse COM port",
                   {.refuseComPort = true},
                   {{kAgreed, dont(44)},
                    {kAgreed + com({1, 0, 0, 0x25, 0x80}) + "X", dont(44), "X"},
                    {will(0), doo(0)}}},
        ServerCase{"never ack",
                   {.neverAck = true},
                   {{kAgreed + will(0), doo(44) + doo(0)},
                    {com({1, 0, 0, 0x09, 0x60}) + com({11, 0xFF}) + "X", "", "X", {2400}}}},
        ServerCase{"never negotiate",
                   {.neverNegotiate = true},
                   {{kAgreed + will(0) + doo(1) + com({1, 0, 0, 0x25, 0x80}) + "HELP\r"}}},
        ServerCase{"ack speed",
                   {.ackSpeed = 1200},
                   {{kAgreed + com({1, 0, 1, 0xC2, 0}),
                     doo(44) + com({101, 0, 0, 0x04, 0xB0}),
                     "",
                     {115200}},
                    {com({1, 0, 0, 0, 0}), com({101, 0, 0, 0x04, 0xB0})}}},
        ServerCase{"garbage truncated",
                   {.garbage = Garbage::Truncated},
                   {{will(0), doo(0)},
                    {"A" + kAgreed + com({1, 0, 0, 0x25, 0x80}) + "HELP\r",
                     doo(44) + bytes({kIac, kSb, 44, 6}),
                     "A",
                     {},
                     true},
                    {"HELP\r" + will(3), "", "", {}, true}}},
        ServerCase{"garbage endless answers nothing once it has begun",
                   {.garbage = Garbage::Endless},
                   {{kAgreed + will(0), doo(44) + bytes({kIac, kSb, 44}), ""},
                    {"HELP\r" + will(3) + com({1, 0, 0, 0x25, 0x80}), "", "HELP\r"}}},
        ServerCase{
            "hangs up on a subnegotiation without end, once it has answered what came before",
            {},
            {{will(0), doo(0)},
             {"A" + kAgreed + com({2, 7}) + kOverlong + com({2, 6}) + "B",
              doo(44) + com({102, 7}),
              "A",
              {},
              true},
             {"C" + will(3), "", "", {}, true}}},
        ServerCase{
            "hangs up on one from the client in the endless garbage too",
            {.garbage = Garbage::Endless},
            {{kAgreed, doo(44) + bytes({kIac, kSb, 44})}, {"A" + kOverlong, "", "A", {}, true}}},
        ServerCase{"garbage storm answers as usual",
                   {.garbage = Garbage::Storm},
                   {{kAgreed + dont(50) + wont(51), doo(44)}, {com({2, 0}), com({102, 8})}}}),
    test::ByName());

TEST(RepeaterComPortStreams, EndlessNeverClosesItsSubnegotiation) {
    ComPortServer server({.garbage = Garbage::Endless});
    // The stream begins only with the agreement, because it is the inside of a COM-PORT
    // subnegotiation that the answer to WILL 44 opens.
    EXPECT_FALSE(server.streaming());
    server.receive(will(44));
    // This has to stop the test on failure: a server that is not streaming gives empty strings,
    // and the loop below would never end.
    ASSERT_TRUE(server.streaming());
    std::string stream;
    // Gathers at least 49152 bytes over as many calls as it takes, so the result does not depend
    // on how much one call gives.
    while (stream.size() < 3 * 256 * 64)
        stream += server.more();
    EXPECT_EQ(stream.find('\xFF'), std::string::npos) << "an IAC could start IAC SE";
    // Stops at 254 because 255 is the one value that must be missing. The others all have to
    // occur, those that look like Telnet verbs included.
    for (int b = 0; b < 255; ++b)
        EXPECT_NE(stream.find(static_cast<char>(b)), std::string::npos) << b;
    // Sent now, a reply would reach the client as more of the unclosed value, so it is dropped
    // instead.
    EXPECT_EQ(server.toClient("reply\r\n> ", true), "") << "inside the subnegotiation";
}

TEST(RepeaterComPortStreams, StormOffersEveryUnknownOptionRoundAfterRound) {
    ComPortServer server({.garbage = Garbage::Storm});
    // Unlike the endless garbage, the storm waits for no agreement: nothing has been received yet.
    ASSERT_TRUE(server.streaming()) << "from the start";
    std::string round;
    // Options 50 to 250 are 201 in number, and WILL and DO take three bytes each, so a round is
    // 201 * 6 = 1206 bytes.
    for (int option = 50; option <= 250; ++option)
        round += will(option) + doo(option);
    EXPECT_EQ(server.more(), round);
    // The second round equals the first, so the server does not remember what it has already
    // offered.
    EXPECT_EQ(server.more(), round);
    // The storm consists of complete commands, so replies can go out between rounds, with their
    // 0xFF doubled as usual.
    EXPECT_EQ(server.toClient(bytes({"a", 0xFF}), true), bytes({"a", 0xFF, 0xFF}));
}

TEST(RepeaterComPortStreams, OthersDoNotStream) {
    // The last entry combines two faults: neverNegotiate wins over the storm, which would
    // otherwise stream from the start.
    for (const ComPortFaults faults :
         {ComPortFaults{}, ComPortFaults{.neverAck = true}, ComPortFaults{.refuseComPort = true},
          ComPortFaults{.garbage = Garbage::Truncated},
          ComPortFaults{.neverNegotiate = true, .garbage = Garbage::Storm}}) {
        ComPortServer server(faults);
        // Agreement is what starts the endless garbage, so it is given here too, to show that it
        // starts nothing for these.
        server.receive(will(44));
        EXPECT_FALSE(server.streaming());
        // Asking a server that does not stream for more is allowed and gives nothing.
        EXPECT_EQ(server.more(), "");
    }
}

struct ToClientCase {
    std::string name;
    ComPortFaults faults;
    std::vector<std::pair<std::string, bool>> sent; // the repeater's bytes, and whether a reply
    // The output of all the calls joined, so the place of a notification among the bytes is
    // checked as well.
    std::string expected;
};

class RepeaterComPortToClient : public testing::TestWithParam<ToClientCase> {};

TEST_P(RepeaterComPortToClient, EncodesTheRepeatersBytes) {
    ComPortServer server(GetParam().faults);
    // The returned DO 44 is left out of the comparison. The option is agreed first because line
    // errors are reported as COM-PORT notifications.
    server.receive(will(44));
    std::string got;
    // Inside the loop the name bytes means the pair's string and hides the helper function of that
    // name.
    for (const auto& [bytes, reply] : GetParam().sent)
        got += server.toClient(bytes, reply);
    EXPECT_EQ(got, GetParam().expected);
}

// A line state notification that carries the framing error bit. It goes out just before the reply
// it spoils, not after it.
const std::string kFramingError = com({106, 0x08});

// Only entries marked true count as replies. With lineErrorsEvery = 2 the two "e" entries are
// passed over, r1 is the first reply and r2 the second, so the notification comes before r2 and
// again before r4.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeaterComPortToClient,
    testing::Values(
        ToClientCase{"every byte, IAC doubled", {}, {{allBytes(), true}}, escaped(allBytes())},
        ToClientCase{
            "line errors every second reply",
            {.lineErrorsEvery = 2},
            {{"e", false}, {"r1", true}, {"e", false}, {"r2", true}, {"r3", true}, {"r4", true}},
            "er1e" + kFramingError + "r2r3" + kFramingError + "r4"},
        ToClientCase{"line errors every reply",
                     {.lineErrorsEvery = 1},
                     {{"r1", true}, {"r2", true}},
                     kFramingError + "r1" + kFramingError + "r2"},
        ToClientCase{"never negotiate sends nothing",
                     {.neverNegotiate = true},
                     {{"r1", true}, {"e", false}},
                     ""}),
    test::ByName());

} // namespace
} // namespace vemra::repeater

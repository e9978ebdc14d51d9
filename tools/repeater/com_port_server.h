#pragma once
// The server side of RFC 2217 (Telnet Com Port Control) for one client connection, with no I/O
// of its own: what the client sends goes in through receive(), which gives the data bytes for
// the simulated repeater and the answers for the client; what the repeater sends goes out
// through toClient().
//
// How it answers, as a serial device server does:
//   - Options: WILL COM-PORT-OPTION (44) gets DO 44; WILL and DO of BINARY and SUPPRESS-GO-AHEAD
//     get DO and WILL; any other WILL gets DONT, any other DO gets WONT. A request for a state
//     already in force is not answered again (no negotiation loops), a WONT or DONT of one that
//     was on is acknowledged.
//   - Once COM-PORT is agreed, each of the client's commands 1..12 is answered with the command
//     plus 100 and the value now in force: a value of 0 asks for it, a value out of range leaves
//     it as it was. A command whose value has the wrong length, or one unknown, gets no answer.
//     The speeds set are handed out for the log.
//   - After SET-MODEMSTATE-MASK the answer is followed by NOTIFY-MODEMSTATE with CTS, DSR and
//     DCD on (as far as the mask lets them through): the simulated line is always up.
//   - FLOWCONTROL-SUSPEND and -RESUME are acknowledged; the simulated repeater never sends
//     more than a client can take, so there is no flow to hold.
//   - A subnegotiation longer than the decoder takes (telnet.h) ends the connection: what came
//     before it is answered and handed over, nothing after it is read, and the client is hung up
//     on once the answers have gone. Keeping the start of it and waiting for an IAC SE that may
//     never come would let one client hold the server's reading forever.
//
// Faults on demand (ComPortFaults), for testing what a client does with a server that fails.

#include "telnet/rfc2217_client.h"
#include "tools/repeater/telnet.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::repeater {

enum class Garbage : std::uint8_t {
    Endless,   // after the client's WILL 44: DO 44, IAC SB 44, then bytes without end, no IAC SE
    Truncated, // after the client's WILL 44: DO 44, IAC SB 44 6, then the connection closes
    Storm,     // from the start: WILL and DO of every option 50..250, round after round
};

struct ComPortFaults {
    bool refuseComPort = false;                 // DONT 44 to WILL 44
    bool neverAck = false;                      // COM-PORT commands are taken but never answered
    bool neverNegotiate = false;                // reads and discards everything, sends nothing
    std::optional<std::uint32_t> ackSpeed = {}; // SET-BAUDRATE is answered with this speed
    std::optional<Garbage> garbage = {};
    unsigned lineErrorsEvery = 0; // every Nth reply gets a NOTIFY-LINESTATE with a framing error
};

class ComPortServer {
public:
    explicit ComPortServer(ComPortFaults faults);

    struct Received {
        std::string data;                  // for the simulated repeater
        std::string answers;               // for the client, encoded
        std::vector<std::uint32_t> speeds; // set by SET-BAUDRATE, in order
        bool hangUp = false;               // close the connection once `answers` has gone
    };
    Received receive(std::string_view bytes);

    // The repeater's bytes, encoded for the client. `reply`: they are a reply to a command,
    // which --line-errors-every counts.
    std::string toClient(std::string_view bytes, bool reply);

    // An endless fault is under way: the client is to get more() whenever it has taken the last.
    bool streaming() const { return storm_ || endless_; }
    std::string more();

private:
    void negotiate(const telnet::Event& event, Received& out);
    void command(std::string_view sub, Received& out);
    // Applies the command's value; the value now in force for the answer, or none when the
    // command gets no answer (a value of the wrong length, or a command unknown).
    std::optional<std::string> settle(vemra::telnet::ComPortCommand which, std::string_view value,
                                      Received& out);
    std::optional<std::string> setBaudRate(std::string_view value, Received& out);
    std::optional<std::string> setControl(std::string_view value);
    static std::string answer(vemra::telnet::ComPortCommand command, std::string_view value);

    ComPortFaults faults_;
    telnet::Decoder decoder_;
    std::array<bool, 256> theyWill_{}; // options we said DO to
    std::array<bool, 256> weWill_{};   // options we said WILL to
    bool storm_ = false;
    bool endless_ = false;
    std::uint8_t nextGarbage_ = 0;
    bool hungUp_ = false;
    unsigned replies_ = 0;

    std::uint32_t baud_ = 9600;
    std::uint8_t datasize_ = 8;
    std::uint8_t parity_ = vemra::telnet::kParityNone;
    std::uint8_t stopsize_ = vemra::telnet::kStopBitsOne;
    std::array<std::uint8_t, 5> control_;
    std::uint8_t linestateMask_ = 0;
    std::uint8_t modemstateMask_ = 0xFF;
};

} // namespace vemra::repeater

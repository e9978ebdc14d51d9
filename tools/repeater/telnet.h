#pragma once
// Telnet's framing, as an RFC 2217 port server needs it, with no I/O of its own.
//
// How this works: a Decoder feeds the client's Telnet decoder (vemra::telnet::Decoder, so the
// byte-level state machine exists once) one byte at a time and gathers what it makes of them
// into a batch (feed() takes a batch of reads): the data bytes (IAC IAC as one 0xFF) and, in
// order among them, the events: WILL, WONT, DO and DONT of an option, and each subnegotiation
// IAC SB <option> ... IAC SE with its bytes unescaped. A command split across reads is simply
// continued at the next one. Other commands (NOP, GA, BRK, ...) are dropped, as nothing here
// needs them. Both sides agree on BINARY, so there is no CR NUL to undo.
//
// Inside a subnegotiation an IAC followed by neither SE nor IAC drops it (Telnet leaves that case
// open) and is read as the command it starts. A subnegotiation longer than the shared decoder
// takes (vemra::telnet::Decoder::kMaxSubnegotiation, its option included) is a Fault event, and
// nothing after it is read: a peer that never ends one cannot make the server hold it.
//
// The encoding side: escaped() doubles every 0xFF of data (by the client's appendData), and
// negotiation() and subnegotiation() build the commands, escaping the latter's bytes.

#include "telnet/telnet_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::repeater::telnet {

enum class Kind : std::uint8_t { Will, Wont, Do, Dont, Subnegotiation, Fault };

struct Event {
    Kind kind;
    std::uint8_t option; // 0 for a Fault
    std::string bytes;   // a subnegotiation's, after its option, unescaped
    std::size_t at = 0;  // how many data bytes of the same batch came before it
    bool operator==(const Event&) const = default;
};

struct Decoded {
    std::string data;
    std::vector<Event> events;
};

class Decoder {
public:
    Decoded feed(std::string_view bytes);
    void step(std::uint8_t byte, Decoded& into);

private:
    vemra::telnet::Decoder bytes_;
};

// Data with every 0xFF doubled.
std::string escaped(std::string_view data);

// IAC <verb> <option>; `verb` one of vemra::telnet's kWill, kWont, kDo, kDont.
std::string negotiation(std::uint8_t verb, std::uint8_t option);

// IAC SB <option> <bytes, 0xFF doubled> IAC SE.
std::string subnegotiation(std::uint8_t option, std::string_view bytes);

} // namespace vemra::repeater::telnet

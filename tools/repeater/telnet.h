#pragma once
// Telnet's framing, as an RFC 2217 port server needs it, with no I/O of its own.
//
// How this works: a Decoder is a small state machine fed one byte at a time (feed() takes a
// batch and steps through it), so a command split across reads is simply continued at the next
// one. It hands out the data bytes (IAC IAC as one 0xFF) and, in order among them, the events:
// WILL, WONT, DO and DONT of an option, and each subnegotiation IAC SB <option> ... IAC SE with
// its bytes unescaped. Other commands (NOP, GA, BRK, ...) are dropped, as nothing here needs
// them. Both sides agree on BINARY, so there is no CR NUL to undo.
//
// Inside a subnegotiation an IAC followed by neither SE nor IAC drops it (Telnet leaves that case
// open) and is read as the command it starts, so a peer that never closes one cannot swallow the
// rest of the stream. A subnegotiation longer than kMaxSubnegotiation keeps only its
// first bytes.
//
// The encoding side: escaped() doubles every 0xFF of data, negotiation() and subnegotiation()
// build the commands, escaping the latter's bytes.

#include "serial/telnet_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::repeater::telnet {

inline constexpr std::size_t kMaxSubnegotiation = 64; // the longest COM-PORT value is 4 bytes

enum class Kind : std::uint8_t { Will, Wont, Do, Dont, Subnegotiation };

struct Event {
    Kind kind;
    std::uint8_t option;
    std::string bytes;  // a subnegotiation's, after its option, unescaped
    std::size_t at = 0; // how many data bytes of the same batch came before it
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

    // Inside an IAC SB that has not been closed yet.
    bool inSubnegotiation() const { return state_ == State::Sub || state_ == State::SubIac; }

private:
    enum class State : std::uint8_t {
        Data,
        Iac,       // after IAC
        Verb,      // after IAC WILL/WONT/DO/DONT: the option comes next
        SubOption, // after IAC SB
        Sub,       // inside a subnegotiation
        SubIac,    // after IAC inside it
    };
    void command(std::uint8_t byte, Decoded& into);

    State state_ = State::Data;
    Kind verb_ = Kind::Will;
    std::uint8_t option_ = 0;
    std::string sub_;
};

// Data with every 0xFF doubled.
std::string escaped(std::string_view data);

// IAC <verb> <option>; `verb` one of vemra::telnet's kWill, kWont, kDo, kDont.
std::string negotiation(std::uint8_t verb, std::uint8_t option);

// IAC SB <option> <bytes, 0xFF doubled> IAC SE.
std::string subnegotiation(std::uint8_t option, std::string_view bytes);

} // namespace vemra::repeater::telnet

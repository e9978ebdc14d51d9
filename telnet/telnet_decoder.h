#pragma once
// The Telnet stream (RFC 854, 855) as a state machine fed one byte at a time: each byte either
// is data, completes an option negotiation (IAC WILL/WONT/DO/DONT option) or a subnegotiation
// (IAC SB option ... IAC SE), or belongs to one of them. IAC IAC is a data byte 0xFF, in data
// and inside a subnegotiation alike. Other commands (NOP, GA, AYT, ...) carry nothing for a
// serial port and are passed over. Plain C++: the fuzz build takes it without Qt.
//
// A subnegotiation longer than kMaxSubnegotiation is a fault: the decoder then stops, so a
// server that never ends one cannot make it grow.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vemra::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

enum class Verb : std::uint8_t { Will = kWill, Wont = kWont, Do = kDo, Dont = kDont };

enum class Step {
    Nothing,        // the byte belongs to a command still under way, or was passed over
    Data,           // the byte is data
    Negotiation,    // verb() and option() are complete
    Subnegotiation, // subnegotiation() is complete
    Fault,          // a subnegotiation too long; the decoder takes nothing more
};

class Decoder {
public:
    // The longest subnegotiation taken, its option byte included. RFC 2217's longest is six
    // bytes; a server's signature text may be longer, but never this long.
    static constexpr std::size_t kMaxSubnegotiation = 256;

    Step feed(std::uint8_t byte) noexcept;

    Verb verb() const noexcept { return verb_; }
    std::uint8_t option() const noexcept { return option_; }
    // The option and its payload, unescaped, of the subnegotiation just completed.
    std::span<const std::uint8_t> subnegotiation() const noexcept {
        return std::span(sub_.data(), subSize_);
    }
    bool faulted() const noexcept { return state_ == State::Faulted; }

private:
    enum class State { Data, Command, Option, Sub, SubIac, Faulted };

    State state_ = State::Data;
    Verb verb_ = Verb::Will;
    std::uint8_t option_ = 0;
    std::array<std::uint8_t, kMaxSubnegotiation> sub_{};
    std::size_t subSize_ = 0;
};

} // namespace vemra::telnet

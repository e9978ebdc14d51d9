#include "tools/repeater/telnet.h"

namespace vemra::repeater::telnet {

using vemra::telnet::kDo;
using vemra::telnet::kDont;
using vemra::telnet::kIac;
using vemra::telnet::kSb;
using vemra::telnet::kSe;
using vemra::telnet::kWill;
using vemra::telnet::kWont;

Decoded Decoder::feed(std::string_view bytes) {
    Decoded decoded;
    for (const char byte : bytes)
        step(static_cast<std::uint8_t>(byte), decoded);
    return decoded;
}

void Decoder::step(std::uint8_t byte, Decoded& into) {
    switch (state_) {
    case State::Data:
        if (byte == kIac)
            state_ = State::Iac;
        else
            into.data.push_back(static_cast<char>(byte));
        return;
    case State::Iac:
        command(byte, into);
        return;
    case State::Verb:
        into.events.push_back({verb_, byte, {}, into.data.size()});
        state_ = State::Data;
        return;
    case State::SubOption:
        option_ = byte;
        sub_.clear();
        state_ = State::Sub;
        return;
    case State::Sub:
        if (byte == kIac)
            state_ = State::SubIac;
        else if (sub_.size() < kMaxSubnegotiation)
            sub_.push_back(static_cast<char>(byte));
        return;
    case State::SubIac:
        if (byte == kIac) {
            if (sub_.size() < kMaxSubnegotiation)
                sub_.push_back(static_cast<char>(kIac));
            state_ = State::Sub;
        } else if (byte == kSe) {
            into.events.push_back({Kind::Subnegotiation, option_, sub_, into.data.size()});
            sub_.clear();
            state_ = State::Data;
        } else {
            sub_.clear(); // never closed: dropped, and this byte read as a command
            command(byte, into);
        }
        return;
    }
}

void Decoder::command(std::uint8_t byte, Decoded& into) {
    state_ = State::Data;
    switch (byte) {
    case kIac:
        into.data.push_back(static_cast<char>(kIac));
        return;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
        verb_ = byte == kWill   ? Kind::Will
                : byte == kWont ? Kind::Wont
                : byte == kDo   ? Kind::Do
                                : Kind::Dont;
        state_ = State::Verb;
        return;
    case kSb:
        state_ = State::SubOption;
        return;
    default: // NOP, GA, BRK, a stray SE, ...: nothing to do
        return;
    }
}

std::string escaped(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (const char byte : data) {
        out.push_back(byte);
        if (static_cast<std::uint8_t>(byte) == kIac)
            out.push_back(byte);
    }
    return out;
}

std::string negotiation(std::uint8_t verb, std::uint8_t option) {
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string subnegotiation(std::uint8_t option, std::string_view bytes) {
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    out += escaped(bytes);
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSe));
    return out;
}

} // namespace vemra::repeater::telnet

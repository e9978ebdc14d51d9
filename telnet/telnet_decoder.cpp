#include "telnet/telnet_decoder.h"

namespace vemra::telnet {

namespace {

bool isVerb(std::uint8_t byte) noexcept {
    return byte >= kWill && byte <= kDont;
}

} // namespace

Step Decoder::feed(std::uint8_t byte) noexcept {
    switch (state_) {
    case State::Data:
        if (byte == kIac) {
            state_ = State::Command;
            return Step::Nothing;
        }
        return Step::Data;
    case State::Command:
        if (byte == kIac) {
            state_ = State::Data;
            return Step::Data;
        }
        if (isVerb(byte)) {
            verb_ = static_cast<Verb>(byte);
            state_ = State::Option;
        } else if (byte == kSb) {
            subSize_ = 0;
            state_ = State::Sub;
        } else {
            state_ = State::Data; // NOP, GA, DM, AYT, ...: nothing for a serial port
        }
        return Step::Nothing;
    case State::Option:
        option_ = byte;
        state_ = State::Data;
        return Step::Negotiation;
    case State::Sub:
        if (byte == kIac) {
            state_ = State::SubIac;
            return Step::Nothing;
        }
        break;
    case State::SubIac:
        if (byte == kSe) {
            state_ = State::Data;
            return Step::Subnegotiation;
        }
        if (byte != kIac) {
            // A command inside a subnegotiation: the subnegotiation was cut off, and this
            // command starts afresh (as Telnet implementations commonly take it).
            state_ = State::Command;
            return feed(byte);
        }
        state_ = State::Sub;
        break; // IAC IAC: a 0xFF in the payload
    case State::Faulted:
        return Step::Fault;
    }
    if (subSize_ == sub_.size()) {
        state_ = State::Faulted;
        return Step::Fault;
    }
    sub_[subSize_++] = byte;
    return Step::Nothing;
}

} // namespace vemra::telnet

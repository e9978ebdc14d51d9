/*
 * Plays the server end of a Telnet connection with the COM port control option, and misbehaves on
 * request according to the faults it is built with. It touches no socket: receive takes the
 * client's bytes and returns the plain data, the answers to send, the speeds asked for and whether
 * to hang up. Option requests go through negotiate; port commands go through command and settle,
 * and answer packs the result. toClient wraps data going the other way, and more supplies the
 * garbage. Once hungUp_ is set, receive reads nothing further and toClient sends nothing.
 */
#include "tools/repeater/com_port_server.h"

namespace vemra::repeater {

namespace {

using namespace telnet; // the simulator's framing
using vemra::telnet::ComPortCommand;
using vemra::telnet::kBinary;
using vemra::telnet::kComPortOption;
using vemra::telnet::kDo;
using vemra::telnet::kDont;
using vemra::telnet::kIac;
using vemra::telnet::kLineFraming;
using vemra::telnet::kModemCts;
using vemra::telnet::kModemDcd;
using vemra::telnet::kModemDsr;
using vemra::telnet::kSb;
using vemra::telnet::kServerAnswer;
using vemra::telnet::kSuppressGoAhead;
using vemra::telnet::kWill;
using vemra::telnet::kWont;

// The modem lines this port reports as on. A query gets them all; the notice after a new mask gets
// just those the mask lets through.
constexpr std::uint8_t kModemUp = kModemCts | kModemDsr | kModemDcd;
// Both ends are included, so one round covers 201 options. The range lies above 0, 3 and 44, the
// options this server takes part in.
constexpr std::uint8_t kStormFirst = 50;
constexpr std::uint8_t kStormLast = 250;
constexpr std::size_t kGarbageChunk = 4096;

// SET-CONTROL's values fall into five groups, each with the value that asks for its state:
// outbound flow control (0: ask; 1 none, 2 XON/XOFF, 3 hardware, 17 DCD, 19 DSR), BREAK (4; 5
// on, 6 off), DTR (7; 8 on, 9 off), RTS (10; 11 on, 12 off), inbound flow control (13; 14 none,
// 15 XON/XOFF, 16 hardware, 18 DTR).
constexpr std::array<std::uint8_t, 20> kControlGroup{0, 0, 0, 0, 1, 1, 1, 2, 2, 2,
                                                     3, 3, 3, 4, 4, 4, 4, 0, 4, 0};
// Indexed by the group number from kControlGroup: value 9 is in group 2, whose asking value is 7.
constexpr std::array<std::uint8_t, 5> kControlAsk{0, 4, 7, 10, 13};
// As a port just opened: no flow control, no BREAK, DTR and RTS on.
constexpr std::array<std::uint8_t, 5> kControlInitial{1, 6, 8, 11, 14};

// The COM port option is missing on purpose of the protocol's roles: the client offers it with
// WILL, which negotiate judges by itself, and a DO for it is refused.
bool weAgree(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

std::string byte(std::uint8_t value) {
    return std::string(1, static_cast<char>(value));
}

// Goes through an unsigned type because char may be signed, and a byte from 0x80 up would then
// become negative in shifts and comparisons. The index is not checked here, so callers look at the
// size first.
std::uint8_t at(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

} // namespace

// The storm needs no request from the client: storm_ is set from the start, unless the server is
// to stay silent.
ComPortServer::ComPortServer(ComPortFaults faults)
    : faults_(faults)
    , storm_(faults.garbage == Garbage::Storm && !faults.neverNegotiate)
    , control_(kControlInitial) {}

ComPortServer::Received ComPortServer::receive(std::string_view bytes) {
    Received out;
    out.hangUp = hungUp_;
    if (faults_.neverNegotiate || hungUp_)
        return out;
    Decoded decoded = decoder_.feed(bytes);
    out.data = std::move(decoded.data);
    for (const Event& event : decoded.events) {
        // Tested before endless_, so an overlong subnegotiation ends the connection even while the
        // endless one is running.
        if (event.kind == Kind::Fault) {
            // The client's subnegotiation ran past what the decoder takes: what came before it
            // stands, and the client is hung up on (the decoder reads nothing after it, so there
            // is no data to cut).
            hungUp_ = true;
            break;
        }
        if (endless_)
            continue; // inside the endless subnegotiation: nothing more is answered
        if (event.kind == Kind::Subnegotiation) {
            // Commands count only after the client's WILL was accepted. The test for empty bytes
            // matters because command reads the first one unchecked.
            if (event.option == kComPortOption && theyWill_[kComPortOption] && !event.bytes.empty())
                command(event.bytes, out);
        } else {
            negotiate(event, out);
        }
        if (hungUp_) {
            // event.at is used as a length of the plain data: with "abcdef" and an event at 3,
            // "abc" is kept.
            out.data.resize(event.at); // what came after is never read
            break;
        }
    }
    out.hangUp = hungUp_;
    return out;
}

void ComPortServer::negotiate(const Event& event, Received& out) {
    const std::uint8_t option = event.option;
    switch (event.kind) {
    case Kind::Will:
        if (option == kComPortOption ? !faults_.refuseComPort : weAgree(option)) {
            // A repeated WILL gets no answer; confirming a state that already holds could keep
            // both sides answering each other forever.
            if (theyWill_[option])
                return;
            theyWill_[option] = true;
            out.answers += negotiation(kDo, option);
            // Storm garbage comes from more instead, so the negotiation itself ends normally here.
            if (option != kComPortOption || !faults_.garbage || *faults_.garbage == Garbage::Storm)
                return;
            // The garbage starts where the first command's answer would.
            out.answers += std::string{static_cast<char>(kIac), static_cast<char>(kSb),
                                       static_cast<char>(kComPortOption)};
            if (*faults_.garbage == Garbage::Endless) {
                // From here on any answer or data would land inside the open subnegotiation, so
                // receive and toClient send none and more fills its body.
                endless_ = true;
            } else {
                out.answers += byte(static_cast<std::uint8_t>(ComPortCommand::NotifyLineState));
                // The connection ends after the command byte, with the subnegotiation still open.
                // The client sees this only if the answers are sent before hanging up.
                hungUp_ = true;
            }
        } else {
            out.answers += negotiation(kDont, option);
        }
        return;
    case Kind::Wont:
        // Once the COM port option is switched off here, receive ignores further port commands.
        if (theyWill_[option]) {
            theyWill_[option] = false;
            out.answers += negotiation(kDont, option);
        }
        return;
    case Kind::Do:
        if (!weAgree(option)) {
            out.answers += negotiation(kWont, option);
        } else if (!weWill_[option]) {
            weWill_[option] = true;
            out.answers += negotiation(kWill, option);
        }
        return;
    case Kind::Dont:
        if (weWill_[option]) {
            weWill_[option] = false;
            out.answers += negotiation(kWont, option);
        }
        return;
    case Kind::Subnegotiation:
    case Kind::Fault:
        return;
    }
}

void ComPortServer::command(std::string_view sub, Received& out) {
    const auto which = static_cast<ComPortCommand>(at(sub, 0));
    // The setting takes effect before neverAck is looked at, so with that fault the port does
    // change and only the confirmation is missing.
    const std::optional<std::string> value = settle(which, sub.substr(1), out);
    if (!value || faults_.neverAck)
        return;
    out.answers += answer(which, *value);
    // settle has already stored the new mask. A mask that lets none of the raised lines through
    // brings no notice.
    if (which == ComPortCommand::SetModemStateMask && (kModemUp & modemstateMask_) != 0)
        out.answers += answer(ComPortCommand::NotifyModemState, byte(kModemUp & modemstateMask_));
}

std::optional<std::string> ComPortServer::settle(ComPortCommand which, std::string_view value,
                                                 Received& out) {
    // The one-byte settings: the member, and the lowest and highest values it takes (0 asks).
    auto setting = [&](std::uint8_t& member, std::uint8_t lowest,
                       std::uint8_t highest) -> std::optional<std::string> {
        if (value.size() != 1)
            return std::nullopt;
        const std::uint8_t wanted = at(value, 0);
        // A value out of range changes nothing and is answered with the one in force: asking for 9
        // data bits while 8 are set gives 8.
        if (wanted >= lowest && wanted <= highest)
            member = wanted;
        return byte(member);
    };
    switch (which) {
    case ComPortCommand::SetBaudRate:
        return setBaudRate(value, out);
    case ComPortCommand::SetDataSize:
        return setting(datasize_, 5, 8);
    case ComPortCommand::SetParity:
        return setting(parity_, 1, 5); // NONE, ODD, EVEN, MARK, SPACE
    case ComPortCommand::SetStopSize:
        return setting(stopsize_, 1, 3); // 1, 2, 1.5
    case ComPortCommand::SetControl:
        return setControl(value);
    case ComPortCommand::NotifyLineState:
        return byte(0); // no line errors
    case ComPortCommand::NotifyModemState:
        return byte(kModemUp);
    // An empty string still gets an answer, the bare command code, whereas nullopt would get none.
    case ComPortCommand::FlowControlSuspend:
    case ComPortCommand::FlowControlResume:
        return std::string();
    case ComPortCommand::SetLineStateMask:
        // With 0 as the lowest value, 0 is a mask like any other here and does not ask for the
        // current one.
        return setting(linestateMask_, 0, 0xFF);
    case ComPortCommand::SetModemStateMask:
        return setting(modemstateMask_, 0, 0xFF);
    case ComPortCommand::PurgeData:
        if (value.size() != 1 || at(value, 0) < 1 || at(value, 0) > 3)
            return std::nullopt;
        return std::string(value);
    default:
        return std::nullopt; // SIGNATURE and anything unknown
    }
}

std::optional<std::string> ComPortServer::setBaudRate(std::string_view value, Received& out) {
    if (value.size() != 4)
        return std::nullopt;
    // The highest byte comes first: 00 00 25 80 is 0x2580, or 9600. Widening before the shift
    // keeps a high first byte out of an int's sign bit.
    const std::uint32_t speed = std::uint32_t{at(value, 0)} << 24 |
                                std::uint32_t{at(value, 1)} << 16 |
                                std::uint32_t{at(value, 2)} << 8 | at(value, 3);
    if (speed != 0) {
        baud_ = speed;
        out.speeds.push_back(speed);
    }
    // ackSpeed changes just what the client is told; baud_ and out.speeds keep the speed it asked
    // for.
    const std::uint32_t told = faults_.ackSpeed.value_or(baud_);
    return std::string{static_cast<char>(told >> 24), static_cast<char>(told >> 16),
                       static_cast<char>(told >> 8), static_cast<char>(told)};
}

std::optional<std::string> ComPortServer::setControl(std::string_view value) {
    if (value.size() != 1 || at(value, 0) >= kControlGroup.size())
        return std::nullopt;
    const std::uint8_t wanted = at(value, 0);
    const std::uint8_t group = kControlGroup[wanted];
    // Value 9 sets group 2 to 9 and is answered with 9; a later 7 leaves the group alone and is
    // answered with 9 again.
    if (wanted != kControlAsk[group])
        control_[group] = wanted;
    return byte(control_[group]);
}

std::string ComPortServer::answer(ComPortCommand command, std::string_view value) {
    return subnegotiation(kComPortOption, byte(static_cast<std::uint8_t>(command) + kServerAnswer) +
                                              std::string(value));
}

std::string ComPortServer::toClient(std::string_view bytes, bool reply) {
    if (faults_.neverNegotiate || endless_ || hungUp_)
        return {};
    std::string out;
    // The zero test guards the division, and replies are counted only while this fault is on. With
    // 3, the third, sixth and ninth replies each follow a framing error notice.
    if (reply && faults_.lineErrorsEvery != 0 && ++replies_ % faults_.lineErrorsEvery == 0)
        out = answer(ComPortCommand::NotifyLineState, byte(kLineFraming));
    return out + escaped(bytes);
}

std::string ComPortServer::more() {
    std::string out;
    if (storm_) {
        for (unsigned option = kStormFirst; option <= kStormLast; ++option) {
            out += negotiation(kWill, static_cast<std::uint8_t>(option));
            out += negotiation(kDo, static_cast<std::uint8_t>(option));
        }
    } else if (endless_) {
        out.reserve(kGarbageChunk);
        for (std::size_t i = 0; i < kGarbageChunk; ++i) {
            out.push_back(static_cast<char>(nextGarbage_));
            // Runs from 0 to 254 and round again, carrying on across calls. Without an IAC the
            // client never finds the IAC SE that would end the subnegotiation.
            nextGarbage_ = nextGarbage_ == kIac - 1 ? 0 : nextGarbage_ + 1; // never an IAC
        }
    }
    return out;
}

} // namespace vemra::repeater

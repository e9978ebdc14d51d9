/*
 * Turns the server's byte stream into serial data, option replies and port state, and turns port
 * settings into Telnet bytes. received() feeds a decoder byte by byte and hands finished
 * negotiations and subnegotiations to handlers, which update the state or queue a reply. Requests
 * go out through sendCommand(); those whose answer matters are also kept in requests_, where
 * answer() later matches them. All bytes to send collect in outgoing_ for a driver to take, and a
 * non-empty fault_ ends decoding.
 */
#include "telnet/rfc2217_client.h"

#include <algorithm>
#include <utility>

namespace vemra::telnet {

namespace {

constexpr std::uint8_t kDataBits = 8;
constexpr std::uint8_t kLineStateMask = kLineOverrun | kLineParity | kLineFraming | kLineBreak;
constexpr std::uint8_t kModemStateMask = 0xFF;

bool ours(std::uint8_t option) noexcept {
    return option == kComPortOption || option == kBinary || option == kSuppressGoAhead;
}

const char* commandName(ComPortCommand command) noexcept {
    switch (command) {
    case ComPortCommand::SetBaudRate:
        return "SET-BAUDRATE";
    case ComPortCommand::SetDataSize:
        return "SET-DATASIZE";
    case ComPortCommand::SetParity:
        return "SET-PARITY";
    case ComPortCommand::SetStopSize:
        return "SET-STOPSIZE";
    case ComPortCommand::SetControl:
        return "SET-CONTROL";
    default:
        return "a request";
    }
}

// Gives 0 or 1 whatever the mask's position, so results can be or-ed together and added to a
// counter.
std::uint64_t bit(std::uint8_t value, std::uint8_t mask) noexcept {
    return (value & mask) != 0 ? 1 : 0;
}

} // namespace

Rfc2217Client::Rfc2217Client() {
    send(kWill, kComPortOption);
    send(kWill, kBinary);
    send(kDo, kBinary);
    send(kWill, kSuppressGoAhead);
    send(kDo, kSuppressGoAhead);
}

std::size_t Rfc2217Client::received(std::span<std::uint8_t> bytes) {
    // Writing in place works because data never passes the byte being read: 41 FF FF 42 becomes 41
    // FF 42, and 3 is returned.
    std::size_t data = 0;
    for (const std::uint8_t byte : bytes) {
        // Checked before each byte, since negotiated() can set a fault too. Data ahead of the
        // fault is still returned; the rest of this buffer and every later call yield none.
        if (!fault_.empty())
            break;
        switch (decoder_.feed(byte)) {
        case Step::Nothing:
            break;
        case Step::Data:
            bytes[data++] = byte;
            break;
        case Step::Negotiation:
            negotiated(decoder_.verb(), decoder_.option());
            break;
        case Step::Subnegotiation:
            subnegotiated(decoder_.subnegotiation());
            break;
        case Step::Fault:
            failWith("a subnegotiation longer than " + std::to_string(Decoder::kMaxSubnegotiation) +
                     " bytes");
            break;
        }
    }
    return data;
}

void Rfc2217Client::appendData(std::span<const std::uint8_t> data,
                               std::vector<std::uint8_t>& wire) {
    wire.reserve(wire.size() + data.size());
    for (const std::uint8_t byte : data) {
        wire.push_back(byte);
        // Undoubled, a 0xFF in the data would be read as the start of a Telnet command.
        if (byte == kIac)
            wire.push_back(kIac);
    }
}

void Rfc2217Client::negotiated(Verb verb, std::uint8_t option) {
    // The count runs over the client's whole life: the 1000th negotiation is still handled, the
    // 1001st is the fault.
    if (++negotiations_ > kMaxNegotiations) {
        failWith("more than " + std::to_string(kMaxNegotiations) + " option negotiations");
        return;
    }
    switch (verb) {
    case Verb::Do:
        // Only a pending offer can be accepted: a DO after a DONT leaves it refused, while a DONT
        // withdraws even an accepted one.
        if (option == kComPortOption && comPort_ == Offer::Pending)
            comPort_ = Offer::Accepted;
        // Our own options were offered at creation; anything else we will not do.
        if (!ours(option) && !std::exchange(ourAnswered_[option], true))
            send(kWont, option);
        break;
    case Verb::Dont:
        if (option == kComPortOption)
            comPort_ = Offer::Refused;
        break;
    case Verb::Will:
        // We asked for BINARY and SUPPRESS-GO-AHEAD; the server's ECHO and the rest we refuse.
        if (option != kBinary && option != kSuppressGoAhead &&
            !std::exchange(theirAnswered_[option], true))
            send(kDont, option);
        break;
    case Verb::Wont:
        break;
    }
}

void Rfc2217Client::subnegotiated(std::span<const std::uint8_t> bytes) {
    // Three bytes are the least: option, command and one value byte. Codes up to 100 are dropped,
    // so the subtraction below cannot wrap; an unknown code above that finds no request in
    // answer() and is ignored.
    if (bytes.size() < 3 || bytes[0] != kComPortOption || bytes[1] <= kServerAnswer)
        return; // another option's, or a client command or a value cut short: nothing for us
    const auto command = static_cast<ComPortCommand>(bytes[1] - kServerAnswer);
    const auto value = bytes.subspan(2);
    if (command == ComPortCommand::NotifyLineState || command == ComPortCommand::NotifyModemState) {
        notified(command, value[0]);
        return;
    }
    std::uint32_t number = 0;
    if (command == ComPortCommand::SetBaudRate) {
        if (value.size() < 4)
            return;
        // Most significant byte first: 00 00 25 80 gives 0x2580, or 9600.
        for (std::size_t i = 0; i < 4; ++i)
            number = number << 8 | value[i];
    } else {
        number = value[0];
    }
    answer(command, number);
}

void Rfc2217Client::answer(ComPortCommand command, std::uint32_t value) {
    // Kept even when no request is waiting, so speed() also follows changes the server makes by
    // itself.
    if (command == ComPortCommand::SetBaudRate)
        speed_ = value;
    // The oldest request with this command takes the answer. The order matters where a command was
    // sent more than once: requestLine() sends SET-BAUDRATE twice and SET-CONTROL three times.
    const auto found = std::find_if(requests_.begin(), requests_.end(),
                                    [&](const Request& r) { return r.command == command; });
    if (found == requests_.end())
        return; // a server telling of a change of its own, or answering twice
    // Copied, as erasing invalidates what found points to.
    const Request request = *found;
    requests_.erase(found);
    // Another value for a modem line is no refusal; it just goes uncounted, and
    // modemLinesConfirmed() stays false.
    if (!request.required) {
        modemLineAnswers_ += value == request.value ? 1 : 0;
        return;
    }
    // The query went out with value 0, so its answer is held against requestedSpeed_ instead: 300
    // asked and confirmed, then 9600 told here, is a refusal.
    if (request.isQuery) {
        // Everything sent before the query has been answered by now, or never will be.
        std::erase_if(requests_, [](const Request& r) { return !r.required; });
        // A server may confirm a speed and then run the port at another.
        if (value != requestedSpeed_ && refusal_.empty())
            refusal_ = "the speed query was answered with " + std::to_string(value) + ", not " +
                       std::to_string(requestedSpeed_);
        return;
    }
    // The first difference is the one kept. SET-DATASIZE 8 answered with 7 reads "SET-DATASIZE 8
    // was answered with 7".
    if (value != request.value && refusal_.empty())
        refusal_ = std::string(commandName(command)) + " " + std::to_string(request.value) +
                   " was answered with " + std::to_string(value);
}

void Rfc2217Client::notified(ComPortCommand command, std::uint8_t value) {
    if (command == ComPortCommand::NotifyLineState) {
        // One notification may carry several errors: 0x0C counts one parity and one framing error.
        counts_.overrun += bit(value, kLineOverrun);
        counts_.parity += bit(value, kLineParity);
        counts_.frame += bit(value, kLineFraming);
        counts_.breaks += bit(value, kLineBreak);
        return;
    }
    // A change is told by its delta bit, or seen against the state notified before.
    const std::uint8_t changed = modemState_ ? (*modemState_ ^ value) : 0;
    // The or counts a change once even if both signs show it: after 0x10, a value of 0x01 has the
    // delta bit set and CTS gone, and adds 1. The first notification has no earlier state, so only
    // its delta bits count.
    counts_.cts += bit(value, kModemCtsDelta) | bit(changed, kModemCts);
    counts_.dsr += bit(value, kModemDsrDelta) | bit(changed, kModemDsr);
    counts_.ri += bit(value, kModemRiTrailingEdge) | bit(changed, kModemRi);
    counts_.dcd += bit(value, kModemDcdDelta) | bit(changed, kModemDcd);
    modemState_ = value;
}

std::optional<ModemInputs> Rfc2217Client::modemInputs() const noexcept {
    if (!modemState_)
        return std::nullopt;
    const std::uint8_t state = *modemState_;
    return ModemInputs{.cts = (state & kModemCts) != 0,
                       .dsr = (state & kModemDsr) != 0,
                       .dcd = (state & kModemDcd) != 0,
                       .ri = (state & kModemRi) != 0};
}

void Rfc2217Client::requestLine(std::uint32_t baud) {
    requests_.clear();
    refusal_.clear();
    modemLineAnswers_ = 0;
    requestedSpeed_ = baud;
    await(ComPortCommand::SetBaudRate, baud, 4, true);
    await(ComPortCommand::SetDataSize, kDataBits, 1, true);
    await(ComPortCommand::SetParity, kParityNone, 1, true);
    await(ComPortCommand::SetStopSize, kStopBitsOne, 1, true);
    await(ComPortCommand::SetControl, kControlNoFlow, 1, true);
    // Not required, so a server silent about DTR and RTS does not hold answered() back.
    await(ComPortCommand::SetControl, kControlDtrOn, 1, false);
    await(ComPortCommand::SetControl, kControlRtsOn, 1, false);
    // The masks are sent without an entry in requests_: their answers are ignored and nobody waits
    // for them.
    sendCommand(ComPortCommand::SetLineStateMask, kLineStateMask, 1);
    sendCommand(ComPortCommand::SetModemStateMask, kModemStateMask, 1);
    await(ComPortCommand::SetBaudRate, 0, 4, true, /*isQuery=*/true);
}

void Rfc2217Client::requestSpeed(std::uint32_t baud) {
    // Dropping the old requests leaves answered() waiting for this speed alone. modemLineAnswers_
    // stays as requestLine() left it.
    requests_.clear();
    refusal_.clear();
    await(ComPortCommand::SetBaudRate, baud, 4, true);
}

void Rfc2217Client::purgeTransmit() {
    sendCommand(ComPortCommand::PurgeData, kPurgeTransmit, 1);
}

void Rfc2217Client::send(std::uint8_t verb, std::uint8_t option) {
    outgoing_.insert(outgoing_.end(), {kIac, verb, option});
}

void Rfc2217Client::sendCommand(ComPortCommand command, std::uint32_t value, std::size_t width) {
    // Room for option, command and a value of at most four bytes, so width must not exceed 4.
    std::uint8_t bytes[6] = {kComPortOption, static_cast<std::uint8_t>(command)};
    for (std::size_t i = 0; i < width; ++i)
        bytes[2 + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    outgoing_.insert(outgoing_.end(), {kIac, kSb});
    // Only the payload is doubled, never the IAC of the framing: speed 65280 (00 00 FF 00) goes
    // out as 00 00 FF FF 00.
    appendData(std::span(bytes, 2 + width), outgoing_);
    outgoing_.insert(outgoing_.end(), {kIac, kSe});
}

// Returns at once; the waiting is the entry left in requests_, which answer() removes.
void Rfc2217Client::await(ComPortCommand command, std::uint32_t value, std::size_t width,
                          bool required, bool isQuery) {
    sendCommand(command, value, width);
    requests_.push_back({command, value, required, isQuery});
}

void Rfc2217Client::failWith(std::string text) {
    if (fault_.empty())
        fault_ = std::move(text);
}

} // namespace vemra::telnet

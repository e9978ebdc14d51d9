/*
 * Turns the shared decoder's per-byte results into batches of data and events, and builds the byte
 * strings for the opposite direction. Between calls the only state is the shared decoder held by
 * Decoder, so each connection needs its own Decoder, fed in arrival order. The encoding functions
 * keep no state.
 */
#include "tools/repeater/telnet.h"

#include "telnet/rfc2217_client.h"

#include <span>

namespace vemra::repeater::telnet {

using vemra::telnet::kIac;
using vemra::telnet::kSb;
using vemra::telnet::kSe;

namespace {

Kind kindOf(vemra::telnet::Verb verb) {
    switch (verb) {
    case vemra::telnet::Verb::Will:
        return Kind::Will;
    case vemra::telnet::Verb::Wont:
        return Kind::Wont;
    case vemra::telnet::Verb::Do:
        return Kind::Do;
    case vemra::telnet::Verb::Dont:
        break;
    }
    // Dont leaves the switch to reach this return, so a value is returned on every path.
    return Kind::Dont;
}

} // namespace

Decoded Decoder::feed(std::string_view bytes) {
    Decoded decoded;
    for (const char byte : bytes)
        step(static_cast<std::uint8_t>(byte), decoded);
    return decoded;
}

void Decoder::step(std::uint8_t byte, Decoded& into) {
    using Step = vemra::telnet::Step;
    if (bytes_.faulted())
        return; // the Fault event has been given once; nothing more is read
    switch (bytes_.feed(byte)) {
    case Step::Nothing:
        return;
    case Step::Data:
        into.data.push_back(static_cast<char>(byte));
        return;
    case Step::Negotiation:
        // The current data size fixes the event's place: for "ab", IAC DO 0, "c" in one batch,
        // data ends as "abc" and the event has at = 2.
        into.events.push_back({kindOf(bytes_.verb()), bytes_.option(), {}, into.data.size()});
        return;
    case Step::Subnegotiation: {
        const auto sub = bytes_.subnegotiation();
        if (sub.empty())
            return; // IAC SB IAC SE: not even an option to answer
        into.events.push_back({Kind::Subnegotiation, sub.front(),
                               std::string(sub.begin() + 1, sub.end()), into.data.size()});
        return;
    }
    case Step::Fault:
        into.events.push_back({Kind::Fault, 0, {}, into.data.size()});
        return;
    }
}

std::string escaped(std::string_view data) {
    // The client's own rule for data on the wire, so the two sides cannot double 0xFF apart.
    std::vector<std::uint8_t> wire;
    vemra::telnet::Rfc2217Client::appendData(
        std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), wire);
    return std::string(wire.begin(), wire.end());
}

std::string negotiation(std::uint8_t verb, std::uint8_t option) {
    // The braces build the string from a list of characters, so option 0 stays a real third byte
    // and does not end the string.
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string subnegotiation(std::uint8_t option, std::string_view bytes) {
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    // Only the payload is doubled, as the framing IACs must stay single: payload FF 01 goes out as
    // IAC SB option FF FF 01 IAC SE.
    out += escaped(bytes);
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(kSe));
    return out;
}

} // namespace vemra::repeater::telnet

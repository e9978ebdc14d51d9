// Feeds arbitrary bytes from a "server" to the Com Port Control client in arbitrary pieces, with
// line requests between them, and checks that the data it gives back never outgrows what came
// in, that it never answers with more than it was sent, and that after a fault it takes nothing
// more.

#include "telnet/rfc2217_client.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition))                                                                          \
            std::abort();                                                                          \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vemra::telnet::Rfc2217Client client;
    std::size_t at = 0;
    while (at < size) {
        // The first byte of each piece says how long it is and whether a request goes first.
        const std::uint8_t head = data[at++];
        if (head & 0x80)
            client.requestLine(9600);
        else if (head & 0x40)
            client.requestSpeed(300);
        const std::size_t length = std::min<std::size_t>(head & 0x3F, size - at);
        std::vector<std::uint8_t> piece(data + at, data + at + length);
        at += length;
        const bool faultedBefore = !client.fault().empty();
        client.outgoing().clear(); // sent, as the driver sends it
        const std::size_t out = client.received(piece);
        CHECK(out <= length);
        CHECK(!faultedBefore || out == 0);
        // An answer is three bytes for a negotiation of three: the client never says more than
        // it heard, so a storm cannot make it grow.
        CHECK(client.outgoing().size() <= length + 2); // + a negotiation begun before
    }
    return 0;
}

/*
 * Joins the listener to the port when asked, and sends strings as blocks.
 */
#include "port_rig.h"

#include <cstdint>

namespace vemra::test {

PortRig::PortRig(Reader reader) {
    if (reader == Reader::Recording)
        port.SetReader(&listener);
}

void PortRig::put(const std::string& bytes) {
    // The length is 16 bits wide, so `bytes` must hold at most 65535.
    port.PutBlock(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

} // namespace vemra::test

#pragma once
// What a device tells of its line beside the bytes: the errors and modem-input transitions its
// UART counted (Linux TIOCGICOUNT), and the state of its modem inputs (TIOCMGET). Counts are
// since the port was opened; a device that cannot tell (a pty, many USB adapters) gives nothing.

#include <cstdint>
#include <optional>

namespace vemra {

struct LineCounts {
    std::uint64_t frame = 0;
    std::uint64_t parity = 0;
    std::uint64_t overrun = 0;
    std::uint64_t breaks = 0;
    std::uint64_t bufferOverrun = 0; // the kernel's buffer, not the UART's
    // Transitions of the modem inputs.
    std::uint64_t cts = 0;
    std::uint64_t dsr = 0;
    std::uint64_t ri = 0;
    std::uint64_t dcd = 0;

    std::uint64_t errors() const noexcept {
        return frame + parity + overrun + breaks + bufferOverrun;
    }
    bool operator==(const LineCounts&) const = default;
};

struct ModemInputs {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
    bool operator==(const ModemInputs&) const = default;
};

} // namespace vemra

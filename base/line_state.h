#pragma once
// What a device tells of its line beside the bytes: the errors and modem-input transitions its
// UART counted (Linux TIOCGICOUNT), and the state of its modem inputs (TIOCMGET). Counts are
// since the port was opened; a device that cannot tell (a pty, many USB adapters) gives nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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
    // Adds `more`'s error counts, or its transitions.
    void addErrors(const LineCounts& more) noexcept;
    void addTransitions(const LineCounts& more) noexcept {
        cts += more.cts;
        dsr += more.dsr;
        ri += more.ri;
        dcd += more.dcd;
    }
    bool operator==(const LineCounts&) const = default;
};

// The kinds of line error, in the order they are told everywhere: the word for each in the log
// and the metrics, and for people one and many of it.
struct LineErrorKind {
    std::string_view name;
    std::string_view one;
    std::string_view many;
    std::uint64_t LineCounts::*count;
};
inline constexpr std::array<LineErrorKind, 5> kLineErrorKinds{{
    {"frame", "frame error", "frame errors", &LineCounts::frame},
    {"parity", "parity error", "parity errors", &LineCounts::parity},
    {"overrun", "overrun", "overruns", &LineCounts::overrun},
    {"break", "break", "breaks", &LineCounts::breaks},
    {"buffer", "buffer overrun", "buffer overruns", &LineCounts::bufferOverrun},
}};

inline void LineCounts::addErrors(const LineCounts& more) noexcept {
    for (const LineErrorKind& kind : kLineErrorKinds)
        this->*kind.count += more.*kind.count;
}

struct ModemInputs {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
    bool operator==(const ModemInputs&) const = default;
};

} // namespace vemra

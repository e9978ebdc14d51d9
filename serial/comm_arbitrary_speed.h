#pragma once
// Linux's arbitrary-speed interface (termios2 with BOTHER), for speeds that have no termios
// constant. It lives in its own source file because its header, <asm/termbits.h>, cannot be
// included beside <termios.h>.

#include <cstdint>

namespace vemra::linux_tty {

// The parts of a line state that the arbitrary-speed call applies besides the speed. The flag
// words have the same bit values in <termios.h> and the kernel's termios2.
struct LineFlags {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0; // its speed bits are replaced
    std::uint32_t lflag = 0;
    std::uint8_t vmin = 0;
    std::uint8_t vtime = 0;
};

// Applies `flags` and `baud` bits per second (input and output) in one call, at once.
// Returns 0, or the errno of the refusal.
int applyWithSpeed(int fd, const LineFlags& flags, std::uint32_t baud) noexcept;

// The output speed the device reports, in bits per second. Returns 0, or the errno.
int readSpeed(int fd, std::uint32_t& baud) noexcept;

} // namespace vemra::linux_tty

#include "serial/comm_arbitrary_speed.h"

#include "base/posix_fd.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vemra::linux_tty {

int applyWithSpeed(int fd, const LineFlags& flags, std::uint32_t baud) noexcept {
    termios2 line{};
    if (sys::retry([&] { return ::ioctl(fd, TCGETS2, &line); }) != 0)
        return errno;
    line.c_iflag = flags.iflag;
    line.c_oflag = flags.oflag;
    line.c_lflag = flags.lflag;
    // BOTHER in both speed fields: the speeds are the numbers in c_ispeed and c_ospeed.
    line.c_cflag = (flags.cflag & ~(CBAUD | CIBAUD)) | BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = baud;
    line.c_ospeed = baud;
    line.c_cc[VMIN] = flags.vmin;
    line.c_cc[VTIME] = flags.vtime;
    if (sys::retry([&] { return ::ioctl(fd, TCSETS2, &line); }) != 0)
        return errno;
    return 0;
}

int readSpeed(int fd, std::uint32_t& baud) noexcept {
    termios2 line{};
    if (sys::retry([&] { return ::ioctl(fd, TCGETS2, &line); }) != 0)
        return errno;
    // The kernel keeps c_ospeed as the real speed also when it was set by a termios constant.
    baud = line.c_ospeed;
    return 0;
}

} // namespace vemra::linux_tty

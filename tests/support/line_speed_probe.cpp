// Reads a terminal's speed through termios2, which also shows speeds that have no termios
// constant. Its own file: <asm/termbits.h> cannot be included beside <termios.h>.

#include <asm/termbits.h>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/ioctl.h>
#include <system_error>

namespace vemra::test {

std::uint32_t kernelOutputSpeed(int fd) {
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0)
        throw std::system_error(errno, std::generic_category(), "TCGETS2");
    return line.c_ospeed;
}

} // namespace vemra::test

// Preloaded (LD_PRELOAD) into the serial terminal a benchmark runs beside the program, so that it
// can work on a pty as on a serial port:
// - A pty has no modem lines: TIOCMGET and the calls that set them fail with ENOTTY, and a
//   terminal that polls them (gtkterm does, ten times a second) closes its port at the first
//   failure. On a terminal that has none, they answer here as if DTR, RTS, CTS, DSR and CD were
//   up, and a change is taken and dropped.
// - No on-board serial port (ttyS, below) is ever opened: on these machines the first is the
//   system console, and the terminal's own port list names such devices. An opening of one fails
//   with EACCES.

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

template <class Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool isSerialPortOfTheMachine(const char* path) {
    return path != nullptr && std::strncmp(path, "/dev/ttyS", 9) == 0;
}

// An opening of `path` by `open`, but for the machine's own serial ports.
template <class Open> int unlessSerialPort(const char* path, Open open) {
    if (isSerialPortOfTheMachine(path)) {
        errno = EACCES;
        return -1;
    }
    return open();
}

// The mode argument exists only when the flags create a file.
mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(arguments, int))
               : 0;
}

} // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static const auto real = next<int (*)(int, unsigned long, void*)>("ioctl");
    const int result = real(fd, request, argument);
    if (result != -1 || errno != ENOTTY || !isatty(fd))
        return result;
    if (request == TIOCMGET) {
        *static_cast<int*>(argument) = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
        return 0;
    }
    if (request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC)
        return 0;
    return result;
}

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, mode_t)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return unlessSerialPort(path, [&] { return real(path, flags, mode); });
}

int openat(int directory, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, mode_t)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return unlessSerialPort(path, [&] { return real(directory, path, flags, mode); });
}

// The same functions under their large-file names.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int directory, const char* path, int flags, ...) __attribute__((alias("openat")));

} // extern "C"

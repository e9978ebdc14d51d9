#include "serial/comm_port_guard.h"

#include "base/ascii_text.h"
#include "base/integer_text.h"
#include "base/posix_fd.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vemra {

namespace {

// /dev/console: the console whatever the kernel's list names.
const dev_t kConsoleDevice = makedev(5, 1);

// No Linux process id is larger (PID_MAX_LIMIT on 64-bit systems): four bytes of text such as
// "1 2\n" read as a binary number come out far above it.
constexpr std::int32_t kPidLimit = 4 * 1024 * 1024;

// "major:minor", the last column of a console line.
std::optional<dev_t> deviceNumber(std::string_view line) {
    line = trimmed(line, kBlanksAndLineEnds);
    const auto start = line.find_last_of(" \t");
    const std::string_view column = start == std::string_view::npos ? line : line.substr(start + 1);
    const auto colon = column.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto major = wholeNumber<unsigned>(column.substr(0, colon));
    const auto minor = wholeNumber<unsigned>(column.substr(colon + 1));
    if (!major || !minor)
        return std::nullopt;
    return makedev(*major, *minor);
}

bool processLives(pid_t pid) {
    // EPERM: it exists but belongs to someone we may not signal.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The first bytes of a regular file at `path` that is not a link, or nothing. Never opens
// anything else: a device node or a link put in a lock directory is not a lock.
std::optional<std::string> smallRegularFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    sys::UniqueFd fd(sys::retry(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::array<char, 64> bytes{}; // a lock holds 11 bytes at most; more is not a lock
    const ssize_t count = sys::retry([&] { return ::read(fd.get(), bytes.data(), bytes.size()); });
    if (count < 0)
        return std::nullopt;
    return std::string(bytes.data(), static_cast<std::size_t>(count));
}

} // namespace

std::optional<std::vector<dev_t>> consoleDevices(const std::filesystem::path& list) {
    std::ifstream in(list);
    if (!in)
        return std::nullopt;
    std::vector<dev_t> devices;
    for (std::string line; std::getline(in, line);) {
        if (const auto device = deviceNumber(line))
            devices.push_back(*device);
    }
    if (in.bad())
        return std::nullopt;
    return devices;
}

bool isSystemConsole(dev_t device, const std::filesystem::path& list) {
    if (device == kConsoleDevice)
        return true;
    const auto consoles = consoleDevices(list);
    return consoles && std::find(consoles->begin(), consoles->end(), device) != consoles->end();
}

std::optional<pid_t> lockFilePid(std::string_view bytes) {
    // ASCII first: "  4242\n" or "4242". A binary pid made of digit bytes alone would be far
    // above any real pid, so reading such bytes as text loses nothing.
    const std::string_view text = trimmed(bytes, kBlanksAndLineEnds);
    if (const auto pid = text.starts_with('-') ? std::nullopt : wholeNumber<pid_t>(text))
        return *pid > 0 ? std::optional<pid_t>(*pid) : std::nullopt;
    if (bytes.size() == sizeof(std::int32_t)) {
        std::int32_t pid = 0;
        std::memcpy(&pid, bytes.data(), sizeof pid);
        if (pid > 0 && pid <= kPidLimit)
            return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

std::optional<pid_t> uucpLockHolder(const std::vector<std::filesystem::path>& directories,
                                    const std::filesystem::path& name) {
    for (const auto& directory : directories) {
        const auto bytes = smallRegularFile(directory / ("LCK.." + name.string()));
        if (!bytes)
            continue;
        if (const auto pid = lockFilePid(*bytes); pid && processLives(*pid))
            return pid;
    }
    return std::nullopt;
}

} // namespace vemra

#include "tools/repeater/pty_port.h"

#include "base/posix_fd.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace vemra::repeater {

namespace {

constexpr std::string_view kPtsDir = "/dev/pts/";

[[noreturn]] void fail(const std::string& what, int error = errno) {
    throw SetupError(what + ": " + std::strerror(error));
}

std::string readLink(const std::filesystem::path& link) {
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
    return n < 0 ? std::string() : std::string(target.data(), static_cast<std::size_t>(n));
}

void setCloseOnExec(int fd) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        fail("fcntl(FD_CLOEXEC)");
}

} // namespace

Existing classifyExisting(const std::filesystem::path& link) {
    struct stat info {};
    if (::lstat(link.c_str(), &info) != 0)
        return errno == ENOENT ? Existing::Nothing : Existing::Other;
    if (!S_ISLNK(info.st_mode))
        return Existing::Other;
    const bool intoPts = readLink(link).starts_with(kPtsDir);
    const bool dangling = ::stat(link.c_str(), &info) != 0 && errno == ENOENT;
    return intoPts && dangling ? Existing::StaleLink : Existing::Other;
}

PtyPort::PtyPort(std::string name, const std::filesystem::path& dir)
    : name_(std::move(name))
    , link_(dir / name_) {
    std::array<char, 256> slaveName{};
    // Raw from the start, so nothing is echoed or translated until Vemra applies its own
    // settings (and if it applies none).
    termios raw{};
    ::cfmakeraw(&raw);
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, slaveName.data(), &raw, nullptr) != 0)
        fail("cannot make a pseudo-terminal for " + name_);
    master_ = sys::UniqueFd(master);
    slave_ = sys::UniqueFd(slave);
    slavePath_ = slaveName.data();
    setCloseOnExec(master_.get());
    setCloseOnExec(slave_.get());
    const int flags = ::fcntl(master_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        fail("fcntl(O_NONBLOCK)");

    switch (classifyExisting(link_)) {
    case Existing::Nothing:
        break;
    case Existing::StaleLink:
        if (::unlink(link_.c_str()) != 0 && errno != ENOENT)
            fail("cannot remove the stale link " + link_.string());
        replacedStale_ = true;
        break;
    case Existing::Other:
        throw SetupError(link_.string() +
                         " already exists and is not a leftover of this simulator; "
                         "not replacing it (remove it or choose another --dir)");
    }
    // symlink() refuses to overwrite, so a file that appeared meanwhile is left alone too.
    if (::symlink(slavePath_.c_str(), link_.c_str()) != 0) {
        if (errno == EEXIST)
            throw SetupError(link_.string() + " already exists; not replacing it");
        fail("cannot create the link " + link_.string());
    }
    linked_ = true;
}

PtyPort::PtyPort(PtyPort&& other) noexcept
    : name_(std::move(other.name_))
    , link_(std::move(other.link_))
    , slavePath_(std::move(other.slavePath_))
    , master_(std::move(other.master_))
    , slave_(std::move(other.slave_))
    , linked_(std::exchange(other.linked_, false))
    , replacedStale_(other.replacedStale_) {}

PtyPort::~PtyPort() {
    // Someone may have put their own file there since; only our own link goes.
    if (linked_ && readLink(link_) == slavePath_)
        ::unlink(link_.c_str());
}

} // namespace vemra::repeater

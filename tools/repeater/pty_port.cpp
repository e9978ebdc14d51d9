#include "tools/repeater/pty_port.h"

#include <algorithm>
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

// A target this simulator could have made: a pts node by number, or the hung-up placeholder.
bool oursInForm(std::string_view target) {
    if (target == kHungUpTarget)
        return true;
    if (!target.starts_with(kPtsDir))
        return false;
    const std::string_view number = target.substr(kPtsDir.size());
    return !number.empty() &&
           std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

void setCloseOnExec(int fd) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        fail("fcntl(FD_CLOEXEC)");
}

} // namespace

Existing classifyExisting(const std::filesystem::path& link) {
    struct stat self {};
    if (::lstat(link.c_str(), &self) != 0)
        return errno == ENOENT ? Existing::Nothing : Existing::Other;
    if (!S_ISLNK(self.st_mode) || !oursInForm(readLink(link)))
        return Existing::Other;
    struct stat target {};
    if (::stat(link.c_str(), &target) != 0)
        return errno == ENOENT ? Existing::StaleLink : Existing::Other;
    // A live pty that was made after the link cannot be the one the link was made for. (A
    // symbolic link's time is that of its making; a pts node's change time that of its own.)
    return S_ISCHR(target.st_mode) && later(target.st_ctim, self.st_mtim) ? Existing::StaleLink
                                                                          : Existing::Other;
}

std::string alreadyExists(const std::filesystem::path& link) {
    return link.string() + " already exists and is not a leftover of this simulator; not "
                           "replacing it (remove it or choose another --dir)";
}

std::vector<std::filesystem::path> claimLinks(const std::vector<std::filesystem::path>& links) {
    std::vector<std::filesystem::path> stale;
    for (const auto& link : links) {
        switch (classifyExisting(link)) {
        case Existing::Nothing:
            break;
        case Existing::StaleLink:
            stale.push_back(link);
            break;
        case Existing::Other:
            throw SetupError(alreadyExists(link));
        }
    }
    for (const auto& link : stale) {
        if (::unlink(link.c_str()) != 0 && errno != ENOENT)
            fail("cannot remove the stale link " + link.string());
    }
    return stale;
}

Pty::Pty(const std::string& portName) {
    std::array<char, 256> slaveName{};
    // Raw from the start, so nothing is echoed or translated until Vemra applies its own
    // settings (and if it applies none).
    termios raw{};
    ::cfmakeraw(&raw);
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, slaveName.data(), &raw, nullptr) != 0)
        fail("cannot make a pseudo-terminal for " + portName);
    master_ = sys::UniqueFd(master);
    slave_ = sys::UniqueFd(slave);
    slavePath_ = slaveName.data();
    setCloseOnExec(master_.get());
    setCloseOnExec(slave_.get());
    const int flags = ::fcntl(master_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        fail("fcntl(O_NONBLOCK)");
}

ComLink::ComLink(std::filesystem::path link, std::string target)
    : link_(std::move(link))
    , target_(std::move(target)) {
    // symlink() refuses to overwrite, so a file that appeared since the names were claimed is
    // left alone too.
    if (::symlink(target_.c_str(), link_.c_str()) != 0) {
        if (errno == EEXIST)
            throw SetupError(alreadyExists(link_));
        fail("cannot create the link " + link_.string());
    }
    owned_ = true;
}

ComLink::ComLink(ComLink&& other) noexcept
    : link_(std::move(other.link_))
    , target_(std::move(other.target_))
    , owned_(std::exchange(other.owned_, false)) {}

ComLink::~ComLink() {
    // Someone may have put their own file there since; only our own link goes.
    if (owned_ && readLink(link_) == target_)
        ::unlink(link_.c_str());
}

void ComLink::retarget(const std::string& target) {
    if (!owned_ || readLink(link_) != target_) {
        owned_ = false;
        throw SetupError(alreadyExists(link_));
    }
    // A new link beside it, renamed over it: rename() replaces in one step.
    const auto temporary = link_.parent_path() / ('.' + link_.filename().string() +
                                                  ".vemra-repeater." + std::to_string(::getpid()));
    ::unlink(temporary.c_str()); // a leftover of a run with our PID that was killed right here
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        fail("cannot create the link " + temporary.string());
    if (::rename(temporary.c_str(), link_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot replace the link " + link_.string(), error);
    }
    target_ = target;
}

} // namespace vemra::repeater

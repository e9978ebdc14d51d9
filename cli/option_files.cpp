#include "cli/option_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra {

namespace {

// Where a file not there yet would be made: the last link of `path` that leads nowhere is
// followed, then the folder resolved, links and `..` alike.
std::filesystem::path whereItWouldBe(std::filesystem::path path) {
    constexpr int kMaxLinks = 40; // as the kernel's own limit
    std::error_code error;
    for (int hops = 0; hops < kMaxLinks && std::filesystem::is_symlink(path, error); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error)
            break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(absolute.parent_path(), error);
    return (error ? absolute.parent_path().lexically_normal() : folder) / absolute.filename();
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    const bool firstExists = ::stat(a.c_str(), &first) == 0;
    const bool secondExists = ::stat(b.c_str(), &second) == 0;
    if (firstExists || secondExists)
        return firstExists && secondExists && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    return whereItWouldBe(a) == whereItWouldBe(b);
}

std::optional<std::string>
oneFileTwice(const std::vector<std::pair<std::string, std::string>>& files) {
    for (auto first = files.begin(); first != files.end(); ++first) {
        for (auto second = std::next(first); second != files.end(); ++second) {
            if (!first->second.empty() && !second->second.empty() &&
                sameFile(first->second, second->second))
                return "--" + first->first + " and --" + second->first +
                       " name the same file; give each a file of its own";
        }
    }
    return std::nullopt;
}

std::variant<AppendFile, std::string> openForAppending(const std::string& path) {
    // Without O_NONBLOCK the open of a FIFO waits for its reader, and nothing (no signal either,
    // before the event loop runs) could end the wait.
    sys::UniqueFd fd(sys::retry([&] {
        return ::open(path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    }));
    if (!fd.valid())
        return std::string(errno == ENXIO ? "it is a pipe that nobody reads"
                                          : std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::string("it is a folder");
    // The writer thread may wait for a slow file; nothing else does.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return AppendFile{std::move(fd), path};
}

} // namespace vemra

#include "soak/report_file.h"

#include "base/posix_fd.h"
#include "settings/atomic_file.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra::soak {

namespace {

// The first version of a file that is not there yet: written whole under a temporary name of
// the rewrite's pattern (".NAME.tmp" and six characters, so a stale one is cleared by the next
// rewrite), given `mode`, synced and renamed into place.
bool writeFirst(const std::string& path, std::string_view contents, mode_t mode) {
    const std::filesystem::path target(path);
    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".tmpXXXXXX")).string();
    sys::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid())
        return false;
    bool written = ::fchmod(fd.get(), mode) == 0 && sys::writeAll(fd.get(), contents);
    written = written && sys::retry([&] { return ::fsync(fd.get()); }) == 0 && fd.close() &&
              ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

} // namespace

bool replaceReport(const std::string& path, std::string_view contents, mode_t mode) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return writeFirst(path, contents, mode);
    return rewriteFileAtomically(path, [&](PieceReader& old) -> std::optional<Splice> {
        struct stat now {};
        const auto size = old.fd() >= 0 && ::fstat(old.fd(), &now) == 0
                              ? static_cast<std::uint64_t>(now.st_size)
                              : std::uint64_t{0};
        return Splice{0, size, std::string(contents)};
    });
}

} // namespace vemra::soak

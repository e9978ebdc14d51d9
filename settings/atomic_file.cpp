#include "atomic_file.h"

#include "base/posix_fd.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vemra {

namespace {

std::atomic<RewriteStepHook> rewriteStepHook{nullptr};

void reach(RewriteStep step) {
    if (const auto hook = rewriteStepHook.load())
        hook(step);
}

sys::UniqueFd openFile(const std::string& path, int flags, mode_t mode = 0) noexcept {
    return sys::UniqueFd(sys::retry([&] { return ::open(path.c_str(), flags, mode); }));
}

bool readAll(int fd, std::string& out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = sys::retry([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

bool writeAll(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t put = sys::retry([&] { return ::write(fd, data.data(), data.size()); });
        if (put <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path finally names once symbolic links are followed; the path itself when that
// file does not exist yet. Nothing for a loop or a path that cannot be looked at.
std::optional<std::string> followLinks(std::string path) {
    constexpr int kMaxLinks = 40; // as the kernel's own limit
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (sys::retry([&] { return ::lstat(path.c_str(), &st); }) != 0)
            return errno == ENOENT ? std::optional(path) : std::nullopt;
        if (!S_ISLNK(st.st_mode))
            return path;
        std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
            return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        path = target.front() == '/' ? target : directoryOf(path) + target;
    }
    return std::nullopt;
}

std::string randomSuffix() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Uniqueness comes from O_EXCL and the retries; this only has to vary.
        std::uint64_t mix = static_cast<std::uint64_t>(
                                std::chrono::steady_clock::now().time_since_epoch().count()) ^
                            (static_cast<std::uint64_t>(::getpid()) << 32);
        for (auto& byte : bytes) {
            byte = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string suffix;
    for (const auto byte : bytes)
        suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return suffix;
}

// A temporary file beside the file it will replace, removed again unless it was renamed.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) {
        const std::string stem = directoryOf(target) + "." + nameOf(target) + ".tmp";
        for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
            path_ = stem + randomSuffix();
            // 0666 lets the umask decide for a new file, as for any file the user creates.
            fd_ = openFile(path_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (!fd_.valid() && errno != EEXIST)
                break;
        }
        if (!fd_.valid())
            path_.clear();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        fd_ = sys::UniqueFd();
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    bool valid() const noexcept { return fd_.valid(); }
    int fd() const noexcept { return fd_.get(); }
    bool close() noexcept { return fd_.close(); }

    bool renameTo(const std::string& target) noexcept {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
    sys::UniqueFd fd_;
};

void syncDirectory(const std::string& directory) noexcept {
    const auto fd = openFile(directory.empty() ? std::string(".") : directory,
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd.valid())
        sys::retry([&] { return ::fsync(fd.get()); });
}

// What a rewrite needs to know of the file it replaces.
// Read-only for us, or read-only by its bits (which root would otherwise walk over).
bool readOnly(const std::string& path, const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

bool writableDirectory(const std::string& directory) {
    const std::string path = directory.empty() ? "." : directory;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !readOnly(path, st);
}

struct OldFile {
    std::string contents;
    std::optional<struct stat> status; // nothing when there is no file yet
};

// The old file, or nothing when it must not be replaced (see the header).
std::optional<OldFile> readOldFile(const std::string& target) {
    const auto fd = openFile(target, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (!fd.valid())
        return errno == ENOENT ? std::optional(OldFile{}) : std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    if (readOnly(target, st))
        return std::nullopt;
    OldFile old{std::string(), st};
    if (!readAll(fd.get(), old.contents))
        return std::nullopt;
    return old;
}

bool rewrite(const std::string& path, const std::function<std::string(std::string_view)>& change) {
    const auto target = followLinks(path);
    if (!target || nameOf(*target).empty() || !writableDirectory(directoryOf(*target)))
        return false;
    const auto oldFile = readOldFile(*target);
    if (!oldFile)
        return false;

    const std::string newContents = change(oldFile->contents);

    TemporaryFile temporary(*target);
    if (!temporary.valid())
        return false;
    if (const auto& st = oldFile->status) {
        // Owner first: a change of owner clears set-id bits that the mode then restores. Only
        // root may give a file away; for others a differing owner simply stays ours.
        if (st->st_uid != ::geteuid() || st->st_gid != ::getegid())
            (void)::fchown(temporary.fd(), st->st_uid, st->st_gid);
        if (::fchmod(temporary.fd(), st->st_mode & 07777) != 0)
            return false;
    }
    reach(RewriteStep::TemporaryCreated);

    const std::string_view data(newContents);
    if (!writeAll(temporary.fd(), data.substr(0, data.size() / 2)))
        return false;
    reach(RewriteStep::TemporaryHalfWritten);
    if (!writeAll(temporary.fd(), data.substr(data.size() / 2)))
        return false;
    if (sys::retry([&] { return ::fsync(temporary.fd()); }) != 0 || !temporary.close())
        return false;
    reach(RewriteStep::TemporarySynced);

    if (!temporary.renameTo(*target))
        return false;
    // The new contents are in place; syncing the directory makes the rename itself durable.
    syncDirectory(directoryOf(*target));
    reach(RewriteStep::Renamed);
    return true;
}

} // namespace

std::optional<std::string> readRegularFile(const std::string& path) noexcept {
    try {
        const auto fd = openFile(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (!fd.valid())
            return std::nullopt;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        std::string contents;
        if (!readAll(fd.get(), contents))
            return std::nullopt;
        return contents;
    } catch (const std::bad_alloc&) {
        return std::nullopt; // a file too large to hold reads as no file
    }
}

bool rewriteFileAtomically(const std::string& path,
                           const std::function<std::string(std::string_view)>& change) {
    try {
        return rewrite(path, change);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void setRewriteStepHook(RewriteStepHook hook) noexcept {
    rewriteStepHook.store(hook);
}

} // namespace vemra

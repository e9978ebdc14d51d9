#include "base/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vemra {

namespace {

constexpr std::size_t kPieceSize = std::size_t{64} * 1024;

std::atomic<std::size_t> pieceSizeSetting{kPieceSize};
std::atomic<RewriteStepHook> rewriteStepHook{nullptr};

void reach(RewriteStep step) {
    if (const auto hook = rewriteStepHook.load())
        hook(step);
}

sys::UniqueFd openFile(const std::string& path, int flags, mode_t mode = 0) noexcept {
    return sys::UniqueFd(sys::retry([&] { return ::open(path.c_str(), flags, mode); }));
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
        path = target.front() == '/' ? target : directoryOf(path).append(target);
    }
    return std::nullopt;
}

// --- Temporary files ------------------------------------------------------------------------

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

std::string temporaryStem(const std::string& fileName) {
    return "." + fileName + ".tmp";
}

std::string randomSuffix() {
    unsigned char bytes[kSuffixLength];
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
        suffix += kAlphabet[byte % kAlphabet.size()];
    return suffix;
}

bool isTemporaryName(std::string_view name, const std::string& stem) {
    if (!name.starts_with(stem) || name.size() != stem.size() + kSuffixLength)
        return false;
    name.remove_prefix(stem.size());
    return name.find_first_not_of(kAlphabet) == std::string_view::npos;
}

// Whether `name` in the directory `dirFd` is still the file open as `fd`.
bool stillNamed(int dirFd, const char* name, int fd) noexcept {
    struct stat byName {};
    struct stat byFd {};
    return ::fstatat(dirFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

bool lockNow(int fd) noexcept {
    return sys::retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

// Removes the temporaries of `fileName` in `directory` that nobody holds locked: those of
// writers that were killed. The lock is held across the removal, so a live writer never loses
// its file, and the file is removed only while its name still names it.
void removeStaleTemporaries(const std::string& directory, const std::string& fileName) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(
        ::opendir(directory.empty() ? "." : directory.c_str()), &::closedir);
    if (!listing)
        return;
    const int dirFd = ::dirfd(listing.get());
    const std::string stem = temporaryStem(fileName);
    while (const dirent* entry = ::readdir(listing.get())) {
        const char* const name = entry->d_name;
        if (!isTemporaryName(name, stem))
            continue;
        constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        sys::UniqueFd fd(sys::retry([&] { return ::openat(dirFd, name, O_RDONLY | kFlags); }));
        if (!fd.valid() && errno == EACCES) // a temporary given a write-only mode
            fd =
                sys::UniqueFd(sys::retry([&] { return ::openat(dirFd, name, O_WRONLY | kFlags); }));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue; // never ours: we make only regular files
        if (lockNow(fd.get()) && stillNamed(dirFd, name, fd.get()))
            ::unlinkat(dirFd, name, 0);
    }
}

// A temporary file beside the file it will replace, locked from its creation, removed again
// unless it was renamed.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) {
        const std::string directory = directoryOf(target);
        const std::string stem = temporaryStem(nameOf(target));
        const auto dirFd = openFile(directory.empty() ? std::string(".") : directory,
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int attempt = 0; attempt < 100 && dirFd.valid(); ++attempt) {
            const std::string name = stem + randomSuffix();
            // 0666 lets the umask decide for a new file, as for any file the user creates.
            sys::UniqueFd fd(sys::retry([&] {
                return ::openat(dirFd.get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            }));
            if (!fd.valid()) {
                if (errno == EEXIST)
                    continue;
                break;
            }
            // Between the open and the lock a remover may have taken the new file for a stale
            // one: the name is ours only if it still names the file we hold locked.
            if (!lockNow(fd.get()) || !stillNamed(dirFd.get(), name.c_str(), fd.get()))
                continue;
            lock_ = sys::UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
            if (!lock_.valid()) {
                ::unlinkat(dirFd.get(), name.c_str(), 0);
                break;
            }
            fd_ = std::move(fd);
            path_ = directory + name;
            break;
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        fd_ = sys::UniqueFd();
        if (!path_.empty())
            ::unlink(path_.c_str()); // still under the lock, which goes last
        lock_ = sys::UniqueFd();
    }

    bool valid() const noexcept { return fd_.valid(); }
    int fd() const noexcept { return fd_.get(); }
    // Closes the descriptor written through (late write errors show here); the lock stays.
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
    sys::UniqueFd lock_; // the same open file, so the flock lasts until the name is settled
};

// The writing end of a rewrite, which reports the half-way step when it passes it.
class Output {
public:
    Output(int fd, std::uint64_t total) noexcept
        : fd_(fd)
        , half_(total / 2) {}

    bool put(std::string_view data) {
        while (!halfReported_ && written_ + data.size() >= half_) {
            const auto before = static_cast<std::size_t>(half_ - written_);
            if (!sys::writeAll(fd_, data.substr(0, before)))
                return false;
            written_ += before;
            data.remove_prefix(before);
            halfReported_ = true;
            reach(RewriteStep::TemporaryHalfWritten);
        }
        if (!sys::writeAll(fd_, data))
            return false;
        written_ += data.size();
        return true;
    }

    void finish() {
        if (!halfReported_)
            reach(RewriteStep::TemporaryHalfWritten);
        halfReported_ = true;
    }

private:
    int fd_;
    std::uint64_t half_;
    std::uint64_t written_ = 0;
    bool halfReported_ = false;
};

void syncDirectory(const std::string& directory) noexcept {
    const auto fd = openFile(directory.empty() ? std::string(".") : directory,
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd.valid())
        sys::retry([&] { return ::fsync(fd.get()); });
}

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
    PieceReader reader;                // empty when there is no file yet
    std::optional<struct stat> status; // nothing when there is no file yet
};

// The old file, or nothing when it must not be replaced (see the header).
std::optional<OldFile> openOldFile(const std::string& target) {
    auto fd = openFile(target, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (!fd.valid())
        return errno == ENOENT ? std::optional(OldFile{}) : std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || readOnly(target, st))
        return std::nullopt;
    return OldFile{PieceReader(std::move(fd)), st};
}

// Whether the old file is still as it was when the rewrite began.
bool unchanged(const OldFile& old) noexcept {
    if (!old.status)
        return true;
    struct stat now {};
    return ::fstat(old.reader.fd(), &now) == 0 && now.st_size == old.status->st_size &&
           now.st_mtim.tv_sec == old.status->st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == old.status->st_mtim.tv_nsec;
}

bool rewrite(const std::string& path,
             const std::function<std::optional<Splice>(PieceReader&)>& plan,
             std::optional<mode_t> newMode) {
    const auto target = followLinks(path);
    if (!target || nameOf(*target).empty() || !writableDirectory(directoryOf(*target)))
        return false;
    auto old = openOldFile(*target);
    if (!old)
        return false;
    removeStaleTemporaries(directoryOf(*target), nameOf(*target));

    const auto splice = plan(old->reader);
    const std::uint64_t oldSize =
        old->status ? static_cast<std::uint64_t>(old->status->st_size) : 0;
    if (!splice || splice->at > splice->resume || splice->resume > oldSize || !unchanged(*old))
        return false;

    TemporaryFile temporary(*target);
    if (!temporary.valid())
        return false;
    if (const auto& st = old->status) {
        // Owner first: a change of owner clears set-id bits that the mode then restores. Only
        // root may give a file away; for others a differing owner simply stays ours.
        if (st->st_uid != ::geteuid() || st->st_gid != ::getegid()) {
            [[maybe_unused]] const int given = ::fchown(temporary.fd(), st->st_uid, st->st_gid);
        }
        if (::fchmod(temporary.fd(), st->st_mode & 07777) != 0)
            return false;
    } else if (newMode && ::fchmod(temporary.fd(), *newMode) != 0) {
        return false;
    }
    reach(RewriteStep::TemporaryCreated);

    Output output(temporary.fd(), splice->at + splice->insert.size() + (oldSize - splice->resume));
    const auto copy = [&](std::uint64_t from, std::uint64_t to) {
        bool written = true;
        const auto stopped = old->reader.read(from, to, [&](std::string_view piece) {
            written = output.put(piece);
            return written;
        });
        return written && stopped == to;
    };
    const PieceWriter put = [&](std::string_view piece) { return output.put(piece); };
    if (!copy(0, splice->at) || !output.put(splice->insert) ||
        (splice->produce && !splice->produce(put)) || !copy(splice->resume, oldSize))
        return false;
    output.finish();
    if (!unchanged(*old))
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

std::optional<std::uint64_t> PieceReader::read(std::uint64_t from, std::uint64_t to,
                                               const std::function<bool(std::string_view)>& take) {
    if (!fd_.valid())
        return from; // no file: nothing to read
    const std::size_t size = pieceSize();
    if (bufferSize_ != size) {
        buffer_ = std::make_unique_for_overwrite<char[]>(size);
        bufferSize_ = size;
    }
    std::uint64_t offset = from;
    while (offset < to) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, to - offset));
        const ssize_t got = sys::retry(
            [&] { return ::pread(fd_.get(), buffer_.get(), wanted, static_cast<off_t>(offset)); });
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        offset += static_cast<std::uint64_t>(got);
        if (!take(std::string_view(buffer_.get(), static_cast<std::size_t>(got))))
            break;
    }
    return offset;
}

std::optional<PieceReader> openRegularFile(const std::string& path) noexcept {
    auto fd = openFile(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return PieceReader(std::move(fd));
}

bool rewriteFileAtomically(const std::string& path,
                           const std::function<std::optional<Splice>(PieceReader& old)>& plan) {
    try {
        return rewrite(path, plan, std::nullopt);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool replaceFileAtomically(const std::string& path,
                           const std::function<bool(const PieceWriter& put)>& produce,
                           std::optional<mode_t> newMode) {
    const auto everything = [&](PieceReader& old) -> std::optional<Splice> {
        struct stat now {};
        const auto size = old.fd() >= 0 && ::fstat(old.fd(), &now) == 0
                              ? static_cast<std::uint64_t>(now.st_size)
                              : std::uint64_t{0};
        return Splice{0, size, {}, produce};
    };
    try {
        return rewrite(path, everything, newMode);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::optional<std::string> whyNotReplaceable(const std::string& path) {
    const auto target = followLinks(path);
    if (!target)
        return "its links lead nowhere that can be looked at";
    if (nameOf(*target).empty())
        return "it names no file";
    if (!writableDirectory(directoryOf(*target)))
        return "the folder it is in cannot be written";
    struct stat st {};
    if (::stat(target->c_str(), &st) != 0)
        return std::nullopt; // made at the first rewrite
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (readOnly(*target, st))
        return "it is read-only";
    return std::nullopt;
}

std::size_t pieceSize() noexcept {
    return pieceSizeSetting.load();
}

void setPieceSize(std::size_t bytes) noexcept {
    pieceSizeSetting.store(bytes == 0 ? kPieceSize : bytes);
}

void setRewriteStepHook(RewriteStepHook hook) noexcept {
    rewriteStepHook.store(hook);
}

} // namespace vemra

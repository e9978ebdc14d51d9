#pragma once
// Reading a file piece by piece and crash-safe replacement of a file by an edited copy, the two
// file operations the settings layer is built on. Neither holds more of a file in memory than
// one piece, whatever the file's size.
//
// How this works:
// - Reading takes the file only when it is a regular file; a directory, a FIFO, a device or a
//   file that cannot be opened reads as "no file". It opens with O_NONBLOCK so a FIFO put in
//   the file's place cannot block the program. The bytes come in pieces of at most pieceSize()
//   bytes, all through one buffer.
// - A rewrite never changes the file in place. It follows symbolic links to the real file (so
//   a linked settings file stays a link and the target gets the new contents), lets the caller
//   read the old file and describe the change as one splice (the old bytes before `at` stay,
//   `insert` takes the place of the bytes up to `resume`, the rest stays), copies the old file
//   through the splice into a fresh temporary file in the same directory, gives it the old
//   file's permission bits (and owner, where we may), fsyncs it and renames it over the old
//   one, then fsyncs the directory. A crash, a full disk or a kill at any moment leaves the old
//   file or the new one, never a mix.
// - When the old file's size or modification time changes while it is read and copied, the
//   rewrite fails rather than write a mix of two versions.
// - Temporary files are named ".<name>.tmp" plus six letters and digits, so they are never
//   taken for the file. Each is held under an flock from its creation until it is renamed or
//   removed, and a rewrite first removes every file of that pattern beside the file that no
//   process holds locked: a writer killed midway leaves its temporary only until the next
//   rewrite. A file is taken as a temporary only while its name still names the locked file,
//   so a creator and a remover never take each other's file.
// - A write that fails midway (a full disk, or a file-size limit: EFBIG, as the program
//   ignores SIGXFSZ) fails the rewrite; its temporary is removed and the old file stays.
// - A rewrite fails, and leaves the file alone, when the path names something other than a
//   regular file, or when the existing file or its directory is read-only: not writable for us
//   (access W_OK) or without any write permission bit at all. The second test matters for
//   root, whom permission bits do not stop: a rename would silently override a protection the
//   owner set on purpose.
// - Every system call goes through one wrapper that retries on EINTR.

#include "base/posix_fd.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vemra {

// A regular file read in pieces, or no file at all, which reads as empty.
class PieceReader {
public:
    static constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

    PieceReader() = default;
    explicit PieceReader(sys::UniqueFd fd) noexcept
        : fd_(std::move(fd)) {}

    // Hands the bytes from `from` up to `to` (or up to the end of the file, when that comes
    // first) to `take`, one piece at a time, and stops early when `take` returns false. Gives
    // the offset it stopped at; nothing when the file could not be read.
    std::optional<std::uint64_t> read(std::uint64_t from, std::uint64_t to,
                                      const std::function<bool(std::string_view)>& take);

    int fd() const noexcept { return fd_.get(); }

private:
    sys::UniqueFd fd_;
    std::unique_ptr<char[]> buffer_; // one piece, made at the first read
    std::size_t bufferSize_ = 0;
};

// The regular file at `path` opened for reading; nothing when there is none or it is something
// else. Never throws.
std::optional<PieceReader> openRegularFile(const std::string& path) noexcept;

// Takes a piece of a file's new contents; false when it could not be written.
using PieceWriter = std::function<bool(std::string_view piece)>;

// A change to a file's bytes: keep [0, at), put `insert` and then what `produce` writes through
// the writer it is given (when there is one), keep [resume, end of file). `produce` returns
// false when it could not make its part, which fails the rewrite.
struct Splice {
    std::uint64_t at = 0;
    std::uint64_t resume = 0;
    std::string insert;
    std::function<bool(const PieceWriter& put)> produce = {};
};

// Replaces the file at `path` by its old contents changed by the splice that `plan` gives
// after reading the old file; a missing file reads as empty and is created. Nothing from
// `plan` fails the rewrite and leaves the file alone. True on success. Never throws, except
// what `plan` throws.
bool rewriteFileAtomically(const std::string& path,
                           const std::function<std::optional<Splice>(PieceReader& old)>& plan);

// Why rewriteFileAtomically would refuse to replace the file at `path` now, in a few words
// ("it is read-only"), or nothing when it would not: checked before a run that rewrites a file
// as it goes, so that a path it may never write is refused at the start.
std::optional<std::string> whyNotReplaceable(const std::string& path);

// Replaces the file at `path` whole by what `produce` writes, piece by piece, so that no more of
// it than a piece is ever held: a rewrite as above whose splice replaces everything. A file
// made new gets `newMode` (whatever the umask), or the umask's choice without one.
bool replaceFileAtomically(const std::string& path,
                           const std::function<bool(const PieceWriter& put)>& produce,
                           std::optional<mode_t> newMode = std::nullopt);

// The size of the pieces files are read and copied in: 64 KiB.
std::size_t pieceSize() noexcept;

// Test seam: another piece size (0 restores the usual one), so that tests and the fuzzer can
// put piece boundaries anywhere in a line.
void setPieceSize(std::size_t bytes) noexcept;

// Test seam: the steps of a rewrite, reported to a hook so that a test can kill the writing
// process between them. The hook is called on the writing thread; nullptr removes it.
enum class RewriteStep {
    TemporaryCreated,     // the temporary file exists, locked, and is empty
    TemporaryHalfWritten, // half of the new contents are in it
    TemporarySynced,      // all of them are in it and on disk, the old file is still in place
    Renamed,              // the new file has taken the old one's place
};
using RewriteStepHook = void (*)(RewriteStep);
void setRewriteStepHook(RewriteStepHook hook) noexcept;

} // namespace vemra

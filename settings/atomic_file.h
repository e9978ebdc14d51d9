#pragma once
// Whole-file reads and crash-safe whole-file replacement, the two file operations the settings
// layer is built on.
//
// How this works:
// - Reading takes the file only when it is a regular file; a directory, a FIFO, a device or a
//   file that cannot be opened reads as "no file". It opens with O_NONBLOCK so a FIFO put in
//   the file's place cannot block the program.
// - A rewrite never changes the file in place. It follows symbolic links to the real file (so
//   a linked settings file stays a link and the target gets the new contents), reads the old
//   contents, computes the new ones, writes them to a fresh temporary file in the same
//   directory (".<name>.tmp" plus six random characters, so it is never taken for the file),
//   gives it the old file's permission bits (and owner, where we may), fsyncs it and renames it
//   over the old one, then fsyncs the directory. A crash, a full disk or a kill at any moment
//   leaves the old file or the new one, never a mix; only a temporary file may be left behind.
// - A rewrite fails, and leaves the file alone, when the path names something other than a
//   regular file, or when the existing file or its directory is read-only: not writable for us
//   (access W_OK) or without any write permission bit at all. The second test matters for
//   root, whom permission bits do not stop: a rename would silently override a protection the
//   owner set on purpose.
// - Every system call goes through one wrapper that retries on EINTR.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vemra {

// The contents of the regular file at `path`, or nothing when there is none or it cannot be
// read. Never throws.
std::optional<std::string> readRegularFile(const std::string& path) noexcept;

// Replaces the file at `path` by `change(old contents)` as described above; a missing file is
// created (its old contents are empty). True on success. Never throws, except what `change`
// throws.
bool rewriteFileAtomically(const std::string& path,
                           const std::function<std::string(std::string_view)>& change);

// Test seam: the steps of a rewrite, reported to a hook so that a test can kill the writing
// process between them. The hook is called on the writing thread; nullptr removes it.
enum class RewriteStep {
    TemporaryCreated,     // the temporary file exists and is empty
    TemporaryHalfWritten, // half of the new contents are in it
    TemporarySynced,      // all of them are in it and on disk, the old file is still in place
    Renamed,              // the new file has taken the old one's place
};
using RewriteStepHook = void (*)(RewriteStep);
void setRewriteStepHook(RewriteStepHook hook) noexcept;

} // namespace vemra

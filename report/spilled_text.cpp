/*
 * Gathers text in memory and moves it to a temporary file in batches, while a list of offsets
 * keeps each piece findable. Offsets count through the whole text, so comparing one with spilled_
 * tells whether its bytes are in the file or still in held_. The first failure to make or write
 * the file is remembered in error_, and reads after it fail with that errno.
 */
#include "report/spilled_text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace vemra::report {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

// An unnamed file for the text, gone with its descriptor.
sys::UniqueFd unnamedFile() {
    const char* const folder = std::getenv("TMPDIR");
    const std::string where = folder && *folder ? folder : "/tmp";
    sys::UniqueFd fd(sys::retry(
        [&] { return ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600); }));
    if (fd.valid())
        return fd;
    // A file system without O_TMPFILE: a named one, unlinked at once.
    std::string name = where + "/.vemra-report.XXXXXX";
    fd = sys::UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.valid())
        ::unlink(name.c_str());
    return fd;
}

} // namespace

std::size_t SpilledText::add(std::string_view text) {
    // With 700,000 bytes and then 500,000 added, the pieces start at 0 and 700,000; the 1,200,000
    // held pass kHeld (1,048,576) and are spilled, so a third piece starts at 1,200,000.
    pieces_.push_back({spilled_ + held_.size(), text.size()});
    held_ += text;
    if (held_.size() >= kHeld)
        spill();
    return pieces_.size() - 1;
}

void SpilledText::spill() {
    if (error_ == 0 && !file_.valid()) {
        file_ = unnamedFile();
        if (!file_.valid())
            error_ = errno;
    }
    if (error_ == 0 && !sys::writeAll(file_.get(), held_))
        error_ = errno != 0 ? errno : ENOSPC;
    // Done after a failure too: held_ stays bounded and later offsets still follow on, while
    // writeRange() refuses before it uses them.
    spilled_ += held_.size();
    held_.clear();
}

bool SpilledText::writeRange(const PieceSink& put, std::size_t at, std::size_t size) const {
    if (error_ != 0) {
        errno = error_;
        return false;
    }
    // A piece lies wholly in the file or wholly in memory: the file takes what is held whole.
    if (at >= spilled_)
        return size == 0 || put(std::string_view(held_).substr(at - spilled_, size));
    const auto piece = std::make_unique_for_overwrite<char[]>(std::min(kPiece, size));
    for (const std::size_t end = at + size; at < end;) {
        const ssize_t got = sys::retry([&] {
            return ::pread(file_.get(), piece.get(), std::min(kPiece, end - at),
                           static_cast<off_t>(at));
        });
        // Reaching the end of the file sets no errno, so a file shorter than the offsets promise
        // is reported as EIO.
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        if (!put(std::string_view(piece.get(), static_cast<std::size_t>(got))))
            return false;
        at += static_cast<std::size_t>(got);
    }
    return true;
}

bool SpilledText::writeTo(const PieceSink& put) const {
    return writeRange(put, 0, spilled_) && writeRange(put, spilled_, held_.size());
}

bool SpilledText::writeTo(const PieceSink& put, std::size_t piece) const {
    return writeRange(put, pieces_.at(piece).at, pieces_.at(piece).size);
}

} // namespace vemra::report

#pragma once
// The bytes of a log file, piece by piece: as they are, or inflated as they come from gzip (zlib),
// as logrotate's compress leaves a log's older files (bay1.log.2.gz). A file of several gzip
// members reads as their bytes one after another.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace vemra::report {

// Whether `start`, a file's first bytes, are gzip's.
bool looksCompressed(std::string_view start) noexcept;

class FilePieces {
public:
    // Reads `fd` (not owned) from where it stands.
    FilePieces(int fd, bool compressed);
    ~FilePieces();
    FilePieces(const FilePieces&) = delete;
    FilePieces& operator=(const FilePieces&) = delete;

    // The next piece, empty at the file's end; or what went wrong, in a few words ("Input/output
    // error", "not whole gzip data (invalid block type)").
    std::variant<std::string_view, std::string> next();

private:
    struct Inflater;

    int fd_;
    std::string buffer_;
    std::unique_ptr<Inflater> inflater_; // a compressed file's
};

} // namespace vemra::report

/*
 * Reads a file descriptor in pieces of up to 1 MiB, raw or through zlib, into one buffer the
 * object keeps. next() returns a view into that buffer, so a call overwrites what the call before
 * it returned. For compressed input the inflater carries its state from call to call: input not
 * yet used, whether the input has ended, and whether a gzip member has just ended. Only the last
 * two together make a proper end.
 */
#include "report/file_pieces.h"

#include "base/posix_fd.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

namespace vemra::report {

namespace {

constexpr std::size_t kPiece = 1 << 20;
constexpr std::size_t kCompressedPiece = 256 * 1024;

} // namespace

bool looksCompressed(std::string_view start) noexcept {
    return start.size() >= 2 && static_cast<unsigned char>(start[0]) == 0x1F &&
           static_cast<unsigned char>(start[1]) == 0x8B;
}

struct FilePieces::Inflater {
    z_stream stream{};
    std::string input = std::string(kCompressedPiece, '\0');
    bool ended = false;   // the input's end was read
    bool between = false; // a member ended: what follows is the next one's, or nothing

    Inflater() {
        // 15 + 32: gzip or zlib, told by the header.
        if (inflateInit2(&stream, 15 + 32) != Z_OK)
            throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream); }
};

FilePieces::FilePieces(int fd, bool compressed)
    : fd_(fd)
    , buffer_(kPiece, '\0') {
    if (compressed)
        inflater_ = std::make_unique<Inflater>();
}

FilePieces::~FilePieces() = default;

std::variant<std::string_view, std::string> FilePieces::next() {
    const auto readInto = [&](char* to, std::size_t size) -> ssize_t {
        return sys::retry([&] { return ::read(fd_, to, size); });
    };
    if (!inflater_) {
        const ssize_t got = readInto(buffer_.data(), buffer_.size());
        if (got < 0)
            return std::string(std::strerror(errno));
        return std::string_view(buffer_.data(), static_cast<std::size_t>(got));
    }
    Inflater& in = *inflater_;
    z_stream& z = in.stream;
    z.next_out = reinterpret_cast<Bytef*>(buffer_.data());
    z.avail_out = static_cast<uInt>(buffer_.size());
    // Goes on until at least one byte is out: an empty piece means the end of the file, yet a
    // header or an empty member inflates to nothing.
    while (z.avail_out == buffer_.size()) {
        if (z.avail_in == 0 && !in.ended) {
            const ssize_t got = readInto(in.input.data(), in.input.size());
            if (got < 0)
                return std::string(std::strerror(errno));
            in.ended = got == 0;
            z.next_in = reinterpret_cast<Bytef*>(in.input.data());
            z.avail_in = static_cast<uInt>(got);
        }
        // An end of input inside a member is an error, and so is compressed input without a single
        // byte, as `between` starts false.
        if (z.avail_in == 0 && in.ended) {
            if (!in.between)
                return std::string("not whole gzip data (it ends too soon)");
            break;
        }
        // inflateReset leaves next_in and avail_in alone, so the next member is read on from the
        // same input.
        if (in.between) {
            // Another member after the one that ended.
            if (inflateReset(&z) != Z_OK)
                return std::string("not whole gzip data");
            in.between = false;
        }
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            in.between = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            return "not whole gzip data (" + std::string(z.msg ? z.msg : "corrupt") + ")";
        }
    }
    return std::string_view(buffer_.data(), buffer_.size() - z.avail_out);
}

} // namespace vemra::report

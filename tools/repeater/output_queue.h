#pragma once
// Bytes waiting for a non-blocking descriptor to take them: appended at the back, written from
// the front as far as the descriptor takes them, never waiting. What has gone is skipped by an
// offset and cut away only once it is more than half the buffer, so a slow reader costs one
// memmove now and then rather than one per write.

#include <cstddef>
#include <string>
#include <string_view>

namespace vemra::repeater {

class OutputQueue {
public:
    enum class Written {
        All,        // nothing waits any more
        WouldBlock, // the descriptor is full for now; poll for POLLOUT and write again
        Failed,     // a real error (errno tells which); what waited is kept
    };

    std::size_t size() const { return bytes_.size() - done_; }
    bool empty() const { return size() == 0; }

    void append(std::string_view bytes) { bytes_.append(bytes); }
    void clear();

    // Writes to `fd` what it takes now.
    Written writeTo(int fd);

private:
    std::string bytes_;
    std::size_t done_ = 0; // how much of bytes_ has been written
};

} // namespace vemra::repeater

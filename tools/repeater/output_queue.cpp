/*
 * Drains the queue in a loop until it is empty or a write stops it, then reclaims the written
 * front on every outcome.
 */
#include "tools/repeater/output_queue.h"

#include "base/posix_fd.h"

#include <cerrno>
#include <unistd.h>

namespace vemra::repeater {

void OutputQueue::clear() {
    bytes_.clear();
    done_ = 0;
}

OutputQueue::Written OutputQueue::writeTo(int fd) {
    Written outcome = Written::All;
    while (!empty()) {
        const ssize_t n =
            sys::retry([&] { return ::write(fd, bytes_.data() + done_, bytes_.size() - done_); });
        if (n < 0 && errno != EAGAIN) {
            outcome = Written::Failed;
            break;
        }
        // A write of 0 also ends the loop, which would otherwise spin without progress.
        if (n <= 0) {
            outcome = Written::WouldBlock;
            break;
        }
        done_ += static_cast<std::size_t>(n);
    }
    if (empty())
        clear();
    else if (done_ > bytes_.size() / 2) {
        // With 100 bytes held, 51 written are cut and 49 move; 50 written stay.
        bytes_.erase(0, done_);
        done_ = 0;
    }
    return outcome;
}

} // namespace vemra::repeater

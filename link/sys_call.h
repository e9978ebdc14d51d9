#pragma once
// The one EINTR retry: a system call that a signal interrupted is simply made again.
// (Not for close(): Linux has released the descriptor even when close reports EINTR.)

#include <cerrno>

namespace vemra::sys {

template <class Call> auto retry(Call&& call) {
    for (;;) {
        const auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}

} // namespace vemra::sys

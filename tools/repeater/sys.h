#pragma once
// System calls go through here once, with the retry after a signal inside.

#include <cerrno>

namespace vemra::repeater {

template <class Call> auto retryEintr(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

} // namespace vemra::repeater

/*
 * The helpers either return a figure, worked out from a list or read from the system, or block the
 * caller on a descriptor. One of the blocking two returns once its whole buffer is written, the
 * other once a terminal's input queue is empty.
 */
#include "bench_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace vemra::bench {

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Four values and five both give the third in order; nothing is averaged.
    return values[values.size() / 2];
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void writeAll(int fd, std::string_view bytes) {
    // A short write drops only the bytes taken, so the next round goes on from there; EINTR
    // matches no branch and is simply tried again.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            std::perror("write");
            std::exit(1);
        }
    }
}

void waitUntilRead(int slaveFd) {
    // poll moves what the master wrote into the slave's input queue before it looks, so bytes
    // still on their way count as waiting.
    for (;;) {
        pollfd state{slaveFd, POLLIN, 0};
        if (::poll(&state, 1, 0) <= 0 || !(state.revents & POLLIN))
            return;
        ::usleep(100);
    }
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace vemra::bench

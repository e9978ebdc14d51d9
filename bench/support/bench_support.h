#pragma once
// What the benchmarks share: the median of their rounds, the CPU time of the thread that runs
// the event loop, writing a whole buffer to a descriptor that is often full (a pty's master
// side), and waiting until a pty's reader has taken everything written to it. A process's CPU
// time and memory come from tests/support (process_figures.h, ChildProcess::cpuTime()), which
// the tests use too.

#include <string>
#include <string_view>
#include <vector>

namespace vemra::bench {

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

// CPU time (user and system) of the calling thread so far, in milliseconds.
double threadCpuMs();

// Writes all of `bytes` to `fd`, waiting whenever it takes no more; a write error ends the
// program.
void writeAll(int fd, std::string_view bytes);

// Waits until nothing written to a pty's master side waits to be read on its slave side
// (`slaveFd`, any descriptor of it): its reader has taken everything.
void waitUntilRead(int slaveFd);

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg has it.
std::string loadAverage();

} // namespace vemra::bench

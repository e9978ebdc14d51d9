#pragma once
// What the kernel counts for a process, read from /proc: for tests that bound a program's CPU
// time or memory, and for the benchmarks' figures.

#include <chrono>
#include <string_view>
#include <sys/types.h>

namespace vemra::test {

// CPU time (user and system) of all the threads `pid` has now, from the scheduler's account
// (/proc/PID/task/*/schedstat, in nanoseconds). Zero once the process is gone.
std::chrono::nanoseconds cpuTimeOf(pid_t pid);

// One figure of /proc/PID/status: "VmRSS" or "VmHWM" in KiB, "voluntary_ctxt_switches", ...
// (a thread's own figures under its thread id); -1 when there is none.
long statusValue(pid_t pid, std::string_view name);

} // namespace vemra::test

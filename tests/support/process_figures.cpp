/*
 * Both functions read /proc afresh on each call, so a figure is a snapshot.
 */
#include "process_figures.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace vemra::test {

std::chrono::nanoseconds cpuTimeOf(pid_t pid) {
    long long total = 0;
    std::error_code gone;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // With the error code, a missing process gives an empty range instead of an exception, and the
    // total stays 0.
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
        std::ifstream stat(task.path() / "schedstat");
        long long ns = 0;
        if (stat >> ns)
            total += ns;
    }
    return std::chrono::nanoseconds(total);
}

long statusValue(pid_t pid, std::string_view name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon rules out longer names that begin alike. "VmRSS" matches "VmRSS:    1234 kB",
        // where stol skips the blanks and returns 1234.
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
            return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

} // namespace vemra::test

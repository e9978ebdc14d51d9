#pragma once
// The logs a report is made of, as files: each opened and checked before any is read (so a
// missing one stops the program before it has made anything), then read piece by piece into
// the report, one run at a time.

#include "base/posix_fd.h"
#include "report/report_page.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace vemra::report {

struct OpenedLog {
    std::string path; // as given
    sys::UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
};

// The log at `path`, or what is wrong with it, in the words of a bad option's message:
// "run.log does not exist", "logs is a folder, not a log", "run.log cannot be read (...)".
std::variant<OpenedLog, std::string> openLog(const std::string& path);

// Whether `path` is one of `logs` (the same file under any name).
bool isOneOf(const std::string& path, const std::vector<OpenedLog>& logs);

// Reads every log into `report`; what a read failed with, or nothing.
std::optional<std::string> readLogs(std::vector<OpenedLog>& logs, ReportPage& report);

} // namespace vemra::report

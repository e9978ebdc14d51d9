#pragma once
// The logs a page is made of, as files: each named file, and each folder's logs (every *.log in
// it with its rotated files, *.log.1 plain and *.log.N.gz compressed, as the shipped logrotate
// rule leaves them), opened and looked into before any is read, so that a missing file, a file
// that is no log or a folder without logs stops the program before it has made anything; then
// read into the page, several logs at once, each log's files one after another (its oldest
// first), so that a run its rotation split is one run.

#include "base/posix_fd.h"
#include "report/report_page.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace vemra::report {

struct OpenedFile {
    std::string path; // as given, or the folder's path and the file's name
    sys::UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
    bool named = false;      // on the command line, not found in a folder
    bool regular = false;    // a file that can be read twice: looked into, then read
    bool compressed = false; // gzip, by its first bytes
    std::size_t place = 0;   // among the files the page lists
};

// A log: its files in the order they are read.
struct OpenedLog {
    std::vector<OpenedFile> files;
};

// A file of a folder that holds no log line: listed, not read.
struct SkippedFile {
    std::string path;
    std::string why;
    std::size_t place = 0;
};

struct LogSet {
    std::vector<OpenedLog> logs;
    std::vector<SkippedFile> skipped;
};

// Every log of `paths`, or what is wrong with one, in the words of a bad option's message:
// "run.log does not exist; give the path of a session log", "logs holds no session log (...);
// give a folder of session logs".
std::variant<LogSet, std::string> openLogs(const std::vector<std::string>& paths);

// Whether `path` is one of the files of `logs` (the same file under any name).
bool isOneOf(const std::string& path, const LogSet& logs);

// What looking into the files found wrong: a file named on the command line that holds no log
// line, in a bad option's words ("not a session log: bay1.xml"; exitCode 2), or a file that
// could not be read ("... could not be read (...)"; 1). Files of folders that hold no log line
// move to the skipped ones. A file that is empty is an empty log.
struct LogProblem {
    int exitCode = 2;
    std::string what;
};
std::optional<LogProblem> lookIntoLogs(LogSet& logs);

// Reads every log into `page`, up to `threads` of them at once; what a read failed with (the
// first file's, in the order they are listed), or nothing.
std::optional<std::string> readLogs(LogSet& logs, ReportPage& page, unsigned threads);

} // namespace vemra::report

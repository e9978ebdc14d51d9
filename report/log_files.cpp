#include "report/log_files.h"

#include "report/log_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace vemra::report {

std::variant<OpenedLog, std::string> openLog(const std::string& path) {
    // A FIFO (a log may be one) is not waited for: one whose writer never came reads as empty.
    const int fd =
        sys::retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) {
        if (errno == ENOENT)
            return path + " does not exist";
        return path + " cannot be read (" + std::strerror(errno) + ")";
    }
    OpenedLog log{path, sys::UniqueFd(fd)};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return path + " cannot be read (" + std::strerror(errno) + ")";
    if (S_ISDIR(st.st_mode))
        return path + " is a folder, not a log";
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    log.device = st.st_dev;
    log.inode = st.st_ino;
    return log;
}

bool isOneOf(const std::string& path, const std::vector<OpenedLog>& logs) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    for (const OpenedLog& log : logs) {
        if (log.device == st.st_dev && log.inode == st.st_ino)
            return true;
    }
    return false;
}

std::optional<std::string> readLogs(std::vector<OpenedLog>& logs, ReportPage& report) {
    std::string buffer(1 << 20, '\0');
    for (std::size_t place = 0; place < logs.size(); ++place) {
        OpenedLog& log = logs[place];
        LogReader reader(log.path, [&](Run&& run) { report.addRun(run); });
        for (;;) {
            const ssize_t got =
                sys::retry([&] { return ::read(log.fd.get(), buffer.data(), buffer.size()); });
            if (got < 0)
                return log.path + " could not be read (" + std::strerror(errno) + ")";
            if (got == 0)
                break;
            reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
        reader.finish();
        report.addFile(reader.file(), place);
        log.fd = sys::UniqueFd();
    }
    return std::nullopt;
}

} // namespace vemra::report

/*
 * Opens session logs given as files or folders, drops what holds no log line, and reads the rest
 * into a ReportPage on several threads. openLogs makes the LogSet and numbers its files by place.
 * lookIntoLogs must come next, since it marks the compressed files and removes those without a
 * descriptor. readLogs then uses the set up, closing each file it has read to its end, so isOneOf,
 * which passes over closed files, has to be asked before it.
 */
#include "report/log_files.h"

#include "logformat/log_vocabulary.h"
#include "report/file_pieces.h"
#include "report/log_reader.h"
#include "report/run_figures.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace vemra::report {

namespace {

// `path` opened and stat'ed, or why not.
std::variant<OpenedFile, std::string> openFile(const std::string& path) {
    // A FIFO (a log may be one) is not waited for: one whose writer never came reads as empty.
    const int fd =
        sys::retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0)
        return std::string(std::strerror(errno));
    // From here the descriptor belongs to `file`, so the early returns below need no close of
    // their own.
    OpenedFile file{path, sys::UniqueFd(fd)};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::string(std::strerror(errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.device = st.st_dev;
    file.inode = st.st_ino;
    file.regular = S_ISREG(st.st_mode);
    // folderLogs compares with this exact text to leave out subfolders; change both together.
    if (S_ISDIR(st.st_mode))
        return std::string("a folder");
    return file;
}

// A folder's file as one of a log's: the log's name ("bay1.log") and its age (0 for the log
// itself, N for bay1.log.N and bay1.log.N.gz); nothing for a file of no log.
struct Rotated {
    std::string log;
    unsigned age = 0;
    bool gz = false;
};
// "bay1.log.2.gz" loses ".gz", then ".2" as its age, and leaves the log "bay1.log". "bay1.log"
// ends in no number, so it keeps age 0.
std::optional<Rotated> rotatedOf(std::string_view name) {
    Rotated r;
    if (name.ends_with(".gz")) {
        r.gz = true;
        name.remove_suffix(3);
    }
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<long>(dot) + 1, name.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        const auto [end, error] = std::from_chars(name.data() + dot + 1, name.end(), r.age);
        // A number too large for unsigned is refused, and so is 0, which stands for the log
        // itself.
        if (error != std::errc() || end != name.end() || r.age == 0)
            return std::nullopt;
        name = name.substr(0, dot);
    } else if (r.gz) {
        return std::nullopt; // bay1.log.gz is not how the rule names them
    }
    // A bare ".log" has no name before its ending and is no log.
    if (!name.ends_with(".log") || name.size() == 4)
        return std::nullopt;
    r.log = std::string(name);
    return r;
}

// The logs of the folder `path`: each log's files, its oldest first; or what is wrong.
std::variant<std::vector<OpenedLog>, std::string> folderLogs(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return path + " cannot be read (" + std::strerror(errno) + "); give a folder you may read";
    // Keyed by the log's name, so a log's files come together in whatever order readdir gives
    // them.
    std::map<std::string, std::vector<std::pair<Rotated, std::string>>> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (const auto rotated = rotatedOf(entry->d_name))
            found[rotated->log].push_back({*rotated, entry->d_name});
    }
    ::closedir(dir);
    if (found.empty())
        return path + " holds no session log (no *.log file, nor one of its rotated files); give a "
                      "folder of session logs";
    std::vector<std::pair<std::string, std::vector<std::pair<Rotated, std::string>>>> logs(
        found.begin(), found.end());
    std::sort(logs.begin(), logs.end(),
              [](const auto& a, const auto& b) { return naturalLess(a.first, b.first); });
    const std::string folder = path.ends_with('/') ? path : path + "/";
    std::vector<OpenedLog> opened;
    for (auto& [log, files] : logs) {
        // Ages 0, 2, 1 become 2, 1, 0: the highest number is the oldest file, and readLog feeds
        // the files in this order.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return a.first.age != b.first.age ? a.first.age > b.first.age : a.first.gz;
        });
        OpenedLog& into = opened.emplace_back();
        for (const auto& file : files) {
            auto one = openFile(folder + file.second);
            if (auto* opened = std::get_if<OpenedFile>(&one))
                into.files.push_back(std::move(*opened));
            else if (std::get<std::string>(one) != "a folder")
                // Listed when it is looked into, as one it could not read.
                into.files.push_back(OpenedFile{folder + file.second, {}});
        }
        // Everything under this log's name was a folder. An empty log must not stay, as readLog
        // takes its first file unasked.
        if (into.files.empty())
            opened.pop_back();
    }
    return opened;
}

// Whether `file`'s bytes hold a log line; nothing but why, when it could not be read.
std::variant<bool, std::string> holdsLogLine(const OpenedFile& file) {
    FilePieces pieces(file.fd.get(), file.compressed);
    std::string line;
    for (;;) {
        auto next = pieces.next();
        if (auto* why = std::get_if<std::string>(&next))
            return *why;
        const std::string_view piece = std::get<std::string_view>(next);
        // An empty piece is the end of the file. A last line without a newline has not been tested
        // yet, so it is tested here.
        if (piece.empty())
            return logformat::parseLine(line).has_value();
        for (std::size_t at = 0; at < piece.size();) {
            const std::size_t end = piece.find('\n', at);
            // Without a newline `end` is npos, and substr cuts the huge length down to the rest of
            // the piece.
            const std::string_view part = piece.substr(at, end - at);
            // What goes beyond kLongestLine is dropped up to the next newline, so a file without
            // newlines cannot fill the memory.
            if (line.size() < kLongestLine)
                line.append(part.substr(0, kLongestLine - line.size()));
            // The line goes on in the next piece; `line` keeps its beginning until then.
            if (end == std::string_view::npos)
                break;
            if (logformat::parseLine(line))
                return true;
            line.clear();
            at = end + 1;
        }
    }
}

// Runs on several threads with one page, so the page's addRun and addFile must stand calls made at
// the same time. One reader takes all the log's files in turn. On a failure the page keeps what it
// was given so far, and the caller must not use it as a whole report.
void readLog(OpenedLog& log, ReportPage& page,
             std::optional<std::pair<std::size_t, std::string>>& failure) {
    LogReader reader(log.files.front().path, [&](Run&& run) { page.addRun(run); });
    for (std::size_t i = 0; i < log.files.size(); ++i) {
        OpenedFile& file = log.files[i];
        // nextFile hands back the figures of the file just ended, hence the place of i - 1. Of
        // three files, the first two are added here and the third after finish.
        if (i > 0)
            page.addFile(reader.nextFile(file.path), log.files[i - 1].place);
        FilePieces pieces(file.fd.get(), file.compressed);
        for (;;) {
            auto next = pieces.next();
            if (auto* why = std::get_if<std::string>(&next)) {
                failure = {file.place, file.path + " could not be read (" + *why + ")"};
                return;
            }
            const std::string_view piece = std::get<std::string_view>(next);
            if (piece.empty())
                break;
            reader.feed(piece);
        }
        // Closed as soon as it is read, so descriptors do not stay open until the whole set is
        // done.
        file.fd = sys::UniqueFd();
    }
    reader.finish();
    page.addFile(reader.file(), log.files.back().place);
}

} // namespace

std::variant<LogSet, std::string> openLogs(const std::vector<std::string>& paths) {
    LogSet set;
    for (const std::string& path : paths) {
        struct stat st {};
        // When stat fails the path goes on to openFile, which gives the reason.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            auto logs = folderLogs(path);
            if (auto* what = std::get_if<std::string>(&logs))
                return *what;
            for (OpenedLog& log : std::get<std::vector<OpenedLog>>(logs))
                set.logs.push_back(std::move(log));
            continue;
        }
        auto file = openFile(path);
        if (auto* why = std::get_if<std::string>(&file)) {
            // openFile returns only the reason's text, so a missing file is told by comparing that
            // text.
            if (*why == std::strerror(ENOENT))
                return path + " does not exist; give the path of a session log";
            return path + " cannot be read (" + *why + "); give the path of a session log";
        }
        // A file the user named must be a log, or lookIntoLogs gives a problem; one found in a
        // folder is merely skipped.
        std::get<OpenedFile>(file).named = true;
        set.logs.push_back({});
        set.logs.back().files.push_back(std::move(std::get<OpenedFile>(file)));
    }
    // Places run on across the logs: logs of two and one files get 0, 1 and 2. They are set before
    // lookIntoLogs removes files, so a skipped file keeps its own place.
    std::size_t place = 0;
    for (OpenedLog& log : set.logs) {
        for (OpenedFile& file : log.files)
            file.place = place++;
    }
    return set;
}

// Compares device and inode rather than names, so a link or another spelling of the path is found
// too. A path that cannot be stat'ed matches nothing.
bool isOneOf(const std::string& path, const LogSet& logs) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    for (const OpenedLog& log : logs.logs) {
        for (const OpenedFile& file : log.files) {
            if (file.fd.valid() && file.device == st.st_dev && file.inode == st.st_ino)
                return true;
        }
    }
    return false;
}

std::optional<LogProblem> lookIntoLogs(LogSet& logs) {
    for (OpenedLog& log : logs.logs) {
        for (auto file = log.files.begin(); file != log.files.end();) {
            if (!file->fd.valid()) {
                logs.skipped.push_back({file->path, "it cannot be opened", file->place});
                // erase returns the file after this one, so the loop must not step on as well.
                file = log.files.erase(file);
                continue;
            }
            char start[2] = {};
            // pread leaves the file's offset where it is. A FIFO is not touched, since bytes taken
            // from it here would be lost to readLog.
            const ssize_t got = file->regular ? ::pread(file->fd.get(), start, 2, 0) : 0;
            file->compressed = looksCompressed(std::string_view(start, got > 0 ? got : 0));
            if (!file->regular || got <= 0) { // a FIFO is read once; an empty file is empty
                ++file;
                continue;
            }
            // This moves the offset; the lseek after it puts it back, so that readLog gets the
            // file from its start.
            const auto holds = holdsLogLine(*file);
            ::lseek(file->fd.get(), 0, SEEK_SET);
            if (const auto* why = std::get_if<std::string>(&holds))
                return LogProblem{1, file->path + " could not be read (" + *why + ")"};
            if (std::get<bool>(holds)) {
                ++file;
            } else if (file->named) {
                return LogProblem{2, "not a session log: " + file->path};
            } else {
                logs.skipped.push_back({file->path, "it holds no log line", file->place});
                file = log.files.erase(file);
            }
        }
    }
    // Logs that lost all their files go, because reading takes front() and back() of each log's
    // files.
    std::erase_if(logs.logs, [](const OpenedLog& log) { return log.files.empty(); });
    return std::nullopt;
}

std::optional<std::string> readLogs(LogSet& logs, ReportPage& page, unsigned threads) {
    for (const SkippedFile& skipped : logs.skipped)
        page.addSkipped(skipped.path, skipped.why, skipped.place);
    std::atomic<std::size_t> next{0};
    std::mutex failed;
    std::optional<std::pair<std::size_t, std::string>> first;
    const auto work = [&] {
        // The shared counter gives each log to one worker, so a log's own files need no lock.
        for (std::size_t i = next++; i < logs.logs.size(); i = next++) {
            std::optional<std::pair<std::size_t, std::string>> failure;
            // An exception that left a thread's function would end the program, so lack of memory
            // is turned into a failure like the others.
            try {
                readLog(logs.logs[i], page, failure);
            } catch (const std::bad_alloc&) {
                failure = {logs.logs[i].files.front().place,
                           "there was not memory enough for the report; nothing was written"};
            }
            if (failure) {
                std::lock_guard lock(failed);
                // The lowest place wins: of failures at places 3 and 1, the one at 1 is reported,
                // whichever thread came first.
                if (!first || failure->first < first->first)
                    first = std::move(failure);
            }
        }
    };
    // Eight threads for three logs give three workers, this thread among them, so two are started.
    // Zero threads or no logs still give one.
    const unsigned workers =
        std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(logs.logs.size())));
    {
        // The block's end joins the threads, so `first` can be read after it without the lock.
        std::vector<std::jthread> pool;
        for (unsigned i = 1; i < workers; ++i)
            pool.emplace_back(work);
        work();
    }
    if (first)
        return first->second;
    return std::nullopt;
}

} // namespace vemra::report

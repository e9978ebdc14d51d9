#pragma once
// Reads session logs of either program (doc/log-format.md, versions 1 to 3) as they stream by,
// with the vocabulary the writer uses (logformat/log_vocabulary.h), into one Run per run.
// A file may hold several runs, each from its "run start" line to its "total" line; each is
// handed on as soon as it ends, so only one run is held at a time, in bounded memory.
//
// What is not as a run writes it is said, not guessed at:
// - a line that is no log line is counted, the first few kept with their numbers;
// - a file that ends inside a line (cut mid-write) names the line, which is not read;
// - a run without its total (killed, or its log cut) is handed on as it stands: its counts are
//   what its lines show;
// - log lines outside any run (a log opened again by its rotation, lines appended after a run's
//   end) make a run of their own, whose start is not known.
// Plain C++: the fuzz build takes it without Qt.

#include "report/run.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vemra::report {

// The longest line kept: a log's lines are at most a few KiB (4096 received bytes as log text),
// so one longer than this is no log line.
inline constexpr std::size_t kLongestLine = 64 * 1024;

class LogReader {
public:
    using RunHandler = std::function<void(Run&&)>;

    // `file` names the log in what is made of it.
    LogReader(std::string file, RunHandler onRun);

    // The file's next bytes, in pieces of any size.
    void feed(std::string_view bytes);
    // The next file of the same log (its rotated files are read oldest first, then the log
    // itself): the run under way goes on in it. What the file before held is handed back.
    FileRead nextFile(std::string file);
    // The last file's end: the run under way is handed on.
    void finish();

    const FileRead& file() const noexcept { return file_; }

private:
    void line(std::string_view text);
    void stray(std::string_view text);
    void beginRun(bool withStart);
    void endRun();
    void runStart(std::string_view fields);
    // The first line's fields after its local time: the reply rules, then the host.
    void rulesAndHost(std::string_view rest);
    void endFile();
    void sent(std::string_view time, std::string_view port, std::string_view text);
    void received(std::string_view time, std::string_view text);
    void silentOrBad(std::string_view time, std::string_view text);
    void failure(std::string_view text);
    void outage(std::string_view time, std::string_view text);
    void identity(std::string_view text);
    void runEnd(std::string_view text);
    // A reply that came (judged or cut), a silence: the run's own streak.
    void answered(std::string_view time);
    void note(std::string_view text);
    void replyJudged(std::string_view text);
    void summary(std::string_view text);
    void total(std::string_view text);
    void portNote(std::string_view text);

    RunHandler onRun_;
    FileRead file_;
    std::string partial_; // a line not yet ended
    bool overlong_ = false;
    std::optional<Run> run_;
    std::int64_t at_ = 0;       // the current line's time, from the run's start
    std::string_view lineTime_; // and as it gives it
    // The command whose reply is arriving: its name, its time and what came since.
    struct Awaited {
        std::string command;
        std::string time;
        std::string text;
    } awaited_;
    // The run's last failure text (in its foldedFailures), which "the same failure" notes repeat.
    std::optional<std::size_t> lastFailure_;
};

} // namespace vemra::report

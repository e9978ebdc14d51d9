#pragma once
// The command-line options both programs share, read with QCommandLineParser:
//   --log FILE               the session log, appended to
//   --capture FILE           the received bytes as they came, appended to
//   --reply-timeout SECONDS  the reply check's timeout (decimal; 0 turns the check off)
//   --codepage 1251|866|437  the character set bytes are shown, typed and logged in
//   --dir DIR                the folder that stands for the program's own (COMn links, ...)
//   --prompt TEXT            the text that ends every reply (escapes \r, \n, \t, \xNN, \\)
//   --expect NAME=PATTERN    the pattern NAME's reply must match; once per command
//   --strict                 line errors the device counts fail the run too
//   --log-reply-limit SIZE   the most bytes of one reply the log keeps (1M by default)
// A relative FILE or DIR is relative to the current folder, as for any option. The files are
// opened here, after every other option has been checked (so a bad option leaves no file
// behind), and without waiting for a partner (a FIFO nobody reads is refused at once), so that
// one that cannot be opened for appending is a bad option like any other. An option that takes
// one value may be given once. Every error message says what is wrong and what to type instead.
//
// Arguments are bytes: file names that are not UTF-8 are kept as they were given. They are
// decoded into QString losslessly (a byte that is no UTF-8 becomes U+DC80 + its value, as
// Python's surrogateescape does) and encoded back the same way.

#include "base/code_page.h"
#include "base/posix_fd.h"
#include "exercise/reply_rules.h"

#include <QCommandLineParser>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vemra {

struct AppendFile {
    sys::UniqueFd fd;
    std::string path;
};

struct CommonOptions {
    std::optional<AppendFile> log;
    std::optional<AppendFile> capture;
    std::optional<std::chrono::nanoseconds> replyTimeout;
    std::optional<CodePage> codePage;
    std::optional<std::filesystem::path> folder;
    // The reply rules the command line gave (a settings file gives the others).
    ReplyRules rules;
    std::optional<std::uint64_t> logReplyLimit;
};

// The longest --log-reply-limit.
inline constexpr std::uint64_t kLongestLogReplyLimit = std::uint64_t{1} << 40;
// A size in bytes: digits, then K, M or G (binary multiples, any letter case) or nothing; from 1
// to kLongestLogReplyLimit. Nothing for anything else.
std::optional<std::uint64_t> byteSizeFrom(std::string_view text);

// The options that may be given more than once.
QStringList repeatableCommonOptions();

// Whether the paths `a` and `b` lead to one file, however they are spelt: the same device and
// inode where both exist; where neither does yet, the same name in the same folder once links
// and `..` are resolved (a link that leads nowhere is followed to where it leads).
bool sameFile(const std::string& a, const std::string& b);

// The message for the first two of `files` (an option's name without its dashes, and its path)
// that lead to one file, or nothing. An empty path is left out.
std::optional<std::string>
oneFileTwice(const std::vector<std::pair<std::string, std::string>>& files);

// Opens `path` for appending (created when missing), never waiting for a FIFO's reader, or says
// why it cannot be.
std::variant<AppendFile, std::string> openForAppending(const std::string& path);

// The longest reply timeout a timer can wait (Qt's timers count int milliseconds).
inline constexpr std::chrono::seconds kLongestReplyTimeout{2'147'483};
// A reply timeout's text (decimal seconds, at most kLongestReplyTimeout), or nothing.
std::optional<std::chrono::nanoseconds> replyTimeoutFrom(std::string_view text);

void addCommonOptions(QCommandLineParser& parser);

// The common options of a parsed command line, or the message for the one that is bad.
// `program` names the program in the advice. `defaultLog` names an option of the program's own
// whose FILE is the log when no --log is given (opened as --log's would be), or nothing.
std::variant<CommonOptions, std::string> readCommonOptions(const QCommandLineParser& parser,
                                                           const std::string& program,
                                                           const QString& defaultLog = {});

// The options as given, for the line that starts a session log.
std::string optionsAsGiven(const QStringList& arguments);

// An option's value (or any text of the command line) as the bytes it was given as.
std::string optionText(const QString& value);
// Bytes of the command line as a QString, losslessly (see above).
QString argumentText(std::string_view bytes);

// The command line as the program was given it.
QStringList argumentsOf(int argc, char** argv);

// The program ends before anything is opened or shown: with `code`, after printing `out` on
// standard output and `err` on standard error.
struct EarlyExit {
    int code = 0;
    std::string out;
    std::string err;
};

// Prints `exit`'s texts and gives its code, for main() to return.
int finishEarly(const EarlyExit& exit);

// The program's name in its messages: the file name it was started by, or `fallback`.
std::string programName(const QStringList& arguments, const std::string& fallback);

// A bad option: one line on standard error that names the program, and exit code 2. Control
// characters in it are escaped as the log escapes them, so that it stays one line.
EarlyExit badOption(const std::string& program, const std::string& what);

// Parses `arguments` with the options already added to `parser` and -h, --help and --version,
// and ends early where every program does: an unknown or incomplete option, an option given
// twice that is not `repeatable`, an argument that is not an option (unless the program takes
// `files`), --help (which prints `help`) and --version. Nothing: the options are to be read
// from `parser`.
std::optional<EarlyExit> parseCommandLine(QCommandLineParser& parser, const QStringList& arguments,
                                          const std::string& program, const std::string& version,
                                          const std::string& help,
                                          const QStringList& repeatable = {}, bool files = false);

} // namespace vemra

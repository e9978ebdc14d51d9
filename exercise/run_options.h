#pragma once
// The exercise's options, which both programs that run it (the window and vemra-soak) take on
// their command line, read with QCommandLineParser on the shared front (cli/command_line.h):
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
// one that cannot be opened for appending is a bad option like any other (cli/option_files.h).
// An option that takes one value may be given once. Every error message says what is wrong and
// what to type instead.

#include "base/code_page.h"
#include "cli/command_line.h"
#include "cli/option_files.h"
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

} // namespace vemra

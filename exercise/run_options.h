#pragma once
// The command-line options both programs share, read with QCommandLineParser:
//   --log FILE               the session log, appended to
//   --capture FILE           the received bytes as they came, appended to
//   --reply-timeout SECONDS  the reply check's timeout (decimal; 0 turns the check off)
//   --codepage 1251|866|437  the character set bytes are shown, typed and logged in
//   --dir DIR                the folder that stands for the program's own (COMn links, ...)
// A relative FILE or DIR is relative to the current folder, as for any option. The files are
// opened here, so that one that cannot be opened for appending is a bad option like any other.
// Every error message says what is wrong and what to type instead.

#include "base/code_page.h"
#include "base/posix_fd.h"

#include <QCommandLineParser>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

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
};

// Opens `path` for appending (created when missing), or says why it cannot be.
std::variant<AppendFile, std::string> openForAppending(const std::string& path);

void addCommonOptions(QCommandLineParser& parser);

// The common options of a parsed command line, or the message for the one that is bad.
// `program` names the program in the advice.
std::variant<CommonOptions, std::string> readCommonOptions(const QCommandLineParser& parser,
                                                           const std::string& program);

// The options as given, for the line that starts a session log.
std::string optionsAsGiven(const QStringList& arguments);

} // namespace vemra

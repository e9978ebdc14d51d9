/*
 * Declares the options that programs have in common and turns their parsed values into a
 * CommonOptions, or into a message for the first one that is wrong. addCommonOptions() has to run
 * before the command line is parsed and readCommonOptions() after it. The latter checks the plain
 * values first, then the reply rules, which depend on the code page, and opens the log and the
 * capture last, so that a mistake in another option leaves no new file behind.
 */
#include "exercise/run_options.h"

#include "logformat/duration_text.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra {

namespace {

// The same constants declare an option, look it up and name it in messages, so a renamed option
// needs a change here, and in any message or help text that spells it out.
const QString kLog = QStringLiteral("log");
const QString kCapture = QStringLiteral("capture");
const QString kReplyTimeout = QStringLiteral("reply-timeout");
const QString kCodePage = QStringLiteral("codepage");
const QString kDir = QStringLiteral("dir");
const QString kPrompt = QStringLiteral("prompt");
const QString kExpect = QStringLiteral("expect");
const QString kStrict = QStringLiteral("strict");
const QString kLogReplyLimit = QStringLiteral("log-reply-limit");

// `path` is the file's path; whether it existed before the program opened it.
bool exists(const std::string& path) {
    // lstat() looks at the name itself, so a symbolic link counts as existing even when its target
    // is missing, and is not removed as a file made here.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

// The longest timeout itself is still allowed. Text that is not a number and a number too large
// give the same empty result, so the caller's message has to cover both.
std::optional<std::chrono::nanoseconds> replyTimeoutFrom(std::string_view text) {
    const auto timeout = parseSeconds(text);
    if (!timeout || *timeout > kLongestReplyTimeout)
        return std::nullopt;
    return timeout;
}

// A last letter K, M or G in either case multiplies by 1024 once, twice or three times: 16M is 16
// * 1048576 = 16777216. Without a letter the number is in bytes.
std::optional<std::uint64_t> byteSizeFrom(std::string_view text) {
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k':
        case 'K':
            unit = std::uint64_t{1} << 10;
            break;
        case 'm':
        case 'M':
            unit = std::uint64_t{1} << 20;
            break;
        case 'g':
        case 'G':
            unit = std::uint64_t{1} << 30;
            break;
        default:
            break;
        }
        // A unit above 1 means that a letter was found. A lone "K" leaves nothing behind and is
        // refused just below.
        if (unit > 1)
            text.remove_suffix(1);
    }
    // std::stoull would throw on text without a number, take leading spaces and a sign, and ignore
    // what follows the digits; so only digits get through to it.
    if (text.empty() || text.size() > 13 ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::uint64_t bytes = std::stoull(std::string(text)) * unit;
    // Zero is refused, with or without a unit, so it cannot be typed to mean "no limit".
    if (bytes == 0 || bytes > kLongestLogReplyLimit)
        return std::nullopt;
    return bytes;
}

// The option that readCommonOptions() takes as `defaultLog` is not declared here; a program that
// passes one has to add it to the parser itself.
void addCommonOptions(QCommandLineParser& parser) {
    parser.addOption({kLog, QStringLiteral("Append a session log, for people, to FILE."),
                      QStringLiteral("FILE")});
    parser.addOption({kCapture,
                      QStringLiteral("Append the received bytes, exactly as they came, to FILE."),
                      QStringLiteral("FILE")});
    parser.addOption({kReplyTimeout,
                      QStringLiteral("Count a command as silent when nothing but its echo came "
                                     "back within SECONDS (default 2; 0 turns the check off)."),
                      QStringLiteral("SECONDS")});
    parser.addOption({kCodePage,
                      QStringLiteral("Show, type and log bytes in code page 1251 (the default), "
                                     "866 or 437."),
                      QStringLiteral("PAGE")});
    parser.addOption(
        {kPrompt, QStringLiteral("The text that ends every reply."), QStringLiteral("TEXT")});
    parser.addOption({kExpect, QStringLiteral("The pattern a command's reply must match."),
                      QStringLiteral("NAME=PATTERN")});
    // No value name is given, which makes this a plain switch that takes no argument.
    parser.addOption({kStrict, QStringLiteral("Line errors the device counts fail the run.")});
    parser.addOption({kLogReplyLimit,
                      QStringLiteral("Keep at most SIZE bytes of one reply in the log."),
                      QStringLiteral("SIZE")});
    parser.addOption({kDir,
                      QStringLiteral("Use DIR in place of the program's own folder, for "
                                     "vemra.ini, the COMn links and a relative log path."),
                      QStringLiteral("DIR")});
}

// This option is read with values(), which gives every occurrence. The others that take a value
// are read with value(), which gives only the last, so a repeat of them would pass unnoticed by
// the code here.
QStringList repeatableCommonOptions() {
    return {kExpect};
}

namespace {

// --prompt, --expect and --strict into `options`, or the message for the first that is bad.
std::optional<std::string> readReplyRules(const QCommandLineParser& parser,
                                          CommonOptions& options) {
    // The prompt has to become the bytes the device sends, so it needs the page chosen by
    // --codepage, or the default one.
    const CodePage page = options.codePage.value_or(kDefaultCodePage);
    if (parser.isSet(kPrompt)) {
        auto prompt = promptFromText(optionText(parser.value(kPrompt)), page);
        if (auto* error = std::get_if<RuleError>(&prompt))
            return "--prompt: " + error->message;
        options.rules.prompt = std::move(std::get<std::string>(prompt));
    }
    for (const QString& expect : parser.values(kExpect)) {
        // The first '=' divides the two, so a pattern may hold more of them: INFO=^A=1 gives the
        // command INFO and the pattern ^A=1.
        const qsizetype equals = expect.indexOf(QLatin1Char('='));
        const std::string name = optionText(expect.left(equals));
        // Without a '=' left() was given -1 and took the whole text, so `name` must not be used
        // before this check.
        if (equals < 0)
            return "--expect " + optionText(expect) +
                   " needs the command and the pattern its reply must match, such as --expect "
                   "'INFO=^MODEL '";
        const auto command = commandNamed(name);
        if (!command)
            return "there is no command " + quoted(name) + "; the commands are " +
                   commandNamesText() + ", as in --expect 'INFO=^MODEL '";
        // The filled slot shows the repeat, so a second --expect is refused even when its pattern
        // is the same as the first.
        if (options.rules.patterns[*command])
            return "--expect " + name + " is given twice; give each command one --expect";
        const std::string text = optionText(expect.mid(equals + 1));
        auto pattern = patternFromText(text);
        if (auto* error = std::get_if<RuleError>(&pattern)) {
            if (text.size() > kLongestPatternText) // not repeated whole in the message
                return "--expect " + name + ": " + error->message;
            return "--expect " + name + ": the pattern " + quoted(text) +
                   " is wrong: " + error->message;
        }
        options.rules.patterns[*command] = std::move(std::get<ReplyPattern>(pattern));
    }
    if (parser.isSet(kStrict))
        options.rules.strict = true;
    return std::nullopt;
}

} // namespace

// Returns at the first error, and the options read so far are dropped with it. `program` is used
// only in the examples within the messages.
std::variant<CommonOptions, std::string> readCommonOptions(const QCommandLineParser& parser,
                                                           const std::string& program,
                                                           const QString& defaultLog) {
    CommonOptions options;
    // An option that was not given leaves its optional empty instead of holding a default, so the
    // caller can tell the two apart.
    if (parser.isSet(kReplyTimeout)) {
        const std::string value = optionText(parser.value(kReplyTimeout));
        options.replyTimeout = replyTimeoutFrom(value);
        if (!options.replyTimeout)
            return quoted(value) + " is not a number of seconds from 0 to " +
                   std::to_string(kLongestReplyTimeout.count()) +
                   "; type for example --reply-timeout 2 or --reply-timeout 0.5 (0 turns the "
                   "reply check off)";
    }
    if (parser.isSet(kCodePage)) {
        const std::string value = optionText(parser.value(kCodePage));
        options.codePage = codePageNamed(value);
        if (!options.codePage)
            return "there is no code page " + quoted(value) +
                   " here; type --codepage 1251, --codepage 866 or --codepage 437";
    }
    if (parser.isSet(kDir)) {
        const std::string value = optionText(parser.value(kDir));
        // With an error_code, is_directory() answers false for a path it cannot examine, where the
        // other overload would throw.
        std::error_code error;
        if (value.empty() || !std::filesystem::is_directory(value, error))
            return "--dir " + quoted(value) + " is not a folder; give the folder that holds " +
                   "vemra.ini and the COMn links, such as " + program +
                   " --dir ~/.local/share/vemra";
        // Read permission lets the folder be listed, and execute permission lets the files in it
        // be reached; one without the other is not enough.
        if (::access(value.c_str(), R_OK | X_OK) != 0)
            return "--dir " + quoted(value) + " cannot be read (" + std::strerror(errno) +
                   "); give a folder you may read, such as " + program +
                   " --dir ~/.local/share/vemra";
        // Made absolute now, so that a later change of the working directory does not move it.
        options.folder = std::filesystem::absolute(value, error);
    }

    // Has to come after --codepage: read earlier, a prompt with letters outside ASCII would be
    // turned into the default page's bytes.
    if (const auto error = readReplyRules(parser, options))
        return *error;
    if (parser.isSet(kLogReplyLimit)) {
        const std::string value = optionText(parser.value(kLogReplyLimit));
        options.logReplyLimit = byteSizeFrom(value);
        if (!options.logReplyLimit)
            return quoted(value) +
                   " is not a size in bytes; type for example --log-reply-limit 16M (K, M and G "
                   "count 1024, 1024 KiB and 1024 MiB; up to 1024G)";
    }

    // The files last: every other option is good by now. Each is named by the option that gave
    // it: without --log, the log is the default's.
    const bool logByDefault =
        !parser.isSet(kLog) && !defaultLog.isEmpty() && parser.isSet(defaultLog);
    // An explicit --log wins over the default's option; if only the latter is set, its value is
    // the log's path. The slots point into `options`, which therefore has to stay in place until
    // the files are open.
    const std::pair<QString, std::optional<AppendFile>*> files[] = {
        {logByDefault ? defaultLog : kLog, &options.log}, {kCapture, &options.capture}};
    // Both names are checked before either file is opened, so an empty --capture does not leave a
    // new log behind.
    for (const auto& [name, slot] : files) {
        if (parser.isSet(name) && optionText(parser.value(name)).empty())
            return "--" + optionText(name) + " needs a file name: --" + optionText(name) + " FILE";
    }
    // The device must never write into the log (a capture is what it sends), nor a file be
    // both.
    std::vector<std::pair<std::string, std::string>> named;
    // Only the options that were given are compared, each with its name so that the message can
    // say which ones clash.
    for (const auto& [name, slot] : files) {
        if (parser.isSet(name))
            named.emplace_back(optionText(name), optionText(parser.value(name)));
    }
    if (auto error = oneFileTwice(named))
        return *error;
    std::vector<std::string> created; // by us, so removed again when a later one fails
    // The log is opened first. If the capture then fails, a log made a moment ago is removed
    // again, while one that was there before is kept.
    for (const auto& [name, slot] : files) {
        if (!parser.isSet(name))
            continue;
        const std::string path = optionText(parser.value(name));
        std::error_code ignored;
        // Checking, opening and removing all use this absolute path; messages show the path as it
        // was typed.
        const std::string absolute = std::filesystem::absolute(path, ignored).string();
        // Asked before opening, because opening for appending can create the file and the answer
        // would then be yes every time.
        const bool existed = exists(absolute);
        auto opened = openForAppending(absolute);
        if (auto* error = std::get_if<std::string>(&opened)) {
            // An earlier file is still open in `options` here; unlink() takes away its name, and
            // the file itself goes once it is closed.
            for (const std::string& file : created)
                ::unlink(file.c_str());
            return "cannot open " + path + " for appending (" + *error + "); give --" +
                   optionText(name) + " a file you may write, such as --" + optionText(name) +
                   " ~/" + (name == kCapture ? "vemra.cap" : "vemra.log");
        }
        // Noted only after a successful opening, so the list never holds the file that failed.
        if (!existed)
            created.push_back(absolute);
        *slot = std::move(std::get<AppendFile>(opened));
    }
    return options;
}

} // namespace vemra

/*
 * Registers and reads the options that programs share, and opens the files they name. A program
 * adds its options to the parser, lets parseCommandLine() refuse what is malformed, and then has
 * readCommonOptions() turn the parsed text into typed values. The first bad value ends that
 * reading with a message, which badOption() can make into an exit with code 2. Files come last and
 * are compared before they are opened, so a bad value in another option creates none. Text passes
 * from bytes to QString and back without loss on the way.
 */
#include "entry/run_options.h"

#include "base/utf8_text.h"
#include "logformat/duration_text.h"
#include "logformat/log_vocabulary.h"

#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra {

namespace {

// Names without dashes, as Qt's parser wants them. Registration, reading and messages share them,
// so the spelling cannot drift apart between these.
const QString kLog = QStringLiteral("log");
const QString kCapture = QStringLiteral("capture");
const QString kReplyTimeout = QStringLiteral("reply-timeout");
const QString kCodePage = QStringLiteral("codepage");
const QString kDir = QStringLiteral("dir");
const QString kPrompt = QStringLiteral("prompt");
const QString kExpect = QStringLiteral("expect");
const QString kStrict = QStringLiteral("strict");
const QString kLogReplyLimit = QStringLiteral("log-reply-limit");

// A byte that is no UTF-8, carried in a QString: a lone low surrogate, which no valid text holds.
constexpr char16_t kEscapedByte = 0xDC00;

// 'text', for a message. (Built by appending: GCC 12 warns, wrongly, on "'" + a temporary.)
std::string quoted(const std::string& text) {
    std::string quoted(1, '\'');
    quoted += text;
    quoted += '\'';
    return quoted;
}

std::string quoted(const QString& text) {
    return quoted(optionText(text));
}

// The advice after an error of Qt's parser: "Missing value after '--log'." as our messages read.
std::string inOurStyle(const QString& qtMessage) {
    std::string text = qtMessage.toStdString();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z')
        text.front() = static_cast<char>(text.front() - 'A' + 'a');
    return text;
}

// `path` is the file's path; whether it existed before the program opened it.
bool exists(const std::string& path) {
    // lstat() looks at the link itself, so a link that leads nowhere counts as existing.
    // readCommonOptions() unlinks only what did not exist before, and so spares such a link.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Where a file not there yet would be made: the last link of `path` that leads nowhere is
// followed, then the folder resolved, links and `..` alike.
std::filesystem::path whereItWouldBe(std::filesystem::path path) {
    constexpr int kMaxLinks = 40; // as the kernel's own limit
    std::error_code error;
    // Links that point at each other would loop without end; the count stops that. is_symlink() is
    // false for a name that does not exist, which is the usual way out.
    for (int hops = 0; hops < kMaxLinks && std::filesystem::is_symlink(path, error); ++hops) {
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error)
            break;
        // A relative target counts from the link's own folder: /a/log leading to ../b/x becomes
        // /a/../b/x, whose dots are resolved further down.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // weakly_canonical() resolves the part of the folder that exists and tidies the rest as text,
    // so a folder still missing gives a comparable path too.
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(absolute.parent_path(), error);
    return (error ? absolute.parent_path().lexically_normal() : folder) / absolute.filename();
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    // stat() follows links, so a link and its target compare equal, as do two hard links to one
    // file.
    const bool firstExists = ::stat(a.c_str(), &first) == 0;
    const bool secondExists = ::stat(b.c_str(), &second) == 0;
    // If stat() succeeds for just one of them, the answer is no without comparing names. Inode
    // numbers repeat between file systems, hence the device as well.
    if (firstExists || secondExists)
        return firstExists && secondExists && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    return whereItWouldBe(a) == whereItWouldBe(b);
}

std::optional<std::string>
oneFileTwice(const std::vector<std::pair<std::string, std::string>>& files) {
    for (auto first = files.begin(); first != files.end(); ++first) {
        for (auto second = std::next(first); second != files.end(); ++second) {
            if (!first->second.empty() && !second->second.empty() &&
                sameFile(first->second, second->second))
                return "--" + first->first + " and --" + second->first +
                       " name the same file; give each a file of its own";
        }
    }
    return std::nullopt;
}

std::variant<AppendFile, std::string> openForAppending(const std::string& path) {
    // Without O_NONBLOCK the open of a FIFO waits for its reader, and nothing (no signal either,
    // before the event loop runs) could end the wait.
    sys::UniqueFd fd(sys::retry([&] {
        // O_NONBLOCK makes a FIFO without a reader fail with ENXIO at once, which gets its own
        // words below. O_NOCTTY keeps a terminal named here from becoming the program's
        // controlling one. O_APPEND puts each write at the file's end, and the umask narrows 0666.
        return ::open(path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    }));
    if (!fd.valid())
        return std::string(errno == ENXIO ? "it is a pipe that nobody reads"
                                          : std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::string("it is a folder");
    // The writer thread may wait for a slow file; nothing else does.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Clears this one flag and keeps the others, O_APPEND among them. If the flags cannot be read,
    // the descriptor stays non-blocking and is still handed out.
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return AppendFile{std::move(fd), path};
}

std::optional<std::chrono::nanoseconds> replyTimeoutFrom(std::string_view text) {
    const auto timeout = parseSeconds(text);
    // Unreadable text and too long a time give the same nothing, so the caller has one message for
    // both. Zero passes this bound; it turns the check off.
    if (!timeout || *timeout > kLongestReplyTimeout)
        return std::nullopt;
    return timeout;
}

std::optional<std::uint64_t> byteSizeFrom(std::string_view text) {
    // With 16M the unit becomes 1048576, the text shrinks to 16 and the result is 16777216 bytes.
    // Without a suffix the number counts single bytes.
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
        // Only a known suffix is cut off. Another letter stays in the text and is refused as no
        // digit; a lone K leaves nothing and is refused as empty.
        if (unit > 1)
            text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 13 ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::uint64_t bytes = std::stoull(std::string(text)) * unit;
    if (bytes == 0 || bytes > kLongestLogReplyLimit)
        return std::nullopt;
    return bytes;
}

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
    // It has no value name, which makes it a plain flag to Qt; the others take a value.
    parser.addOption({kStrict, QStringLiteral("Line errors the device counts fail the run.")});
    parser.addOption({kLogReplyLimit,
                      QStringLiteral("Keep at most SIZE bytes of one reply in the log."),
                      QStringLiteral("SIZE")});
    parser.addOption({kDir,
                      QStringLiteral("Use DIR in place of the program's own folder, for "
                                     "vemra.ini, the COMn links and a relative log path."),
                      QStringLiteral("DIR")});
}

// parseCommandLine() must be given this list, or a second --expect would be refused there. The
// limit of one per command is kept later, in readReplyRules().
QStringList repeatableCommonOptions() {
    return {kExpect};
}

namespace {

// --prompt, --expect and --strict into `options`, or the message for the first that is bad.
std::optional<std::string> readReplyRules(const QCommandLineParser& parser,
                                          CommonOptions& options) {
    // The prompt's text is read with this page, so --codepage must already be in the options when
    // this runs.
    const CodePage page = options.codePage.value_or(kDefaultCodePage);
    if (parser.isSet(kPrompt)) {
        auto prompt = promptFromText(optionText(parser.value(kPrompt)), page);
        if (auto* error = std::get_if<RuleError>(&prompt))
            return "--prompt: " + error->message;
        options.rules.prompt = std::move(std::get<std::string>(prompt));
    }
    for (const QString& expect : parser.values(kExpect)) {
        // Splits at the first equals sign, so a pattern may hold more of them: INFO=^A=B gives
        // INFO and ^A=B. Without any, left(-1) returns the whole text, and the name goes unused.
        const qsizetype equals = expect.indexOf(QLatin1Char('='));
        const std::string name = optionText(expect.left(equals));
        if (equals < 0)
            return "--expect " + optionText(expect) +
                   " needs the command and the pattern its reply must match, such as --expect "
                   "'INFO=^MODEL '";
        const auto command = commandNamed(name);
        if (!command)
            return "there is no command " + quoted(name) + "; the commands are " +
                   commandNamesText() + ", as in --expect 'INFO=^MODEL '";
        // parseCommandLine() can let --expect repeat, which leaves a second one for the same
        // command to be caught here.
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

std::variant<CommonOptions, std::string> readCommonOptions(const QCommandLineParser& parser,
                                                           const std::string& program,
                                                           const QString& defaultLog) {
    // A field is set only when its option was given; the others keep the values CommonOptions
    // starts with.
    CommonOptions options;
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
        std::error_code error;
        // The error argument keeps is_directory() from throwing; a failed look counts as no
        // folder. An empty value gets the same answer.
        if (value.empty() || !std::filesystem::is_directory(value, error))
            return "--dir " + quoted(value) + " is not a folder; give the folder that holds " +
                   "vemra.ini and the COMn links, such as " + program +
                   " --dir ~/.local/share/vemra";
        if (::access(value.c_str(), R_OK | X_OK) != 0)
            return "--dir " + quoted(value) + " cannot be read (" + std::strerror(errno) +
                   "); give a folder you may read, such as " + program +
                   " --dir ~/.local/share/vemra";
        // Made absolute now, so that a later change of the working directory does not move it.
        options.folder = std::filesystem::absolute(value, error);
    }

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
    // The slots point into the options, so whatever is opened below lands in the result. --log and
    // the default log share one slot; --log wins when both are given.
    const std::pair<QString, std::optional<AppendFile>*> files[] = {
        {logByDefault ? defaultLog : kLog, &options.log}, {kCapture, &options.capture}};
    // A pass of its own over both names, so an empty one is refused before either file is created.
    for (const auto& [name, slot] : files) {
        if (parser.isSet(name) && optionText(parser.value(name)).empty())
            return "--" + optionText(name) + " needs a file name: --" + optionText(name) + " FILE";
    }
    // The device must never write into the log (a capture is what it sends), nor a file be
    // both.
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& [name, slot] : files) {
        if (parser.isSet(name))
            named.emplace_back(optionText(name), optionText(parser.value(name)));
    }
    if (auto error = oneFileTwice(named))
        return *error;
    std::vector<std::string> created; // by us, so removed again when a later one fails
    for (const auto& [name, slot] : files) {
        if (!parser.isSet(name))
            continue;
        const std::string path = optionText(parser.value(name));
        std::error_code ignored;
        // AppendFile keeps this absolute path, and the clean-up unlinks by it; the message below
        // shows the path as typed.
        const std::string absolute = std::filesystem::absolute(path, ignored).string();
        // Asked before the opening, since O_CREAT makes a missing file and the answer would then
        // be yes for it too.
        const bool existed = exists(absolute);
        auto opened = openForAppending(absolute);
        if (auto* error = std::get_if<std::string>(&opened)) {
            // With a new log created and a capture that cannot be opened, the log is removed
            // again; one that was there before stays.
            for (const std::string& file : created)
                ::unlink(file.c_str());
            return "cannot open " + path + " for appending (" + *error + "); give --" +
                   optionText(name) + " a file you may write, such as --" + optionText(name) +
                   " ~/" + (name == kCapture ? "vemra.cap" : "vemra.log");
        }
        if (!existed)
            created.push_back(absolute);
        *slot = std::move(std::get<AppendFile>(opened));
    }
    return options;
}

std::string optionText(const QString& value) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(value.size()));
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        // A character beyond U+FFFF takes two units, which must be encoded together: U+1F600 is
        // D83D DE00 and gives four bytes. Half a pair encoded by itself would lose the character.
        const bool pair =
            QChar::isHighSurrogate(c) && i + 1 < value.size() && value[i + 1].isLowSurrogate();
        // Undoes argumentText(): U+DCFF becomes the byte 0xFF again. The range starts at 0x80
        // because a byte below that is ASCII, which is valid UTF-8 as it is.
        if (!pair && c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF) {
            bytes += static_cast<char>(c - kEscapedByte);
            continue;
        }
        bytes += QStringView(value).mid(i, pair ? 2 : 1).toUtf8().toStdString();
        if (pair)
            ++i;
    }
    return bytes;
}

QString argumentText(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        const std::size_t length = utf8SequenceLength(bytes);
        if (length == 0) {
            // The byte 0xFF becomes U+DCFF. The cast to unsigned comes first, as a signed char
            // would turn 0xFF into -1 and the sum into U+DBFF.
            text +=
                QChar(static_cast<char16_t>(kEscapedByte + static_cast<unsigned char>(bytes[0])));
            bytes.remove_prefix(1);
            continue;
        }
        text += QString::fromUtf8(bytes.data(), static_cast<qsizetype>(length));
        bytes.remove_prefix(length);
    }
    return text;
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << argumentText(argv[i]);
    return arguments;
}

std::string programName(const QStringList& arguments, const std::string& fallback) {
    return arguments.isEmpty() ? fallback : optionText(QFileInfo(arguments.front()).fileName());
}

int finishEarly(const EarlyExit& exit) {
    std::fputs(exit.out.c_str(), stdout);
    std::fputs(exit.err.c_str(), stderr);
    return exit.code;
}

// The line end is added after the escaping, so it stays a real one while those inside the message
// do not.
EarlyExit badOption(const std::string& program, const std::string& what) {
    // An option's value may hold anything, a line feed or a terminal's escape sequence too.
    return EarlyExit{2, {}, logformat::controlsEscaped(program + ": " + what) + "\n"};
}

std::optional<EarlyExit> parseCommandLine(QCommandLineParser& parser, const QStringList& arguments,
                                          const std::string& program, const std::string& version,
                                          const std::string& help, const QStringList& repeatable,
                                          bool files) {
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringLiteral("version"));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty())
            return badOption(program, "there is no option " +
                                          quoted(parser.unknownOptionNames().front()) + "; type " +
                                          program + " --help for the options");
        return badOption(program, inOurStyle(parser.errorText()) + "; type " + program +
                                      " --help for the options and their values");
    }
    // A failed parse is reported first, so --help beside an unknown option does not print the
    // help. Beside a stray argument it does.
    if (parser.isSet(helpOption))
        return EarlyExit{0, help, {}};
    if (parser.isSet(versionOption))
        return EarlyExit{0, program + " " + version + "\n", {}};
    if (!files && !parser.positionalArguments().isEmpty())
        return badOption(program, quoted(parser.positionalArguments().front()) +
                                      " is not an option; the program takes only options (see " +
                                      program + " --help)");
    QStringList seen;
    for (const QString& name : parser.optionNames()) {
        if (repeatable.contains(name) || seen.contains(name))
            continue;
        seen << name;
        // values() gathers what was given under any of the option's names, so a short and a long
        // form count together. The dashes follow the name's length: l gives -l, log gives --log.
        if (parser.values(name).size() > 1)
            return badOption(program, (name.size() == 1 ? "-" : "--") + optionText(name) +
                                          " is given more than once; give it once");
    }
    return std::nullopt;
}

std::string optionsAsGiven(const QStringList& arguments) {
    std::string given;
    // Index 0 is the program itself. The rest is joined by blanks without quotes, as text to read.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!given.empty())
            given += ' ';
        given += optionText(arguments[i]);
    }
    return given;
}

} // namespace vemra

/*
 * Turns the command line into the soak's Options, or into an early exit with its text.
 * parseOptions() merges in an options file, declares the options and parses the words, then has
 * the soak's own options read before the common ones. The readers and checks return a message for
 * the first fault they meet and nothing when all is well, so one run reports one fault. The table
 * behind outputRows() drives the help, the declarations and the checks of the output files alike.
 * Checks that compare options with each other come after the values they look at have been stored.
 */
#include "soak/soak_options.h"

#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/integer_text.h"
#include "logformat/duration_text.h"
#include "serial/target_schemes.h"
#include "soak/options_file.h"
#include "soak/run_output.h"

#include <QCommandLineParser>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra::soak {

namespace {

// The names stand without dashes, as QCommandLineParser wants them; declaring, looking up and
// error messages share them, so that the spelling cannot drift apart.
const QString kPort = QStringLiteral("port");
const QString kSpeed = QStringLiteral("speed");
const QString kSend = QStringLiteral("send");
const QString kDuration = QStringLiteral("duration");
const QString kMaxSilent = QStringLiteral("max-silent");
const QString kReplyTimeout = QStringLiteral("reply-timeout");
const QString kName = QStringLiteral("name");
const QString kWaitPort = QStringLiteral("wait-port");
const QString kExpect = QStringLiteral("expect");
const QString kPrompt = QStringLiteral("prompt");
const QString kStrict = QStringLiteral("strict");

// The window reads the first 255 characters of a pause box.
constexpr qsizetype kPauseTextLength = 255;

// The window's start-up state as --send options: "HELP=4".
std::string startSends() {
    // The first entry comes without a --send of its own, as the error message that uses this text
    // writes one in front; two entries would read "HELP=4 --send NAME=5".
    std::string sends;
    for (const CommandRow& entry : CommandTable) {
        if (!entry.tickedAtStart)
            continue;
        if (!sends.empty())
            sends += " --send ";
        sends += std::string(entry.text) + "=" + std::string(entry.startPause);
    }
    return sends;
}

// The length is passed along because a string_view need not end in a null character.
QString optionName(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// The --help lines of the outputs listed at `place`.
std::string outputsHelp(HelpPlace place) {
    // The rows' texts are joined as they stand, in table order, so each has to bring its own line
    // end.
    std::string help;
    for (const OutputRow& row : outputRows()) {
        if (row.place == place)
            help += row.help;
    }
    return help;
}

// The option that stands in for --log when it is not given: --default-log.
QString defaultLogOption() {
    for (const OutputRow& row : outputRows()) {
        if (row.option == "log")
            return optionName(row.standIn);
    }
    return {};
}

// Command names, starting sends, target forms and output lines are taken from their tables and
// follow them. The rest is typed here, so a changed default such as 9600, 2 seconds or 1M, or a
// changed exit code, has to be changed in this text as well.
std::string helpText(const std::string& program) {
    return "Usage: " + program +
           " --port COMn|DEVICE|TARGET [options]\n"
           "Exercises the RS-232 port of a repeater without a window, as the window program\n"
           "does: sends the chosen commands, each followed by its pause, checks that the\n"
           "repeater answers each one, and ends with a verdict. What the repeater sends goes\n"
           "only to the log.\n"
           "\n"
           "Options:\n" +
           helpEntry("  --port COMn|DEVICE|TARGET",
                     "the port: a COMn link in the program's folder (or in --dir), a device path "
                     "such as /dev/serial/by-id/NAME, or a port server's " +
                         schemeFormsText()) +
           "  --speed N                bits per second (default 9600)\n"
           "  --send NAME=PAUSE        send the command NAME (" +
           commandNamesText() +
           "),\n"
           "                           then wait PAUSE seconds; repeat for more commands\n"
           "                           (default: " +
           startSends() +
           ")\n"
           "  --duration TIME          end after TIME: 8h, 90m, 1h30m, 300s; a bare number\n"
           "                           is seconds (default: at a signal)\n"
           "  --max-silent N           end early after N silent commands in a row\n"
           "  --wait-port TIME         a port that cannot be opened at the start is waited\n"
           "                           for up to TIME (90s, 5m), opened as soon as it comes\n"
           "  --name LABEL             name the run (A-Z a-z 0-9 . _ -, up to 64): the port's\n"
           "                           name in the log, the JUnit suite, the metrics' bay\n" +
           outputsHelp(HelpPlace::AfterTheName) +
           "  --options-file FILE      read more options from FILE, written as on a command\n"
           "                           line: quotes and backslashes as in a shell, # comments\n"
           "  --shelf FILE             exercise many bays in one process: each line of FILE\n"
           "                           holds one bay's options (as an options file does, with\n"
           "                           its --name), the other options are every bay's\n"
           "                           defaults; --junit and --metrics are then the shelf's\n" +
           outputsHelp(HelpPlace::AfterTheOptionsFile) +
           "  --reply-timeout SECONDS  a command is silent when nothing but its echo came back\n"
           "                           within SECONDS (default 2; 0 turns the check off)\n"
           "  --codepage 1251|866|437  log received bytes in that code page (1251)\n"
           "  --dir DIR                look for the COMn links in DIR, not the program's folder\n"
           "  --prompt TEXT            the text that ends every reply; \\r \\n \\t \\xNN \\\\ are\n"
           "                           escapes (a reply without it is incomplete)\n"
           "  --expect NAME=PATTERN    a Perl-style regular expression NAME's reply must match\n"
           "                           (a reply that does not is wrong); once per command\n"
           "  --strict                 line errors the device counts fail the run too\n"
           "  --log-reply-limit SIZE   keep at most SIZE bytes of one reply in the log (1M;\n"
           "                           K, M and G as in 64K); the rest is counted\n"
           "  -h, --help               show this text\n"
           "  --version                show the program's version\n"
           "\n"
           "Exit codes, the first that applies: 2 bad options; 1 the port could not be opened\n"
           "at the start; 4 not one command went out; 3 a command was silent, or none was\n"
           "answered (or judged whole); 7 a command could not be sent (the port away, a\n"
           "failed opening, a refused write); 5 a reply was wrong, garbled or incomplete (with\n"
           "--prompt or --expect); 6 the device counted line errors (with --strict); 8 the\n"
           "run's record is not whole (the log, --junit or --metrics could not be written, or\n"
           "the log dropped lines); 0 every command that went out was answered. The run end\n"
           "line names every reason that applies. SIGTERM and SIGINT end the run with its\n"
           "verdict; SIGHUP opens the log file again (for log rotation).\n";
}

// A run file's path made absolute into `path`, or the message for why the run could not write
// it. Nothing is made: the folder must be there and ours to write in, so that the run can
// replace the file as it goes.
} // namespace

// Returns nothing when the file will do, and only then sets `path`; on a fault the caller's string
// stays as it was. The answer holds for the moment of the check, as the folder can still change
// during the run.
std::optional<std::string> checkRunFile(std::string_view option, const std::string& value,
                                        std::string_view example, std::string& path) {
    const std::string name(option);
    const auto bad = [&](const std::string& why) {
        return "cannot write --" + name + " " + value + " (" + why +
               "); give a file in a folder you may write, such as --" + name + " " +
               std::string(example);
    };
    if (value.empty())
        return bad("no file name");
    std::error_code error;
    // The error needs no test of its own: on failure absolute() returns an empty path, and the
    // folder check below then refuses it. An absolute path keeps naming the same file if the
    // working directory changes.
    const std::filesystem::path absolute = std::filesystem::absolute(value, error);
    struct stat st {};
    // A stat() that fails is no fault here, since the file need not exist yet; only an existing
    // folder of that name is refused.
    if (::stat(absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return bad("it is a folder");
    const std::filesystem::path folder = absolute.parent_path();
    // Replacing a file means making and renaming entries in its folder, which takes write and
    // search permission there, whatever the file's own mode. Either call leaves its reason in
    // errno, and the second runs only if the first succeeded.
    if (::stat(folder.c_str(), &st) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return bad("its folder: " + std::string(std::strerror(errno)));
    // A link to a file we may not write, say, which the run would fail to replace at every
    // write.
    if (const auto why = whyNotReplaceable(absolute.string()))
        return bad(*why);
    path = absolute.string();
    return std::nullopt;
}

namespace {

// --name, the outputs' files and --wait-port into `options`, or the message for the first that
// is bad.
std::optional<std::string> readRackOptions(const QCommandLineParser& parser, Options& options) {
    // The name is stored before the outputs are looked at, because the needsName check further
    // down asks for it.
    if (parser.isSet(kName)) {
        const std::string name = optionText(parser.value(kName));
        if (!validName(name))
            return "--name " + name + ": a name is 1 to " + std::to_string(kLongestName) +
                   " letters A-Z a-z, digits and . _ -, such as --name bay1";
        options.name = name;
    }
    // Only the files that are replaced whole are taken here, each with its absolute path.
    for (const OutputRow& row : outputRows()) {
        const QString option = optionName(row.option);
        if (!row.replaced || !parser.isSet(option))
            continue;
        std::string path;
        if (auto error =
                checkRunFile(row.option, optionText(parser.value(option)), row.example, path))
            return error;
        options.files.push_back({std::string(row.option), std::move(path)});
    }
    // A second pass, after all files are in, so the outcome does not depend on the order of the
    // rows or of the options typed.
    for (const OutputRow& row : outputRows()) {
        if (row.needsName && options.fileFor(row.option) && !options.name)
            return "--" + std::string(row.option) +
                   " needs --name, so that the series of every bay differ: add --name bay1";
    }
    // The log and the capture are appended to, the run files replaced whole: one file for two
    // would lose one of them. An option that stands in for one (the default log) counts as it.
    std::vector<std::pair<std::string, std::string>> named;
    for (const OutputRow& row : outputRows()) {
        QString option = optionName(row.option);
        if (!parser.isSet(option) && !row.standIn.empty())
            option = optionName(row.standIn);
        if (parser.isSet(option))
            named.emplace_back(optionText(option), optionText(parser.value(option)));
    }
    if (auto error = oneFileTwice(named))
        return error;

    if (parser.isSet(kWaitPort)) {
        const std::string value = optionText(parser.value(kWaitPort));
        // parseDuration() gives nothing for a text it cannot read, which is tested before the
        // value is used; a length of zero is refused as well.
        options.waitPort = parseDuration(value);
        if (!options.waitPort || options.waitPort->count() <= 0)
            return "'" + value +
                   "' is not a length of time; type for example --wait-port 90s or --wait-port 5m";
    }
    return std::nullopt;
}

// A check that could never run is refused: a pattern for a command that is not sent, and
// anything the reply check does while --reply-timeout 0 turns it off.
std::optional<std::string> checkThatTheChecksCanRun(const QCommandLineParser& parser,
                                                    const Options& options) {
    // Without a "=", indexOf() gives -1 and left(-1) the whole text, so the name is then all that
    // was typed. A name that is no command is passed over here.
    for (const QString& expect : parser.values(kExpect)) {
        const std::string name = optionText(expect.left(expect.indexOf(QLatin1Char('='))));
        const auto command = commandNamed(name);
        if (command && !options.pauses[*command])
            return "--expect " + name + " checks the replies to " +
                   std::string(commandRow(*command).text) + ", which no --send sends; add --send " +
                   std::string(commandRow(*command).text) + "=4 or leave the --expect out";
    }
    // An option that is not given and a value that cannot be read both end up as no timeout and
    // pass, so the loop below runs only for a readable timeout of 0 or less.
    const auto timeout = parser.isSet(kReplyTimeout)
                             ? replyTimeoutFrom(optionText(parser.value(kReplyTimeout)))
                             : std::nullopt;
    if (!timeout || timeout->count() > 0)
        return std::nullopt;
    for (const QString& option : {kMaxSilent, kPrompt, kExpect, kStrict}) {
        if (parser.isSet(option))
            return "--" + optionText(option) +
                   " needs the reply check, which --reply-timeout 0 turns off; give one of them "
                   "only";
    }
    return std::nullopt;
}

// The soak's own options into `options`, or the message for the first that is bad.
std::optional<std::string> readSoakOptions(const QCommandLineParser& parser, Options& options) {
    // The port is the one option that must be given, so it is asked for before any other value is
    // read.
    if (!parser.isSet(kPort))
        return std::string("name the port to exercise: --port COM2 (a COMn link in the "
                           "program's folder or in --dir) or --port /dev/serial/by-id/NAME");
    const std::string port = optionText(parser.value(kPort));
    // Three outcomes: nothing when the text is no kind of port at all, a message when it is one
    // but has a fault, and otherwise the port itself. The messages differ so that a bad target
    // gets examples of targets.
    const auto choice = parsePortChoice(port);
    if (!choice)
        return "'" + port +
               "' is neither a COMn name nor a device path; type --port COM2 or --port "
               "/dev/serial/by-id/NAME";
    if (const auto* error = std::get_if<std::string>(&*choice))
        return "--port " + *error +
               "; type for example --port rfc2217://HOST:4001 or --port socket://HOST:4001";
    options.port = std::get<PortChoice>(*choice);

    if (parser.isSet(kSpeed)) {
        const std::string value = optionText(parser.value(kSpeed));
        // Any positive whole number passes here; whether the port can run at that speed is not
        // checked at this point.
        const auto speed = parseIntegerText(value);
        if (!speed || *speed <= 0)
            return "'" + value + "' is not a line speed; type for example --speed 9600";
        options.speed = *speed;
    }

    const QStringList sends = parser.values(kSend);
    for (const QString& send : sends) {
        // The text is cut at the first "=", so any later one stays in the pause and is judged with
        // it. When there is none, `equals` is -1 and the message below is returned before the name
        // is used.
        const qsizetype equals = send.indexOf(QLatin1Char('='));
        const std::string name = optionText(send.left(equals));
        if (equals < 0)
            return "--send " + optionText(send) +
                   " needs the command and its pause in seconds, such as --send HELP=4";
        const auto command = commandNamed(name);
        if (!command)
            return "there is no command '" + name + "'; the commands are " + commandNamesText() +
                   ", as in --send " + startSends();
        // A pause already stored marks the command as taken, so HELP=4 followed by HELP=5 is
        // refused instead of the later one winning. This relies on `options` arriving with no
        // pauses set.
        if (options.pauses[*command])
            return name + " is given twice; give each command one --send";
        // Cut before it is checked, so that the text checked is the very text stored; characters
        // past the limit are neither judged nor kept.
        const std::string pause = optionText(send.mid(equals + 1).left(kPauseTextLength));
        try {
            // The window's pause box takes a negative pause modulo 65536 ticks (-1 waits
            // 1h 49m), which nobody means on a command line.
            if (StrToInt(pause) < 0)
                return "--send " + name + ": the pause " + pause +
                       " is negative; a pause is whole seconds from 0 up, such as --send " + name +
                       "=4";
        } catch (const EConvertError& failure) {
            return "--send " + name + ": " + failure.message() +
                   "; a pause is whole seconds, such as --send " + name + "=4";
        }
        // Stored as text, not as the number read above: that conversion serves only to refuse what
        // is no whole number or is negative.
        options.pauses[*command] = pause;
    }
    // The starting commands apply only when no --send was given at all. A single --send replaces
    // the whole set, so a command ticked at the start is then sent only if it is named too.
    if (sends.isEmpty()) {
        for (const CommandRow& entry : CommandTable) {
            if (entry.tickedAtStart)
                options.pauses[entry.command] = std::string(entry.startPause);
        }
    }

    // When the option is missing, `duration` stays empty, which is how a run without a time limit
    // is told from one with a limit; a length of zero is refused.
    if (parser.isSet(kDuration)) {
        const std::string value = optionText(parser.value(kDuration));
        options.duration = parseDuration(value);
        if (!options.duration || options.duration->count() <= 0)
            return "'" + value +
                   "' is not a length of time; type for example --duration 8h, --duration 90m "
                   "or --duration 300s";
    }

    if (parser.isSet(kMaxSilent)) {
        const std::string value = optionText(parser.value(kMaxSilent));
        // Read as an unsigned number; 0 is refused, since a run cannot end after no silent
        // commands in a row.
        options.maxSilent = wholeNumber<std::uint64_t>(value);
        if (!options.maxSilent || *options.maxSilent == 0)
            return "'" + value + "' is not a number of commands; type for example --max-silent 5";
    }
    // Has to follow the sends and their defaults, because it looks up the stored pauses: an
    // --expect for a command ticked at the start is accepted without any --send.
    if (const auto error = checkThatTheChecksCanRun(parser, options))
        return error;
    return readRackOptions(parser, options);
}

} // namespace

// The pointer leads into `files` and holds only as long as that list is not changed; null means
// that the option has no file there.
const std::string* Options::fileFor(std::string_view option) const {
    for (const OutputFile& file : files) {
        if (file.option == option)
            return &file.path;
    }
    return nullptr;
}

// The characters are listed one by one, so the answer does not depend on the locale: "bay-1.left"
// passes, "bay 1" fails on its space. An empty name is refused separately, as the search would
// find nothing wrong in it.
bool validName(std::string_view name) noexcept {
    return !name.empty() && name.size() <= kLongestName &&
           name.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
               std::string_view::npos;
}

std::variant<Options, EarlyExit> parseOptions(const QStringList& arguments,
                                              const std::string& version) {
    const std::string program = programName(arguments, "vemra-soak");
    const auto bad = [&](const std::string& what) { return badOption(program, what); };

    // Comes before any parsing, so that options from a file pass through the same parser and the
    // same checks as typed ones.
    auto expanded = withOptionsFile(arguments, program);
    if (auto* error = std::get_if<std::string>(&expanded))
        return bad(*error);
    // A reference into `expanded`, which therefore has to stay in place until the words are used
    // for the last time, at the end of this function.
    const QStringList& words = std::get<QStringList>(expanded);

    QCommandLineParser parser;
    // A single dash before a word then means the same as two: -port is --port, not the four short
    // options p, o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    addCommonOptions(parser);
    parser.addOption({kPort, QString(), QStringLiteral("PORT")});
    parser.addOption({kSpeed, QString(), QStringLiteral("N")});
    parser.addOption({kSend, QString(), QStringLiteral("NAME=PAUSE")});
    parser.addOption({kDuration, QString(), QStringLiteral("TIME")});
    parser.addOption({kMaxSilent, QString(), QStringLiteral("N")});
    parser.addOption({kName, QString(), QStringLiteral("LABEL")});
    for (const OutputRow& row : outputRows()) {
        // The appended ones are options both programs share, added with them.
        if (row.replaced)
            parser.addOption({optionName(row.option), QString(), optionName(row.valueName)});
    }
    parser.addOption({kWaitPort, QString(), QStringLiteral("TIME")});
    for (const OutputRow& row : outputRows()) {
        if (!row.standIn.empty())
            parser.addOption({optionName(row.standIn), QString(), optionName(row.valueName)});
    }
    // --send joins the options that may be repeated, because each one adds a command. A result
    // here means there is nothing left to run, and it is returned before any value is read.
    if (auto early = parseCommandLine(parser, words, program, version, helpText(program),
                                      QStringList{kSend} + repeatableCommonOptions()))
        return std::move(*early);

    Options options;
    if (const auto error = readSoakOptions(parser, options))
        return bad(*error);
    // Read after the soak's own options, so when both hold a fault, the soak's is the one
    // reported.
    auto common = readCommonOptions(parser, program, defaultLogOption());
    if (auto* error = std::get_if<std::string>(&common))
        return bad(*error);
    options.common = std::move(std::get<CommonOptions>(common));
    // Made from the merged words, so options that came from an options file are included.
    options.given = optionsAsGiven(words);
    return options;
}

} // namespace vemra::soak

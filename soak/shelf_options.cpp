/*
 * Turns a command line and a shelf file into one set of options per bay, or the first refusal met.
 * The command line is split first into the shelf's own words and the defaults, and each line of
 * the file is then merged over those defaults. The lines are read twice: once without the options
 * that open files, so that bays can be compared with each other, then, after the limit of open
 * files is raised, in full to make the result. ShelfReader holds the defaults and the growing
 * result between these steps, so the command line must be taken before a line is read.
 */
#include "soak/shelf_options.h"

#include "serial/comm_port_name.h"
#include "soak/options_file.h"
#include "soak/run_output.h"

#include <algorithm>
#include <optional>
#include <set>
#include <sys/resource.h>

namespace vemra::soak {

namespace {

const QString kShelf = QStringLiteral("shelf");

// The options that take no value; every other takes one.
const std::set<QString> kFlags = {QStringLiteral("strict"), QStringLiteral("help"),
                                  QStringLiteral("h"), QStringLiteral("version")};

// An option's name when `word` is one ("--name", "-name", "--name=value"), else nothing.
std::optional<QString> optionOf(const QString& word) {
    if (!word.startsWith(QLatin1Char('-')) || word.size() < 2)
        return std::nullopt;
    // "--log=a.log" loses two characters to give "log=a.log" and is then cut at the "=" to "log";
    // "-log" loses one. One or two dashes thus give the same name, which lets a bay's "-log"
    // replace a default "--log".
    QString name = word.mid(word.startsWith(QStringLiteral("--")) ? 2 : 1);
    if (const qsizetype equals = name.indexOf(QLatin1Char('=')); equals >= 0)
        name.truncate(equals);
    return name;
}

// The words grouped into options, each with its value when it takes one and it is not given
// after "=".
struct Given {
    QString name; // empty: a word that is no option (refused later, as a run refuses it)
    QStringList words;
};
// Splits without knowing whether an option exists: "--name b1 --strict --log=b1.log" gives name
// with two words, strict with one and log with one. Every word lands in exactly one group and the
// order is kept, so joining the groups' words gives the list back.
std::vector<Given> grouped(const QStringList& words) {
    std::vector<Given> options;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const auto name = optionOf(words[i]);
        Given given{name.value_or(QString()), {words[i]}};
        // The next word is the value whatever it looks like, so "--send -x" stays one option. At
        // the end of the list there is none to take and the group keeps a single word, by which
        // later steps see that the value is missing.
        if (name && !kFlags.contains(*name) && !words[i].contains(QLatin1Char('=')) &&
            i + 1 < words.size())
            given.words << words[++i];
        options.push_back(std::move(given));
    }
    return options;
}

bool namesRow(const QString& option, const OutputRow& row) {
    for (const std::string_view name : {row.option, row.standIn}) {
        if (!name.empty() &&
            option == QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
            return true;
    }
    return false;
}

// The run files that are the shelf's own, one for every bay (--junit, --metrics).
bool shelfsOwn(const QString& option) {
    return std::any_of(outputRows().begin(), outputRows().end(), [&](const OutputRow& row) {
        return row.makeShelfFile && namesRow(option, row);
    });
}

// The options that open a file (the log, the capture), which the first reading leaves out.
bool opensAFile(const QString& option) {
    return std::any_of(outputRows().begin(), outputRows().end(), [&](const OutputRow& row) {
        return !row.replaced && namesRow(option, row);
    });
}

// The files each bay has of its own, which no two bays may share: every output's but the
// shelf's.
bool baysOwnFile(const QString& option) {
    return std::any_of(outputRows().begin(), outputRows().end(), [&](const OutputRow& row) {
        return !row.makeShelfFile && namesRow(option, row);
    });
}

// A bay's words: the defaults but those its line gives, then its line's.
QStringList bayWords(const std::vector<Given>& defaults, const std::vector<Given>& own,
                     bool withFiles) {
    // Replacement goes by name, not by value: with the defaults "--send a --send b --strict" and a
    // line "--send c", both default sends are dropped and the result is "--strict --send c".
    std::set<QString> given;
    for (const Given& option : own)
        given.insert(option.name);
    QStringList words;
    for (const auto* list : {&defaults, &own}) {
        for (const Given& option : *list) {
            if (list == &defaults && given.contains(option.name))
                continue;
            if (!withFiles && opensAFile(option.name))
                continue;
            words += option.words;
        }
    }
    return words;
}

// What the port of `options` leads to, to tell two bays on one port: a path (a COMn's entry in
// its folder), or a network target's text.
std::string portKey(const Options& options, const std::filesystem::path& folder) {
    if (options.port.network)
        return options.port.label();
    if (!options.port.byNumber())
        return options.port.device.string();
    return (options.common.folder.value_or(folder) / portName(options.port.number)).string();
}

bool samePort(const std::string& a, const std::string& b) {
    // Only two absolute paths are compared as files. Any other pair, such as a network label and a
    // path, is compared as text alone, so that a network target is not looked up as a file.
    return a == b || (a.starts_with('/') && b.starts_with('/') && sameFile(a, b));
}

// The message of a run's refusal, without its "program: " and line end.
std::string messageOf(const EarlyExit& early, const std::string& program) {
    // badLine hands the text to badOption together with the program's name, so keeping the name
    // here would show it twice.
    std::string text = early.err;
    if (text.starts_with(program + ": "))
        text.erase(0, program.size() + 2);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The soft limit of open files raised to what a shelf of `bays` needs (up to the hard limit),
// or the message for why it cannot be.
std::optional<std::string> openFilesFor(std::size_t bays) {
    const auto needed = static_cast<rlim_t>(filesNeeded(bays));
    rlimit limit{};
    // When the limit cannot be read, or is already high enough, nothing is changed and the shelf
    // goes on.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
        return std::nullopt;
    const std::string need = "a shelf of " + std::to_string(bays) + " bays needs " +
                             std::to_string(needed) + " open files, and the ";
    if (limit.rlim_max < needed)
        return need + "hard limit is " + std::to_string(limit.rlim_max) +
               "; raise it (LimitNOFILE= in the unit, or ulimit -Hn) or part the shelf";
    // Kept for the message, because the next line overwrites the field. Only the soft limit is
    // changed; rlim_max goes back as it was read. The new limit holds for the whole process from
    // here on.
    const rlim_t found = limit.rlim_cur;
    limit.rlim_cur = needed;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return need + "limit of " + std::to_string(found) +
               " cannot be raised; give the program LimitNOFILE=" + std::to_string(needed);
    return std::nullopt;
}

// Serves one reading: read() moves shelf_ out at its end, so a reader cannot be asked a second
// time. bay() and checkTheShelf() are const and use what takeCommandLine() has left in defaults_
// and shelf_.
class ShelfReader {
public:
    ShelfReader(const QStringList& arguments, std::string version, std::filesystem::path folder)
        : arguments_(arguments)
        , program_(programName(arguments, "vemra-soak"))
        , version_(std::move(version))
        , folder_(std::move(folder)) {}

    std::variant<ShelfOptions, EarlyExit> read();

private:
    EarlyExit bad(const std::string& what) const { return badOption(program_, what); }
    EarlyExit badLine(int line, const std::string& what) const {
        return bad("the shelf " + shelf_.file + ", line " + std::to_string(line) + ": " + what);
    }
    // The command line's own options: --shelf and the shelf's run files out, the rest the
    // defaults.
    std::optional<EarlyExit> takeCommandLine();
    // One bay's options, read as a run reads them from `arguments` (made here); `withFiles`
    // false: nothing is opened.
    std::variant<Options, EarlyExit> bay(const WordLine& line, bool withFiles,
                                         QStringList* arguments = nullptr) const;
    // What two bays may not share.
    std::optional<EarlyExit> checkTheShelf(const std::vector<WordLine>& lines) const;

    // A reference, not a copy: the caller's list must outlive the reader.
    const QStringList& arguments_;
    std::string program_;
    std::string version_;
    std::filesystem::path folder_;
    std::vector<Given> defaults_;
    ShelfOptions shelf_;
};

std::optional<EarlyExit> ShelfReader::takeCommandLine() {
    auto expanded = withOptionsFile(arguments_, program_);
    if (auto* error = std::get_if<std::string>(&expanded))
        return bad(*error);
    const QStringList words = std::get<QStringList>(expanded).mid(1);
    // An optional, so that "--shelf=" counts as given: a second --shelf is then refused as a
    // repeat, and an empty name alone is refused after the loop.
    std::optional<QString> file;
    for (Given& option : grouped(words)) {
        if (option.name == kShelf || shelfsOwn(option.name)) {
            const qsizetype equals = option.words.front().indexOf(QLatin1Char('='));
            if (equals < 0 && option.words.size() < 2)
                return bad("--" + optionText(option.name) + " needs a file name: --" +
                           optionText(option.name) + " FILE");
            // The cut is at the first "=", so "--junit=a=b.xml" names the file "a=b.xml".
            const QString value =
                equals < 0 ? option.words.back() : option.words.front().mid(equals + 1);
            const bool twice =
                option.name == kShelf
                    ? file.has_value()
                    : shelf_.files.end() != std::find_if(shelf_.files.begin(), shelf_.files.end(),
                                                         [&](const Options::OutputFile& f) {
                                                             return f.option ==
                                                                    optionText(option.name);
                                                         });
            if (twice)
                return bad("--" + optionText(option.name) +
                           " is given more than once; give it once");
            if (option.name == kShelf) {
                file = value;
                continue;
            }
            std::string path;
            for (const OutputRow& row : outputRows()) {
                if (row.option != optionText(option.name))
                    continue;
                if (auto error = checkRunFile(row.option, optionText(value), row.example, path))
                    return bad(*error);
            }
            shelf_.files.push_back({optionText(option.name), std::move(path)});
            continue;
        }
        // --help and --version are the program's, as without a shelf.
        if (kFlags.contains(option.name) && option.name != QStringLiteral("strict")) {
            // Only this one word is parsed, behind the program's name, so the other options have
            // no say in the answer. std::get throws if parseOptions returns options instead of an
            // early exit, so this relies on these flags ending the parse. --strict is left out of
            // the test because it is a default for the bays.
            auto early = parseOptions({arguments_.front(), option.words.front()}, version_);
            return std::get<EarlyExit>(std::move(early));
        }
        defaults_.push_back(std::move(option));
    }
    shelf_.file = optionText(file.value_or(QString()));
    if (shelf_.file.empty())
        return bad("--shelf needs a file name: --shelf /etc/vemra/shelf/shelf1.conf");
    return std::nullopt;
}

std::variant<Options, EarlyExit> ShelfReader::bay(const WordLine& line, bool withFiles,
                                                  QStringList* given) const {
    QStringList own;
    for (const std::string& word : line.words)
        own << argumentText(word);
    const std::vector<Given> ownOptions = grouped(own);
    // Only the line's own options need these tests: takeCommandLine() has already kept the same
    // ones out of the defaults.
    for (const Given& option : ownOptions) {
        if (option.name == kShelf)
            return badLine(line.line, "a bay's line cannot name another shelf");
        if (shelfsOwn(option.name))
            return badLine(line.line, "--" + optionText(option.name) +
                                          " is the shelf's, one file for every bay: give it on "
                                          "the command line");
        if (kFlags.contains(option.name) && option.name != QStringLiteral("strict"))
            return badLine(line.line, "--" + optionText(option.name) + " is not a bay's option");
    }
    QStringList arguments{QString::fromStdString(program_)};
    arguments += bayWords(defaults_, ownOptions, withFiles);
    if (given)
        *given = arguments;
    auto parsed = parseOptions(arguments, version_);
    if (auto* early = std::get_if<EarlyExit>(&parsed))
        return badLine(line.line, messageOf(*early, program_));
    auto& options = std::get<Options>(parsed);
    // checkTheShelf() dereferences the name without a test and relies on this refusal. A --name
    // among the defaults satisfies it too, but two bays that both keep it are then refused for
    // sharing it.
    if (!options.name)
        return badLine(line.line, "every bay needs its --name, which names it in the shelf's "
                                  "files: add --name bay" +
                                      std::to_string(line.line));
    // `options` is a reference into `parsed`, so without the move the whole set would be copied.
    return std::move(options);
}

// Each line is compared with the lines before it, so a pair is met once, and the refusal names the
// later line and points back to the earlier one.
std::optional<EarlyExit> ShelfReader::checkTheShelf(const std::vector<WordLine>& lines) const {
    struct Seen {
        int line;
        std::string name;
        std::string port;
        std::vector<std::pair<std::string, std::string>> files; // option, path
    };
    std::vector<Seen> seen;
    for (const WordLine& line : lines) {
        auto parsed = bay(line, /*withFiles=*/false);
        if (auto* early = std::get_if<EarlyExit>(&parsed))
            return std::move(*early);
        const Options& options = std::get<Options>(parsed);
        Seen bay{line.line, *options.name, portKey(options, folder_), {}};
        // The files of the bay's own, as its line and the defaults give them.
        QStringList own;
        for (const std::string& word : line.words)
            own << argumentText(word);
        // The options parsed above were read without their files, so the paths are taken again
        // from the words, this time with the file options kept in the merge.
        for (const Given& option : grouped(bayWords(defaults_, grouped(own), true))) {
            if (!baysOwnFile(option.name))
                continue;
            const QString& first = option.words.front();
            const qsizetype equals = first.indexOf(QLatin1Char('='));
            if (option.words.size() == 2 || equals >= 0)
                bay.files.emplace_back(
                    optionText(option.name),
                    optionText(equals >= 0 ? first.mid(equals + 1) : option.words.back()));
        }
        // Standard output is no bay's own: the bays' lines would run together there.
        const bool logged = std::any_of(bay.files.begin(), bay.files.end(), [](const auto& file) {
            return file.first == "log" || file.first == "default-log";
        });
        if (!logged)
            return badLine(line.line,
                           "every bay needs a --log of its own: add --log " + bay.name + ".log");
        for (const Seen& other : seen) {
            if (other.name == bay.name)
                return badLine(line.line, "the name " + bay.name + " is line " +
                                              std::to_string(other.line) +
                                              "'s too; give every bay a name of its own");
            if (samePort(other.port, bay.port))
                return badLine(line.line, "the port " + bay.port + " is line " +
                                              std::to_string(other.line) + "'s (" + other.name +
                                              ") too; give every bay a port of its own");
            // Every file of one bay is held against every file of the other, whichever option
            // names it, so one bay's log cannot be another's capture. Relative paths are first
            // made absolute from the working directory: "b1.log" and "/run/b1.log" become the same
            // text when the program runs in /run.
            for (const auto& [option, path] : bay.files) {
                for (const auto& [otherOption, otherPath] : other.files) {
                    if (sameFile(std::filesystem::absolute(path).string(),
                                 std::filesystem::absolute(otherPath).string()))
                        return badLine(line.line, "--" + option + " " + path + " is line " +
                                                      std::to_string(other.line) + "'s (" +
                                                      other.name + ") --" + otherOption +
                                                      " too; give every bay files of its own");
                }
            }
        }
        seen.push_back(std::move(bay));
    }
    return std::nullopt;
}

std::variant<ShelfOptions, EarlyExit> ShelfReader::read() {
    if (auto early = takeCommandLine())
        return std::move(*early);
    auto lines = readShelfFile(shelf_.file, program_);
    if (auto* error = std::get_if<std::string>(&lines))
        return bad(*error);
    const auto& bayLines = std::get<std::vector<WordLine>>(lines);
    if (bayLines.empty())
        return bad("the shelf " + shelf_.file +
                   " holds no bay; give each bay a line of its options, such as --name bay1 "
                   "--port /dev/serial/by-id/NAME");
    for (std::size_t i = 0; i < shelf_.files.size(); ++i) {
        for (std::size_t j = i + 1; j < shelf_.files.size(); ++j) {
            if (sameFile(shelf_.files[i].path, shelf_.files[j].path))
                return bad("--" + shelf_.files[i].option + " and --" + shelf_.files[j].option +
                           " name the same file; give each a file of its own");
        }
    }
    // Everything is checked before the bays' files are opened.
    if (auto early = checkTheShelf(bayLines))
        return std::move(*early);
    // Has to come before the second reading, which is the one that opens the bays' files, and
    // comes after the checks so that a shelf they refuse leaves the limit alone.
    if (auto refused = openFilesFor(bayLines.size()))
        return bad(*refused);
    for (const WordLine& line : bayLines) {
        QStringList arguments;
        auto parsed = bay(line, /*withFiles=*/true, &arguments);
        if (auto* early = std::get_if<EarlyExit>(&parsed))
            return std::move(*early);
        shelf_.bays.push_back(
            {line.line, std::move(std::get<Options>(parsed)), std::move(arguments)});
    }
    return std::move(shelf_);
}

} // namespace

std::size_t filesNeeded(std::size_t bays) noexcept {
    // Grows by 6 a bay: 1 bay needs 70, 10 bays need 124. openFilesFor() both compares with this
    // figure and quotes it in its messages.
    return 64 + 6 * bays;
}

bool asksForShelf(const QStringList& arguments) {
    // Starts behind the program's name. A word that is no option gives an empty optional, which
    // equals no name. The words are taken as passed, without reading an options file.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (optionOf(arguments[i]) == kShelf)
            return true;
    }
    return false;
}

std::variant<ShelfOptions, EarlyExit> parseShelfOptions(const QStringList& arguments,
                                                        const std::string& version,
                                                        const std::filesystem::path& folder) {
    return ShelfReader(arguments, version, folder).read();
}

} // namespace vemra::soak

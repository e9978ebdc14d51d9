/*
 * Splits option files into words by shell-like quoting rules and puts them where the command line
 * asked for them. readWhole() brings a file in under a size limit; shellLines() is the one parser,
 * keeping each line's words with the number of the line they began on, and shellWords() flattens
 * its result for withOptionsFile(). Failures travel back as the variant's std::string;
 * readShelfFile() and withOptionsFile() put the file's path in front of the parser's text.
 */
#include "soak/options_file.h"

#include "base/posix_fd.h"
#include "exercise/run_options.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra::soak {

namespace {

// No option takes a word this long, nor does a shelf's file come near this size: a file given
// by mistake (a log, an image) is refused before it costs memory.
constexpr std::size_t kLongestWord = 8192;
// A file of exactly 1048576 bytes still passes, one byte more is refused. readWhole() tests after
// each piece, so it holds at most 4096 bytes beyond the limit.
constexpr std::size_t kLargestFile = 1024 * 1024;

const QString kOptionsFile = QStringLiteral("options-file");

// Counting "\r" as a blank keeps it off the last word of a line that ends in "\r\n".
bool blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The option's value when `argument` is --options-file=FILE (or -options-file=FILE), an
// empty string when it is --options-file alone (the value follows), nothing when it is
// another argument.
std::optional<QString> optionsFileArgument(const QString& argument) {
    for (const QString& dashes : {QStringLiteral("--"), QStringLiteral("-")}) {
        const QString name = dashes + kOptionsFile;
        if (argument == name)
            return QString();
        if (argument.startsWith(name + QLatin1Char('=')))
            return argument.mid(name.size() + 1);
    }
    return std::nullopt;
}

// The whole of the regular file at `path`; nothing, with `error` saying why, when it cannot be
// read.
std::optional<std::string> readWhole(const std::string& path, std::string& error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer before the type is tested
    // below; O_NOCTTY keeps a terminal from becoming the controlling one.
    sys::UniqueFd fd(sys::retry(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "it is not a regular file";
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = sys::retry([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (n == 0)
            return text;
        if (n < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kLargestFile) {
            error = "it is over " + std::to_string(kLargestFile / 1024) +
                    " KiB, more than any options file needs";
            return std::nullopt;
        }
    }
}

// PORT=... or OPTIONS=...: a file written for the unit of an older version, which read it as an
// environment file with these two keys.
bool environmentAssignment(std::string_view word) {
    return word.starts_with("PORT=") || word.starts_with("OPTIONS=");
}

} // namespace

std::variant<std::vector<std::string>, std::string> shellWords(std::string_view text) {
    auto lines = shellLines(text);
    if (auto* error = std::get_if<std::string>(&lines))
        return std::move(*error);
    std::vector<std::string> words;
    for (WordLine& line : std::get<std::vector<WordLine>>(lines))
        std::move(line.words.begin(), line.words.end(), std::back_inserter(words));
    return words;
}

// Goes byte by byte: `word` collects the current word and `words` the current line's, while inWord
// says whether a word has begun, whatever its length, so that '' gives an empty word. Quoted,
// escaped and plain bytes that touch run together: a'b c'd is the one word "ab cd".
std::variant<std::vector<WordLine>, std::string> shellLines(std::string_view text) {
    std::vector<WordLine> lines;
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    int line = 1;
    int first = 1; // the line the words so far began on: the one after the last line end
    const auto endLine = [&] {
        if (!words.empty())
            lines.push_back({first, std::exchange(words, {})});
        first = line;
    };
    const auto tooLong = [&] {
        return "line " + std::to_string(line) + ": a word of more than " +
               std::to_string(kLongestWord) + " bytes, more than any option takes";
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (word.size() > kLongestWord)
            return tooLong();
        if (blank(c)) {
            if (inWord)
                words.push_back(std::exchange(word, {}));
            inWord = false;
            if (c == '\n') {
                ++line;
                endLine();
            }
        } else if (c == '#' && !inWord) {
            // Stops before the "\n" so that the blank branch counts it; a backslash at the end of
            // a comment therefore continues nothing.
            while (i + 1 < text.size() && text[i + 1] != '\n')
                ++i;
        } else if (c == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                // The line break vanishes and inWord stays as it was, so ab, a backslash, a line
                // end and cd make the word abcd.
                ++i;
                ++line;
                continue;
            }
            inWord = true;
            if (i + 1 < text.size())
                word += text[++i];
        } else if (c == '\'' || c == '"') {
            inWord = true;
            // Kept because `line` moves on inside the quotes, while an unclosed quote is reported
            // where it began.
            const int opened = line;
            std::size_t end = i + 1;
            for (; end < text.size() && text[end] != c; ++end) {
                line += text[end] == '\n' ? 1 : 0;
                // Between double quotes a backslash escapes only these five bytes, the last being
                // a real line end; before a letter n it stays in the word. Between single quotes
                // it is plain text.
                const bool escape =
                    c == '"' && text[end] == '\\' && end + 1 < text.size() &&
                    std::string_view("\\\"$`\n").find(text[end + 1]) != std::string_view::npos;
                // Steps onto the escaped byte, which is then added below; an escaped line end is
                // dropped but still counted.
                if (escape && text[++end] == '\n') {
                    ++line;
                    continue;
                }
                word += text[end];
            }
            if (end == text.size())
                return "line " + std::to_string(opened) + ": the quote " + std::string(1, c) +
                       " opened there is not closed; close it with another " + std::string(1, c);
            // Now on the closing quote, which the loop steps over; inWord stays set, so what
            // touches the quote joins the word.
            i = end;
        } else {
            inWord = true;
            word += c;
        }
    }
    if (word.size() > kLongestWord)
        return tooLong();
    if (inWord)
        words.push_back(std::move(word));
    endLine();
    return lines;
}

std::variant<std::vector<WordLine>, std::string> readShelfFile(const std::string& path,
                                                               const std::string& program) {
    std::string error;
    const auto text = readWhole(path, error);
    if (!text)
        return "cannot read the shelf " + path + " (" + error +
               "); give --shelf a file you may read, one bay's options a line, such as " + program +
               " --shelf /etc/vemra/shelf/shelf1.conf";
    auto lines = shellLines(*text);
    if (auto* error = std::get_if<std::string>(&lines))
        return "the shelf " + path + ", " + *error;
    return lines;
}

std::variant<QStringList, std::string> withOptionsFile(const QStringList& arguments,
                                                       const std::string& program) {
    QStringList expanded;
    bool given = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Argument 0 is the program's name and is not looked at as an option.
        auto value = i > 0 ? optionsFileArgument(arguments[i]) : std::nullopt;
        if (!value) {
            expanded << arguments[i];
            continue;
        }
        if (given)
            return std::string("--options-file is given more than once; give it once");
        given = true;
        // An empty value after "=", as in --options-file=, counts as the file name and takes no
        // following argument; opening it then fails.
        if (value->isEmpty() && !arguments[i].contains(QLatin1Char('='))) {
            if (i + 1 == arguments.size())
                return std::string("--options-file needs a file name: --options-file "
                                   "/etc/vemra/soak/bay1.conf");
            value = arguments[++i];
        }
        const std::string path = optionText(*value);
        std::string error;
        const auto text = readWhole(path, error);
        if (!text)
            return "cannot read the options file " + path + " (" + error +
                   "); give --options-file a file you may read, such as " + program +
                   " --options-file /etc/vemra/soak/bay1.conf";
        auto words = shellWords(*text);
        if (auto* error = std::get_if<std::string>(&words))
            return "the options file " + path + ", " + *error;
        for (const std::string& word : std::get<std::vector<std::string>>(words)) {
            if (environmentAssignment(word))
                return "the options file " + path + " holds '" + word +
                       "'; write its options as on the command line, such as --port "
                       "/dev/serial/by-id/NAME --send HELP=4";
            const QString argument = argumentText(word);
            // Tested for each word, so one file cannot lead to another and the expansion ends
            // after one level.
            if (optionsFileArgument(argument))
                return "the options file " + path +
                       " names another options file; give its options in the one file";
            // The words go in at the option's own place, which keeps their order among the other
            // arguments.
            expanded << argument;
        }
    }
    return expanded;
}

} // namespace vemra::soak

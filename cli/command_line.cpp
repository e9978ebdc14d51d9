/*
 * Turns the raw arguments of main() into text Qt's parser can hold, checks them and prints the
 * early ends. Bytes go through argumentText() into QStrings, parseCommandLine() judges them, and
 * optionText() brings the same bytes back for messages and for the caller. A refusal travels as an
 * EarlyExit value, which finishEarly() prints, so nothing here ends the process by itself. The
 * caller adds its own options to the parser before parseCommandLine() runs.
 */
#include "cli/command_line.h"

#include "base/utf8_text.h"
#include "logformat/log_vocabulary.h"

#include <QFileInfo>
#include <cstdio>

namespace vemra {

namespace {

// A byte that is no UTF-8, carried in a QString: a lone low surrogate, which no valid text holds.
constexpr char16_t kEscapedByte = 0xDC00;

// The advice after an error of Qt's parser: "Missing value after '--log'." as our messages read.
std::string inOurStyle(const QString& qtMessage) {
    std::string text = qtMessage.toStdString();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z')
        text.front() = static_cast<char>(text.front() - 'A' + 'a');
    return text;
}

} // namespace

// Built by appending: GCC 12 warns, wrongly, on "'" + a temporary.
std::string quoted(const std::string& text) {
    std::string quoted(1, '\'');
    quoted += text;
    quoted += '\'';
    return quoted;
}

std::string quoted(const QString& text) {
    return quoted(optionText(text));
}

std::string optionText(const QString& value) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(value.size()));
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        const bool pair =
            QChar::isHighSurrogate(c) && i + 1 < value.size() && value[i + 1].isLowSurrogate();
        // The pair test comes first because the low half of a valid pair may lie in the same
        // range. A lone U+DCE9 gives back the byte 0xE9; a lone surrogate outside U+DC80 to U+DCFF
        // takes the ordinary path below.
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
        // A length of 0 marks a byte that starts no valid sequence. Just that byte is escaped, and
        // decoding picks up again at the next one.
        const std::size_t length = utf8SequenceLength(bytes);
        if (length == 0) {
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
    // parse() only reports a failure, where process() would print and exit in Qt's own words.
    // Unknown names are asked for first, since they get a message of their own.
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty())
            return badOption(program, "there is no option " +
                                          quoted(parser.unknownOptionNames().front()) + "; type " +
                                          program + " --help for the options");
        return badOption(program, inOurStyle(parser.errorText()) + "; type " + program +
                                      " --help for the options and their values");
    }
    // Help and version win over the checks below, so --help prints even beside a stray argument.
    if (parser.isSet(helpOption))
        return EarlyExit{0, help, {}};
    if (parser.isSet(versionOption))
        return EarlyExit{0, program + " " + version + "\n", {}};
    if (!files && !parser.positionalArguments().isEmpty())
        return badOption(program, quoted(parser.positionalArguments().front()) +
                                      " is not an option; the program takes only options (see " +
                                      program + " --help)");
    // optionNames() lists a name again each time it was given, so the names already checked are
    // kept here and passed over.
    QStringList seen;
    for (const QString& name : parser.optionNames()) {
        if (repeatable.contains(name) || seen.contains(name))
            continue;
        seen << name;
        if (parser.values(name).size() > 1)
            return badOption(program, (name.size() == 1 ? "-" : "--") + optionText(name) +
                                          " is given more than once; give it once");
    }
    return std::nullopt;
}

std::string helpEntry(std::string_view head, std::string_view description) {
    const std::string indent(kHelpColumn, ' ');
    std::string text(head);
    std::string line; // the line under way, from the column on
    const auto endLine = [&] {
        // A head of 26 characters still leaves one blank before the description; one of 27 gets a
        // line to itself. This also keeps the subtraction below from going under zero.
        if (text.size() + 1 > kHelpColumn && !text.ends_with('\n'))
            text += '\n'; // no room after the head
        text += text.ends_with('\n') ? indent : std::string(kHelpColumn - text.size(), ' ');
        text += line + "\n";
        line.clear();
    };
    while (!description.empty()) {
        const auto blank = description.find(' ');
        const std::string_view word = description.substr(0, blank);
        // A line has 53 characters to fill: 45 so far, a blank and a word of 7 end exactly at 80.
        // A word longer than 53 is not split and runs over.
        if (!line.empty() && kHelpColumn + line.size() + 1 + word.size() > kHelpWidth)
            endLine();
        line += (line.empty() ? "" : " ") + std::string(word);
        description.remove_prefix(blank == std::string_view::npos ? description.size() : blank + 1);
    }
    // Writes the last line, and for an empty description the head itself with its line end.
    endLine();
    return text;
}

std::string optionsAsGiven(const QStringList& arguments) {
    std::string given;
    // Starts at 1 to leave out the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!given.empty())
            given += ' ';
        given += optionText(arguments[i]);
    }
    return given;
}

} // namespace vemra

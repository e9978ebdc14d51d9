#pragma once
// The command-line front every program shares, read with QCommandLineParser: the arguments as
// bytes, the program's name in its messages, a bad option's one line, and the early ends
// (--help, --version, an unknown option, an option given twice). A program's own options are its
// own (the exercise's in exercise/run_options.h, the window's, the soak's, the report's).
//
// Arguments are bytes: file names that are not UTF-8 are kept as they were given. They are
// decoded into QString losslessly (a byte that is no UTF-8 becomes U+DC80 + its value, as
// Python's surrogateescape does) and encoded back the same way.

#include <QCommandLineParser>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vemra {

// An option's value (or any text of the command line) as the bytes it was given as.
std::string optionText(const QString& value);
// Bytes of the command line as a QString, losslessly (see above).
QString argumentText(std::string_view bytes);

// The command line as the program was given it.
QStringList argumentsOf(int argc, char** argv);

// The options as given, for the line that starts a session log.
std::string optionsAsGiven(const QStringList& arguments);

// One option of a help text: `head` (the option as typed, "  --map COMn=TARGET"), then
// `description` from column kHelpColumn, on the head's line when it leaves room, wrapped at
// blanks into lines of at most kHelpWidth characters, each continued at that column. For a
// description made of parts that change (a list of what is registered); the fixed ones are laid
// out by hand.
inline constexpr std::size_t kHelpColumn = 27;
inline constexpr std::size_t kHelpWidth = 80;
std::string helpEntry(std::string_view head, std::string_view description);

// 'text', for a message.
std::string quoted(const std::string& text);
std::string quoted(const QString& text);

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

#include "entry/run_options.h"

#include "exercise/duration_text.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace vemra {

namespace {

const QString kLog = QStringLiteral("log");
const QString kCapture = QStringLiteral("capture");
const QString kReplyTimeout = QStringLiteral("reply-timeout");
const QString kCodePage = QStringLiteral("codepage");
const QString kDir = QStringLiteral("dir");

// 'text', for a message. (Built by appending: GCC 12 warns, wrongly, on "'" + a temporary.)
std::string quoted(const QString& text) {
    std::string quoted(1, '\'');
    quoted += text.toStdString();
    quoted += '\'';
    return quoted;
}

} // namespace

std::variant<AppendFile, std::string> openForAppending(const std::string& path) {
    sys::UniqueFd fd(sys::retry([&] {
        return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    }));
    if (!fd.valid())
        return std::string(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::string("it is a folder");
    return AppendFile{std::move(fd), path};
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
    parser.addOption({kDir,
                      QStringLiteral("Use DIR in place of the program's own folder, for "
                                     "vemra.ini, the COMn links and a relative log path."),
                      QStringLiteral("DIR")});
}

std::variant<CommonOptions, std::string> readCommonOptions(const QCommandLineParser& parser,
                                                           const std::string& program) {
    CommonOptions options;
    for (const auto& [name, slot] :
         {std::pair{kLog, &options.log}, std::pair{kCapture, &options.capture}}) {
        if (!parser.isSet(name))
            continue;
        const std::string path = optionText(parser.value(name));
        if (path.empty())
            return "--" + optionText(name) + " needs a file name: --" + optionText(name) + " FILE";
        std::error_code ignored;
        auto opened = openForAppending(std::filesystem::absolute(path, ignored).string());
        if (auto* error = std::get_if<std::string>(&opened))
            return "cannot open " + path + " for appending (" + *error + "); give --" +
                   optionText(name) + " a file you may write, such as --" + optionText(name) +
                   " ~/" + (name == kLog ? "vemra.log" : "vemra.cap");
        *slot = std::move(std::get<AppendFile>(opened));
    }
    if (parser.isSet(kReplyTimeout)) {
        const std::string value = optionText(parser.value(kReplyTimeout));
        options.replyTimeout = parseSeconds(value);
        if (!options.replyTimeout)
            return "'" + value +
                   "' is not a number of seconds; type for example --reply-timeout 2 "
                   "or --reply-timeout 0.5 (0 turns the reply check off)";
    }
    if (parser.isSet(kCodePage)) {
        const std::string value = optionText(parser.value(kCodePage));
        options.codePage = codePageNamed(value);
        if (!options.codePage)
            return "there is no code page '" + value +
                   "' here; type --codepage 1251, --codepage 866 or --codepage 437";
    }
    if (parser.isSet(kDir)) {
        const std::string value = optionText(parser.value(kDir));
        std::error_code error;
        if (value.empty() || !std::filesystem::is_directory(value, error))
            return "--dir '" + value + "' is not a folder; give the folder that holds vemra.ini " +
                   "and the COMn links, such as " + program + " --dir ~/.local/share/vemra";
        options.folder = std::filesystem::absolute(value, error);
    }
    return options;
}

std::string optionText(const QString& value) {
    return value.toLocal8Bit().toStdString();
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

std::string programName(const QStringList& arguments, const std::string& fallback) {
    return arguments.isEmpty() ? fallback : QFileInfo(arguments.front()).fileName().toStdString();
}

EarlyExit badOption(const std::string& program, const std::string& what) {
    return EarlyExit{2, {}, program + ": " + what + "\n"};
}

std::optional<EarlyExit> parseCommandLine(QCommandLineParser& parser, const QStringList& arguments,
                                          const std::string& program, const std::string& version,
                                          const std::string& help) {
    const QCommandLineOption helpOption(QStringLiteral("help"));
    const QCommandLineOption versionOption(QStringLiteral("version"));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty())
            return badOption(program, "there is no option " +
                                          quoted(parser.unknownOptionNames().front()) + "; type " +
                                          program + " --help for the options");
        return badOption(program, parser.errorText().toStdString() + " Type " + program +
                                      " --help for the options and their values.");
    }
    if (parser.isSet(helpOption))
        return EarlyExit{0, help, {}};
    if (parser.isSet(versionOption))
        return EarlyExit{0, program + " " + version + "\n", {}};
    if (!parser.positionalArguments().isEmpty())
        return badOption(program, quoted(parser.positionalArguments().front()) +
                                      " is not an option; the program takes only options (see " +
                                      program + " --help)");
    return std::nullopt;
}

std::string optionsAsGiven(const QStringList& arguments) {
    std::string given;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!given.empty())
            given += ' ';
        given += arguments[i].toStdString();
    }
    return given;
}

} // namespace vemra

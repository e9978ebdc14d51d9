// vemra-report: one HTML page of the runs in session logs of either program, for people who
// want to see at a glance which bay failed, why, and whether it is getting worse; and the same
// figures as JSON and CSV for other programs. Exit code 0 when everything asked for was written,
// 2 for bad options, a log that is not there or is no log (nothing is written then), 1 when a log
// or an output could not be read or written.

#include "base/atomic_file.h"
#include "base/posix_fd.h"
#include "cli/command_line.h"
#include "cli/option_files.h"
#include "logformat/log_vocabulary.h"
#include "report/log_files.h"
#include "report/report_page.h"

#include <QCommandLineParser>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string helpText(const std::string& program) {
    return "Usage: " + program +
           " LOG... -o REPORT.html [--json FILE] [--csv FILE]\n"
           "Writes one HTML page of the runs in the session logs LOG... of Vemra or\n"
           "vemra-soak (a log may hold several runs): the shelf first, a line for the whole\n"
           "set and a row per run, failed runs first, with its bay, PASS or FAIL and why;\n"
           "each bay's runs across nights; per run its verdict, its counts per command, its\n"
           "reply times and events over time, its outages and its bad replies. A LOG may be\n"
           "a folder: every *.log in it with its rotated files (*.log.1, *.log.N.gz). The\n"
           "page is one file that opens in any browser and fetches nothing.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE        write the page to FILE (required)\n"
           "  --json FILE              write the same figures as JSON to FILE\n"
           "  --csv FILE               write one row per run as CSV to FILE\n"
           "  -h, --help               show this text\n"
           "  --version                show the program's version\n";
}

// A new output's mode, before the umask: for others to read.
constexpr mode_t kOutputMode = 0644;

int fail(const std::string& program, const std::string& what) {
    std::fprintf(stderr, "%s\n", vemra::logformat::controlsEscaped(program + ": " + what).c_str());
    return 1;
}

// A file the program writes: checked before the logs are read, written once they all are.
// A FIFO, a terminal or a pipe (-o /dev/stdout) takes its text as it is written, waited for as
// long as its reader takes; a file is replaced whole once the text is complete, so one that
// could not be made leaves none (or the earlier one).
struct Output {
    std::string option; // "-o", "--json", "--csv"
    std::string path;
    vemra::sys::UniqueFd stream;

    // Why it cannot be written, or nothing.
    std::optional<std::string> prepare() {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            stream = vemra::sys::UniqueFd(vemra::sys::retry([&] {
                return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            }));
            if (!stream.valid())
                return std::string(std::strerror(errno));
            ::fcntl(stream.get(), F_SETFL, ::fcntl(stream.get(), F_GETFL) & ~O_NONBLOCK);
            return std::nullopt;
        }
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
            return std::string(std::strerror(errno));
        return vemra::whyNotReplaceable(path);
    }

    bool write(const std::function<bool(const vemra::report::PieceSink&)>& produce) const {
        if (stream.valid())
            return produce(
                [&](std::string_view piece) { return vemra::sys::writeAll(stream.get(), piece); });
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return vemra::replaceFileAtomically(
            path, [&](const vemra::PieceWriter& put) { return produce(put); }, kOutputMode & ~mask);
    }
};

// The outputs asked for, checked: none over a log, none twice, each one writable.
std::optional<vemra::EarlyExit> checkOutputs(const std::string& program,
                                             std::vector<Output>& outputs,
                                             const vemra::report::LogSet& logs) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const Output& output : outputs)
        files.emplace_back(output.option == "-o" ? "output" : output.option.substr(2), output.path);
    if (const auto twice = vemra::oneFileTwice(files))
        return vemra::badOption(program, *twice);
    for (Output& output : outputs) {
        if (vemra::report::isOneOf(output.path, logs))
            return vemra::badOption(program, output.path + " is one of the logs; give " +
                                                 output.option + " another file");
        if (const auto why = output.prepare())
            return vemra::badOption(program, output.path + " cannot be written (" + *why +
                                                 "); give " + output.option +
                                                 " a file in a folder you may write to");
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    const QStringList arguments = vemra::argumentsOf(argc, argv);
    const std::string program = vemra::programName(arguments, "vemra-report");
    QCommandLineParser parser;
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QString(), QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption csv(QStringLiteral("csv"), QString(), QStringLiteral("FILE"));
    parser.addOptions({output, json, csv});
    if (const auto exit = vemra::parseCommandLine(parser, arguments, program, VEMRA_VERSION,
                                                  helpText(program), {}, true))
        return vemra::finishEarly(*exit);
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty())
        return vemra::finishEarly(
            vemra::badOption(program, "no log given; type " + program + " LOG... -o report.html"));
    if (!parser.isSet(output))
        return vemra::finishEarly(
            vemra::badOption(program, "no report file given; add -o report.html"));
    std::vector<Output> outputs;
    outputs.push_back({"-o", vemra::optionText(parser.value(output)), {}});
    if (parser.isSet(json))
        outputs.push_back({"--json", vemra::optionText(parser.value(json)), {}});
    if (parser.isSet(csv))
        outputs.push_back({"--csv", vemra::optionText(parser.value(csv)), {}});

    std::vector<std::string> paths;
    for (const QString& file : files)
        paths.push_back(vemra::optionText(file));
    auto opened = vemra::report::openLogs(paths);
    if (const auto* what = std::get_if<std::string>(&opened))
        return vemra::finishEarly(vemra::badOption(program, *what));
    vemra::report::LogSet& logs = std::get<vemra::report::LogSet>(opened);
    if (const auto bad = checkOutputs(program, outputs, logs))
        return vemra::finishEarly(*bad);
    // Whether every file named is a log is known before anything is made.
    if (const auto problem = vemra::report::lookIntoLogs(logs)) {
        if (problem->exitCode == 2)
            return vemra::finishEarly(vemra::badOption(program, problem->what));
        return fail(program, problem->what);
    }

    try {
        vemra::report::ReportPage page(program + " " + VEMRA_VERSION);
        if (const auto failure = vemra::report::readLogs(
                logs, page, std::min(8u, std::thread::hardware_concurrency())))
            return fail(program, *failure);
        using Writer = bool (vemra::report::ReportPage::*)(const vemra::report::PieceSink&) const;
        const Writer writers[] = {&vemra::report::ReportPage::write,
                                  &vemra::report::ReportPage::writeJson,
                                  &vemra::report::ReportPage::writeCsv};
        for (const Output& out : outputs) {
            const Writer writer = writers[out.option == "-o" ? 0 : out.option == "--json" ? 1 : 2];
            if (!out.write(
                    [&](const vemra::report::PieceSink& put) { return (page.*writer)(put); }))
                return fail(program,
                            out.path + " could not be written (" + std::strerror(errno) + ")");
        }
    } catch (const std::bad_alloc&) {
        return fail(program, "there was not memory enough for the report; nothing was written");
    }
    return 0;
}

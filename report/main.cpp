// vemra-report: one HTML report of the runs in session logs of either program, for people who
// want to see at a glance which run failed, when its replies slowed down and what it said when
// it went wrong. Exit code 0 when the report was written, 2 for bad options or a log that is
// not there (nothing is written then), 1 when a log or the report could not be read or written.

#include "base/posix_fd.h"
#include "entry/run_options.h"
#include "exercise/log_vocabulary.h"
#include "report/log_files.h"
#include "report/report_page.h"
#include "settings/atomic_file.h"

#include <QCommandLineParser>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string helpText(const std::string& program) {
    return "Usage: " + program +
           " LOG... -o REPORT.html\n"
           "Writes one HTML report of the runs in the session logs LOG... of Vemra or\n"
           "vemra-soak (a log may hold several runs): per run its verdict or how it ended, its\n"
           "counts per command, its reply times and events over time and its first bad\n"
           "replies; an overview of all the runs comes first. The report is one file that\n"
           "opens in any browser and fetches nothing.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE        write the report to FILE (required)\n"
           "  -h, --help               show this text\n"
           "  --version                show the program's version\n";
}

// A new report's mode, before the umask: for others to read.
constexpr mode_t kReportMode = 0644;

int fail(const std::string& program, const std::string& what) {
    std::fprintf(stderr, "%s\n", vemra::logformat::controlsEscaped(program + ": " + what).c_str());
    return 1;
}

vemra::EarlyExit cannotWrite(const std::string& program, const std::string& path,
                             const std::string& why) {
    return vemra::badOption(program, path + " cannot be written (" + why +
                                         "); give -o a file in a folder you may write to");
}

} // namespace

int main(int argc, char** argv) {
    const QStringList arguments = vemra::argumentsOf(argc, argv);
    const std::string program = vemra::programName(arguments, "vemra-report");
    QCommandLineParser parser;
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QString(), QStringLiteral("FILE"));
    parser.addOption(output);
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
    const std::string reportPath = vemra::optionText(parser.value(output));

    std::vector<vemra::report::OpenedLog> logs;
    for (const QString& file : files) {
        auto opened = vemra::report::openLog(vemra::optionText(file));
        if (const auto* what = std::get_if<std::string>(&opened))
            return vemra::finishEarly(
                vemra::badOption(program, *what + "; give the path of a session log"));
        logs.push_back(std::move(std::get<vemra::report::OpenedLog>(opened)));
    }
    if (vemra::report::isOneOf(reportPath, logs))
        return vemra::finishEarly(vemra::badOption(
            program, reportPath + " is one of the logs; give -o " + "another file"));
    // Whether the report can be written is known before the logs are read, and nothing is made
    // until it is whole. A FIFO, a terminal or a pipe (-o /dev/stdout) takes the page as it is
    // written, waited for as long as its reader takes; a file is replaced whole once the page
    // is complete, so a report that could not be made leaves none (or the earlier one).
    vemra::sys::UniqueFd stream;
    struct stat st {};
    if (::stat(reportPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        stream = vemra::sys::UniqueFd(vemra::sys::retry([&] {
            return ::open(reportPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }));
        if (!stream.valid())
            return vemra::finishEarly(cannotWrite(program, reportPath, std::strerror(errno)));
        ::fcntl(stream.get(), F_SETFL, ::fcntl(stream.get(), F_GETFL) & ~O_NONBLOCK);
    } else {
        const std::filesystem::path folder = std::filesystem::path(reportPath).parent_path();
        if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
            return vemra::finishEarly(cannotWrite(program, reportPath, std::strerror(errno)));
        if (const auto why = vemra::whyNotReplaceable(reportPath))
            return vemra::finishEarly(cannotWrite(program, reportPath, *why));
    }

    try {
        vemra::report::ReportPage report(program + " " + VEMRA_VERSION);
        if (const auto failure = vemra::report::readLogs(logs, report))
            return fail(program, *failure);
        bool written = false;
        if (stream.valid()) {
            written = report.write(
                [&](std::string_view piece) { return vemra::sys::writeAll(stream.get(), piece); });
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            written = vemra::replaceFileAtomically(
                reportPath, [&](const vemra::PieceWriter& put) { return report.write(put); },
                kReportMode & ~mask);
        }
        if (!written)
            return fail(program,
                        reportPath + " could not be written (" + std::strerror(errno) + ")");
    } catch (const std::bad_alloc&) {
        return fail(program, "there was not memory enough for the report; nothing was written");
    }
    return 0;
}

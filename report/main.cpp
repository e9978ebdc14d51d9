// vemra-report: one HTML report of the runs in session logs of either program, for people who
// want to see at a glance which run failed, when its replies slowed down and what it said when
// it went wrong. Exit code 0 when the report was written, 2 for bad options or a log that is
// not there (nothing is written then), 1 when a log or the report could not be read or written.

#include "base/posix_fd.h"
#include "entry/run_options.h"
#include "report/html_report.h"
#include "report/log_files.h"

#include <QCommandLineParser>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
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

int fail(const std::string& program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), what.c_str());
    return 1;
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
    // Whether the report can be written is known before the logs are read; it is written whole
    // once they have been.
    const vemra::sys::UniqueFd probe(vemra::sys::retry([&] {
        return ::open(reportPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    }));
    if (probe.get() < 0)
        return vemra::finishEarly(
            vemra::badOption(program, reportPath + " cannot be written (" + std::strerror(errno) +
                                          "); give -o a file in a folder you may write to"));

    vemra::report::HtmlReport report(program + " " + VEMRA_VERSION);
    if (const auto failure = vemra::report::readLogs(logs, report))
        return fail(program, *failure);
    const std::string html = report.html();
    // A FIFO or a terminal as the report takes neither truncating nor syncing.
    const bool truncated = ::ftruncate(probe.get(), 0) == 0 || errno == EINVAL;
    if (!truncated || !vemra::sys::writeAll(probe.get(), html) ||
        (::fsync(probe.get()) != 0 && errno != EINVAL))
        return fail(program, reportPath + " could not be written (" + std::strerror(errno) + ")");
    return 0;
}

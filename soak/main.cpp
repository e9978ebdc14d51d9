// vemra-soak: the window's exercise on one port without a window, for racks, servers and
// automated runs, or on a shelf of many ports in one process (--shelf). Ends with the run's
// verdict as its exit code (soak_verdict.h), also when a service manager stops it with SIGTERM;
// a shelf with its worst bay's.

#include "cli/signal_pipe.h"
#include "soak/shelf.h"
#include "soak/shelf_options.h"
#include "soak/soak_options.h"
#include "soak/soak_run.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

int shelf(const QStringList& arguments, int argc, char** argv) {
    auto parsed = vemra::soak::parseShelfOptions(
        arguments, VEMRA_VERSION, std::filesystem::canonical("/proc/self/exe").parent_path());
    if (const auto* early = std::get_if<vemra::EarlyExit>(&parsed))
        return vemra::finishEarly(*early);
    auto& options = std::get<vemra::soak::ShelfOptions>(parsed);
    const std::string program = vemra::programName(arguments, "vemra-soak");

    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    const std::filesystem::path folder =
        std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()).parent_path();
    vemra::soak::Shelf shelf(std::move(options), folder, program);
    vemra::watchSignals([&shelf](int number) { shelf.signalled(number); });
    shelf.setEndHandler([](int code) { QCoreApplication::exit(code); });
    if (const auto code = shelf.start())
        return *code;
    return application.exec();
}

} // namespace

int main(int argc, char** argv) {
    // Before the application object starts its threads. A log on a pipe whose reader went
    // away is a failed write, not the end of the run.
    vemra::installSignalPipe({SIGTERM, SIGINT, SIGHUP});
    ::signal(SIGPIPE, SIG_IGN);

    const QStringList arguments = vemra::argumentsOf(argc, argv);
    if (vemra::soak::asksForShelf(arguments))
        return shelf(arguments, argc, argv);
    auto parsed = vemra::soak::parseOptions(arguments, VEMRA_VERSION);
    if (const auto* early = std::get_if<vemra::EarlyExit>(&parsed))
        return vemra::finishEarly(*early);
    auto& options = std::get<vemra::soak::Options>(parsed);

    // Qt's own event dispatcher rather than GLib's: a tick wakes the program for less (about 7 %
    // less CPU per port on a rack), and nothing here needs GLib's main loop.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    const std::filesystem::path executable = QCoreApplication::applicationFilePath().toStdString();
    const std::filesystem::path folder = options.common.folder.value_or(executable.parent_path());
    const std::string program = executable.filename().string();

    std::unique_ptr<vemra::soak::SoakRun> run;
    try {
        run = std::make_unique<vemra::soak::SoakRun>(std::move(options), folder, program);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), failure.what());
        return vemra::soak::exitCodeOf(vemra::soak::Verdict::PortNotOpened);
    }
    vemra::watchSignals([&run](int number) { run->signalled(number); });
    run->setEndHandler([](int code) { QCoreApplication::exit(code); });
    if (const auto code = run->start())
        return *code;
    return application.exec();
}

// Program entry: the command line, the application object, the one main window, the message
// loop. Exit code 0 after a normal close, 1 when the main window cannot be created, 2 for a bad
// option; a terminating signal ends the program by that signal once the port is released.

#include "Uvemra.h"
#include "application.h"
#include "error_box.h"
#include "exercise/session.h"
#include "live_view.h"
#include "logformat/log_format.h"
#include "settings/settings.h"
#include "terminal/terminal_panel.h"
#include "termination.h"
#include "traffic_view.h"
#include "window_language.h"
#include "window_options.h"

#include <QApplication>
#include <QTranslator>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

namespace {

// The end of a run that was not cut short.
int endRun(vemra::Session& session, std::string_view how, int exitCode) {
    vemra::setTerminationHandler(nullptr);
    session.ended(vemra::logformat::runEnd(how));
    session.finish();
    return exitCode;
}

// The run's session as the options set it up.
vemra::SessionSetup sessionSetup(const vemra::WindowOptions& options,
                                 const std::filesystem::path& executable,
                                 const std::filesystem::path& folder) {
    return {.program = executable.filename().string(),
            .version = VEMRA_VERSION,
            .folder = folder.string(),
            .options = options.given,
            .codePage = options.common.codePage.value_or(vemra::kDefaultCodePage),
            .replyTimeout = options.common.replyTimeout.value_or(vemra::kDefaultReplyTimeout),
            .rules = options.common.rules,
            .logReplyLimit = options.common.logReplyLimit.value_or(vemra::kDefaultLogReplyLimit)};
}

// The session's files, and the failures it reports shown in the standard error box.
void startSession(vemra::Session& session, vemra::WindowOptions& options) {
    session.setWriteFailureHandler([](const vemra::WriteFailure& failure) {
        vemra::RaiseStandardErrorBox(QString::fromStdString("Unable to write to " + failure.path));
    });
    session.setPortFailureHandler([](const std::string& message) {
        vemra::RaiseStandardErrorBox(QString::fromStdString(message), true);
    });
    if (auto& log = options.common.log)
        session.setLog(log->fd.release(), log->path);
    if (auto& capture = options.common.capture)
        session.setCapture(capture->fd.release(), capture->path);
    vemra::setFailureReportHandler([&session](const QString& text, vemra::FailureNote note) {
        session.failureShown(text.toStdString(), note);
    });
}

// The main window, or nothing once the Application Error box has said why it could not be made.
std::unique_ptr<vemra::TForm1> makeForm(const std::filesystem::path& path,
                                        vemra::WindowSetup setup) {
    try {
        return std::make_unique<vemra::TForm1>(path, std::move(setup));
    } catch (const vemra::Exception& failure) {
        vemra::ShowApplicationErrorBox(failure);
    } catch (const std::bad_alloc&) {
        vemra::ShowApplicationErrorBox(vemra::EOutOfMemory());
    } catch (const std::exception& failure) {
        vemra::ShowApplicationErrorBox(vemra::Exception(failure.what()));
    }
    return nullptr;
}

// The views beside the shown window: the live view (--monitor), and the traffic view
// (--traffic, or opened from the live view's button).
void showViews(vemra::TForm1& form, vemra::Session& session,
               std::optional<vemra::LiveView>& monitor,
               std::optional<vemra::TrafficView>& traffic) {
    if (monitor) {
        monitor->adjustSize();
        monitor->placeBeside(form);
        monitor->show();
    }
    if (traffic) {
        traffic->placeBeside(form, monitor ? &*monitor : nullptr);
        traffic->show();
    }
    if (monitor) {
        monitor->setTrafficOpener([&form, &session, &monitor, &traffic] {
            if (!traffic) {
                traffic.emplace(session);
                traffic->placeBeside(form, monitor ? &*monitor : nullptr);
            }
            traffic->open();
        });
    }
}

} // namespace

// What escapes is a fault of the program: terminate's message and the abort keep its trace.
int main(int argc, char** argv) {       // NOLINT(bugprone-exception-escape)
    vemra::installTerminationSignals(); // before the application object starts its threads

    auto parsed = vemra::parseWindowOptions(vemra::argumentsOf(argc, argv), VEMRA_VERSION);
    if (const auto* early = std::get_if<vemra::EarlyExit>(&parsed))
        return vemra::finishEarly(*early);
    auto& options = std::get<vemra::WindowOptions>(parsed);

    QApplication application(argc, argv);
    vemra::SetUpApplication(application);
    vemra::watchTerminationSignals();

    const std::filesystem::path executable = QCoreApplication::applicationFilePath().toStdString();
    const std::filesystem::path folder = options.common.folder.value_or(executable.parent_path());
    // The window's language before any window is made: the option's, or the settings file's.
    QTranslator translation;
    vemra::useWindowLanguage(
        vemra::windowLanguage(options.language,
                              vemra::settingsPath((folder / executable.filename()).string())),
        translation);
    vemra::Session session(sessionSetup(options, executable, folder));
    startSession(session, options);

    // With --monitor only: a second window, the main one as it always is. It listens from the
    // start, so it sees the ports open; it shows once the main window has.
    std::optional<vemra::LiveView> monitor;
    if (options.monitor)
        monitor.emplace(session);
    // With --traffic, or from the live view's button: the traffic view, the same way.
    std::optional<vemra::TrafficView> traffic;
    if (options.traffic)
        traffic.emplace(session);
    std::unique_ptr<vemra::TForm1> form;
    vemra::setTerminationHandler([&](int number) {
        // Released as a normal close releases it, but the window is not closed: no save. The
        // same when Qt ends the program because the display went away.
        if (form && form->ComPort)
            form->ComPort->Release();
        session.ended(
            vemra::logformat::runEnd(number != 0 ? vemra::logformat::endBySignal(number)
                                                 : std::string(vemra::logformat::kEndDisplayGone)));
        session.finish();
    });
    form = makeForm(folder / executable.filename(),
                    {.session = &session,
                     .logFromOption = options.common.log.has_value(),
                     .replyTimeoutFromOption = options.common.replyTimeout.has_value(),
                     .folderFromOption = options.common.folder.has_value(),
                     .portsFromOption = std::move(options.ports)});
    if (!form)
        return endRun(session, vemra::logformat::kEndNotMade, 1);
    if (const auto page = options.common.codePage)
        form->ApdTerminal1->setCodePage(*page);
    form->ShowFirst();
    showViews(*form, session, monitor, traffic);
    QApplication::exec();
    vemra::setTerminationHandler(nullptr);
    traffic.reset();
    monitor.reset();
    form.reset(); // runs FormDestroy, then the port closes
    return endRun(session, vemra::logformat::kEndWindowClosed, 0);
}

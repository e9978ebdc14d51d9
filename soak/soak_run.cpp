#include "soak/soak_run.h"

#include "base/errors.h"
#include "base/integer_text.h"
#include "exercise/log_format.h"
#include "exercise/run_counts.h"
#include "serial/port_wait.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vemra::soak {

namespace {

using namespace std::chrono_literals;

constexpr auto kTickInterval = 100ms;
// A QTimer counts in int milliseconds; a long run waits in steps of this.
constexpr auto kLongestWait = std::chrono::milliseconds(1h);

void toStandardError(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace

bool SoakRun::FixedControls::ticked(Command command) const {
    return options_.pauses[command].has_value();
}

std::int32_t SoakRun::FixedControls::pause(Command command) const {
    return StrToInt(*options_.pauses[command]);
}

SoakRun::SoakRun(Options options, std::filesystem::path folder, std::string program,
                 QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , folder_(std::move(folder))
    , program_(std::move(program))
    , port_(std::make_unique<TApdComPort>(
          makeSystemCommDriver(),
          resolverFor(options_.port, folder_, options_.common.folder.has_value())))
    , session_({.program = program_,
                .version = VEMRA_VERSION,
                .folder = folder_.string(),
                .options = options_.given,
                .portLabel = options_.port.byNumber() ? std::string() : options_.port.label(),
                .codePage = options_.common.codePage.value_or(kDefaultCodePage),
                .replyTimeout = options_.common.replyTimeout.value_or(kDefaultReplyTimeout),
                .rules = options_.common.rules}) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SoakRun::tick);
    durationTimer_.setSingleShot(true);
    durationTimer_.setTimerType(Qt::PreciseTimer);
    connect(&durationTimer_, &QTimer::timeout, this, &SoakRun::armDuration);
}

SoakRun::~SoakRun() {
    port_->SetReader(nullptr);
}

std::optional<int> SoakRun::start() {
    session_.setWriteFailureHandler(
        [this](const std::string& path) { failed("Unable to write to " + path, false); });
    if (auto& log = options_.common.log)
        session_.setLog(log->fd.release(), log->path);
    else
        session_.setLog(STDOUT_FILENO, "standard output", /*owned=*/false);
    if (auto& capture = options_.common.capture)
        session_.setCapture(capture->fd.release(), capture->path);
    session_.watch(*port_);
    session_.begin();
    if (options_.port.byNumber())
        port_->SetComNumber(options_.port.number);
    port_->SetBaud(options_.speed);

    // The port opens as the window's opens once its panel is linked: loading ends here.
    port_->SetReader(this);
    try {
        port_->Loaded();
    } catch (const std::exception& failure) {
        failed(failureMessage(failure));
        // A signal that came while a network port was being opened ended the opening.
        return endingSignal_ ? end(EndReason::Signal, endingSignal_) : end(EndReason::NotOpened);
    }

    ResetCycle();
    ToggleRunning(); // the start button: the first draw comes at the first tick
    session_.sendingSwitched(Running != 0);
    if (options_.maxSilent)
        session_.setSilentHandler([this] { silentCommand(); });
    if (options_.duration) {
        endsAt_ = std::chrono::steady_clock::now() + *options_.duration;
        armDuration();
    }
    timer_.start(kTickInterval);
    return std::nullopt;
}

void SoakRun::tick() {
    if (portWaitUnderWay())
        return; // the tick under way is opening a network port
    try {
        CycleTick(controls_, *port_, &session_);
    } catch (const std::exception& failure) {
        failed(failureMessage(failure));
    }
}

void SoakRun::signalled(int number) {
    if (portWaitUnderWay()) {
        // A network port's opening is under way: an ending signal gives it up, and the run
        // ends once the opening has returned.
        if (number != SIGHUP) {
            endingSignal_ = number;
            abandonPortWait();
        }
        afterPortWait([this, number] { signalled(number); });
        return;
    }
    if (number == SIGHUP)
        session_.reopenLog();
    else if (number == SIGTERM || number == SIGINT)
        end(EndReason::Signal, number);
}

int SoakRun::end(EndReason reason, int signal) {
    if (exitCode_)
        return *exitCode_;
    timer_.stop();
    durationTimer_.stop();

    std::string why;
    switch (reason) {
    case EndReason::NotOpened:
        why = logformat::endNotOpened(
            options_.port.label(),
            describeChoice(options_.port, folder_, options_.common.folder.has_value()));
        break;
    case EndReason::Duration:
        why = logformat::endByDuration(*options_.duration);
        break;
    case EndReason::Signal:
        why = logformat::endBySignal(signal);
        break;
    case EndReason::MaxSilent:
        why = logformat::endByMaxSilent(*options_.maxSilent);
        break;
    }
    // The reply under way ends with the run, and the line is read a last time; finishing adds
    // only open reply windows, which change no verdict: it is known here.
    session_.endReplies();
    const RunCounts& counts = session_.counts();
    const RunOutcome outcome{.portOpenedAtStart = reason != EndReason::NotOpened,
                             .sent = counts.totalSent(),
                             .silent = counts.totalSilent(),
                             .answered = counts.totalAnswered(),
                             .bad = counts.totalBad(),
                             .lineErrors = counts.totalLineErrors(),
                             .replyCheck = session_.replyTimeout().count() > 0,
                             .judgesText = session_.replyRules().judgesText(),
                             .strict = session_.replyRules().strict};
    const Verdict verdict = verdictOf(outcome);
    const int code = exitCodeOf(verdict);
    exitCode_ = code;

    port_->Release();
    const std::string text = logformat::runEnd(why, code, verdictText(verdict, outcome));
    session_.ended(text);
    session_.finish();
    toStandardError(program_ + ": " + text);
    if (onEnd_ && reason != EndReason::NotOpened)
        onEnd_(code);
    return code;
}

void SoakRun::failed(const std::string& message, bool port) {
    // The window's box shows the message with a full stop; the log gets the box's text.
    session_.failureShown(message + ".", {.aboutThePort = port});
}

void SoakRun::armDuration() {
    if (portWaitUnderWay()) {
        afterPortWait([this] { armDuration(); });
        return;
    }
    const auto left = endsAt_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        end(EndReason::Duration);
        return;
    }
    durationTimer_.start(
        std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kLongestWait));
}

void SoakRun::silentCommand() {
    if (session_.silentInARow() < *options_.maxSilent)
        return;
    // Not from inside the session's own handler: the run ends from the event loop.
    QTimer::singleShot(0, this, [this] { afterPortWait([this] { end(EndReason::MaxSilent); }); });
}

} // namespace vemra::soak

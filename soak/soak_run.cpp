#include "soak/soak_run.h"

#include "base/errors.h"
#include "base/integer_text.h"
#include "exercise/run_counts.h"
#include "logformat/duration_text.h"
#include "logformat/log_format.h"
#include "serial/comm_port_name.h"
#include "serial/port_wait.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vemra::soak {

namespace {

using namespace std::chrono_literals;

constexpr auto kTickInterval = 100ms;
// How often --wait-port tries a port on another machine again.
constexpr auto kNetworkRetry = 2s;
// A QTimer counts in int milliseconds; a long run waits in steps of this.
constexpr auto kLongestWait = std::chrono::milliseconds(1h);

void toStandardError(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

std::string hostname() {
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

} // namespace

bool SoakRun::FixedControls::ticked(Command command) const {
    return options_.pauses[command].has_value();
}

std::int32_t SoakRun::FixedControls::pause(Command command) const {
    return StrToInt(*options_.pauses[command]);
}

SoakRun::SoakRun(Options options, std::filesystem::path folder, std::string program,
                 QObject* parent, RunPlace place)
    : QObject(parent)
    , options_(std::move(options))
    , place_(std::move(place))
    , folder_(std::move(folder))
    , program_(std::move(program))
    , port_(std::make_unique<TApdComPort>(
          makeSystemCommDriver({}, place_.watches),
          resolverFor(options_.port, folder_, options_.common.folder.has_value())))
    , session_({.program = program_,
                .version = VEMRA_VERSION,
                .folder = folder_.string(),
                .options = options_.given,
                .portLabel = options_.name              ? *options_.name
                             : options_.port.byNumber() ? std::string()
                                                        : options_.port.label(),
                .codePage = options_.common.codePage.value_or(kDefaultCodePage),
                .replyTimeout = options_.common.replyTimeout.value_or(kDefaultReplyTimeout),
                .rules = options_.common.rules,
                .logReplyLimit = options_.common.logReplyLimit.value_or(kDefaultLogReplyLimit),
                .summaryToStandardError = place_.summaryToStandardError}) {
    if (place_.speaker.empty())
        place_.speaker = program_;
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SoakRun::tick);
    durationTimer_.setSingleShot(true);
    durationTimer_.setTimerType(Qt::PreciseTimer);
    connect(&durationTimer_, &QTimer::timeout, this, &SoakRun::armDuration);
    const OutputSetup setup{.run = runFileSetup(), .tell = [this](const std::string& message) {
                                tellRunFileFailure(message);
                            }};
    for (const OutputRow& row : outputRows()) {
        auto output = row.make(setup, options_);
        if (!output)
            continue;
        session_.addListener(output.get());
        if (output->interval().count() > 0) {
            auto& timer = outputTimers_.emplace_back(std::make_unique<QTimer>());
            timer->setInterval(output->interval());
            connect(timer.get(), &QTimer::timeout, this,
                    [this, out = output.get()] { write(*out); });
        }
        outputs_.push_back(std::move(output));
    }
    session_.addListener(this);
    endWait_.setSingleShot(true);
    connect(&endWait_, &QTimer::timeout, this,
            [this] { afterPortWait([this] { end(EndReason::Duration); }); });
    connect(&networkRetry_, &QTimer::timeout, this, [this] {
        if (!portWaitUnderWay())
            tryPortAgain();
    });
    waitTimer_.setSingleShot(true);
    waitTimer_.setTimerType(Qt::PreciseTimer);
    connect(&waitTimer_, &QTimer::timeout, this, [this] {
        // A timer may fire a little early; the log says the whole wait was waited.
        const auto left = waitStarted_ + *options_.waitPort - std::chrono::steady_clock::now();
        if (left > std::chrono::steady_clock::duration::zero()) {
            waitTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(left));
            return;
        }
        // Not inside a network port's opening (a retry's): once it has returned.
        afterPortWait([this] {
            tryPortAgain(); // once more: the way may have changed where nothing watched it
            if (opened_ || exitCode_)
                return;
            const std::string text = logformat::waited(portLabel(), *options_.waitPort, false);
            session_.note(text);
            toStandardError(place_.speaker + ": " + text);
            end(EndReason::NotOpened);
        });
    });
}

SoakRun::~SoakRun() {
    port_->SetReader(nullptr);
    session_.removeListener(this);
    for (const auto& output : outputs_)
        session_.removeListener(output.get());
}

std::string SoakRun::portLabel() const {
    return options_.name.value_or(options_.port.label());
}

RunFileSetup SoakRun::runFileSetup() const {
    RunFileSetup setup{
        .name = portLabel(),
        .port = options_.port.label(),
        .device = describeChoice(options_.port, folder_, options_.common.folder.has_value()),
        .options = options_.given,
        .hostname = hostname(),
        .started = startedWall_,
        .commands = {}};
    for (const CommandRow& entry : CommandTable) {
        if (options_.pauses[entry.command])
            setup.commands.push_back(entry.command);
    }
    return setup;
}

RunOutcome SoakRun::outcomeNow() const {
    const RunCounts& counts = session_.counts();
    RunOutcome outcome{.portOpenedAtStart = opened_,
                       .sent = counts.totalSent(),
                       .silent = counts.totalSilent(),
                       .answered = counts.totalAnswered(),
                       .bad = counts.totalBad(),
                       .lineErrors = counts.totalLineErrors(),
                       .replyCheck = session_.replyTimeout().count() > 0,
                       .judgesText = session_.replyRules().judgesText(),
                       .strict = session_.replyRules().strict,
                       .cut = counts.totalCut(),
                       .notSent = counts.totalFailed(),
                       .outages = counts.away.outages,
                       .away = counts.away.total(std::chrono::steady_clock::now()),
                       .recordLost = {}};
    // The record: what each output has lost (the log's lines, a run file as its last write left
    // it).
    for (const auto& output : outputs_) {
        for (std::string& lost : output->lost(session_))
            outcome.recordLost.push_back(std::move(lost));
    }
    return outcome;
}

RunState SoakRun::stateNow() const {
    return {.outcome = outcomeNow(),
            .ended = exitCode_.has_value(),
            .endedHow = runEndText_,
            .length = std::chrono::steady_clock::now() - started_,
            .now = std::chrono::system_clock::now(),
            .prompt = session_.replyRules().prompt.has_value()};
}

void SoakRun::tellRunFileFailure(const std::string& message) {
    session_.failureShown(message + ".", {.standardError = false});
    toStandardError(place_.speaker + ": " + message);
}

void SoakRun::write(RunOutput& output) {
    const RunState state = stateNow();
    output.write({.counts = session_.counts(),
                  .state = state,
                  .logDroppedBytes = session_.logDroppedBytes()});
}

void SoakRun::recordFailed(const WriteFailure& failure) {
    // The log's own lines cannot say it: standard error (the journal) names the file, the
    // system's reason and what is missing from when.
    const std::string message = "cannot write " + failure.path + ": " + failure.error + "; the " +
                                (failure.log ? "log" : "capture") + " is not whole from " +
                                logformat::clockTime(failure.from);
    session_.failureShown(message + ".", {.standardError = false});
    toStandardError(place_.speaker + ": " + logformat::outside(message));
}

void SoakRun::writeOutputs() {
    for (const auto& output : outputs_)
        write(*output);
}

std::optional<int> SoakRun::start() {
    starting_ = true;
    session_.setWriteFailureHandler([this](const WriteFailure& failure) { recordFailed(failure); });
    for (const auto& output : outputs_)
        output->attach(session_);
    session_.watch(*port_);
    session_.begin();
    if (options_.name)
        session_.identify(
            {.name = *options_.name,
             .port = options_.port.label(),
             .device = describeChoice(options_.port, folder_, options_.common.folder.has_value()),
             .options = options_.given});
    if (options_.port.byNumber())
        port_->SetComNumber(options_.port.number);
    port_->SetBaud(options_.speed);

    // The port opens as the window's opens once its panel is linked: loading ends here.
    port_->SetReader(this);
    try {
        port_->Loaded();
        opened_ = true;
    } catch (const std::exception& failure) {
        failed(failureMessage(failure));
        // A signal that came while a network port was being opened ended the opening.
        if (endingSignal_) {
            const int code = end(EndReason::Signal, endingSignal_);
            starting_ = false;
            return code;
        }
        // The console never becomes a port to exercise, however long the wait.
        if (!options_.waitPort || dynamic_cast<const ESystemConsole*>(&failure)) {
            const int code = end(EndReason::NotOpened);
            starting_ = false;
            return code;
        }
        lastWaitFailure_ = failureMessage(failure);
        waitForPort();
    }
    if (opened_)
        startSending();
    writeOutputs();
    for (const auto& timer : outputTimers_)
        timer->start();
    starting_ = false;
    return std::nullopt;
}

template <class Step> void SoakRun::withItsCycle(Step&& step) {
    Running = cycle_.running;
    Countdown = cycle_.countdown;
    DrawSeed = cycle_.drawSeed;
    step();
    cycle_ = {Running, Countdown, DrawSeed};
}

void SoakRun::startSending() {
    withItsCycle([] {
        ResetCycle();
        ToggleRunning(); // the start button: the first draw comes at the first tick
    });
    session_.sendingSwitched(cycle_.running != 0);
    sending_ = true;
    if (options_.maxSilent)
        session_.setSilentHandler([this] { silentCommand(); });
    if (options_.duration) {
        endsAt_ = std::chrono::steady_clock::now() + *options_.duration;
        armDuration();
    }
    if (place_.ownTick)
        timer_.start(kTickInterval);
}

void SoakRun::waitForPort() {
    const PortTarget target = resolverFor(options_.port, folder_,
                                          options_.common.folder.has_value())(options_.port.number);
    const std::string text =
        logformat::waitingFor(portLabel(), target.description, *options_.waitPort);
    session_.note(text);
    toStandardError(place_.speaker + ": " + text);
    waitStarted_ = std::chrono::steady_clock::now();
    // COMn also changes with its entry in the folder: a link made there is the port from then on.
    std::vector<std::filesystem::path> way{target.device};
    if (options_.port.byNumber())
        way.push_back(folder_ / portName(options_.port.number));
    if (options_.port.network) {
        // A server coming back shows in no folder: it is tried again every little while.
        networkRetry_.start(kNetworkRetry);
    } else {
        portWatch_ = std::make_unique<PathWatch>(way, [this] { tryPortAgain(); });
    }
    waitTimer_.start(std::min(std::chrono::ceil<std::chrono::milliseconds>(*options_.waitPort),
                              std::chrono::milliseconds(INT_MAX)));
}

void SoakRun::tryPortAgain() {
    if (opened_ || exitCode_)
        return;
    try {
        port_->Loaded();
    } catch (const std::exception& failure) {
        // Each attempt fails alike until the way changes for good: the log gets each new failure.
        const std::string message = failureMessage(failure);
        if (message != lastWaitFailure_)
            failed(message);
        lastWaitFailure_ = message;
        return;
    }
    if (!port_->Open())
        return;
    opened_ = true;
    waitTimer_.stop();
    networkRetry_.stop();
    // Not from inside the watch's own handler, which is on the stack.
    if (portWatch_)
        portWatch_.release()->deleteLater();
    const std::string text =
        logformat::waited(portLabel(), std::chrono::steady_clock::now() - waitStarted_, true);
    session_.note(text);
    toStandardError(place_.speaker + ": " + text);
    startSending();
}

void SoakRun::tick() {
    if (portWaitUnderWay())
        return; // the tick under way is opening a network port
    withItsCycle([this] {
        try {
            CycleTick(controls_, *port_, &session_);
        } catch (const std::exception& failure) {
            failed(failureMessage(failure));
        }
    });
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
    if (number == SIGHUP) {
        for (const auto& output : outputs_)
            output->reopen(session_);
    } else if (number == SIGTERM || number == SIGINT)
        end(EndReason::Signal, number); // also while the end waits for a reply: it is cut
}

void SoakRun::endOnceTheReplyHasEnded() {
    if (exitCode_ || waitingForTheReply_)
        return;
    timer_.stop(); // no command goes out any more
    sending_ = false;
    if (!session_.replyOpen()) {
        end(EndReason::Duration);
        return;
    }
    waitingForTheReply_ = true;
    const auto wait = std::min<std::chrono::nanoseconds>(session_.replyTimeout(), kLongestEndWait);
    endWait_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

void SoakRun::replyClosed(const ReplyEvent&) {
    if (!waitingForTheReply_)
        return;
    // Not from inside the session's own handler: the run ends from the event loop.
    QTimer::singleShot(0, this, [this] {
        if (!session_.replyOpen())
            afterPortWait([this] { end(EndReason::Duration); });
    });
}

int SoakRun::end(EndReason reason, int signal) {
    if (exitCode_)
        return *exitCode_;
    timer_.stop();
    sending_ = false;
    durationTimer_.stop();
    waitTimer_.stop();
    networkRetry_.stop();
    for (const auto& timer : outputTimers_)
        timer->stop();
    endWait_.stop();
    waitingForTheReply_ = false;
    portWatch_.reset();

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
    // The reply under way ends with the run (cut), an outage under way too, and the line is
    // read a last time; finishing adds only open reply windows, which change no verdict.
    session_.endReplies();
    RunOutcome outcome = outcomeNow();
    int code = exitCodeOf(verdictOf(outcome));
    exitCode_ = code;

    port_->Release();
    const std::string words = logformat::runEnd(why, code, reasonsOf(outcome));
    const std::string ended = session_.ended(words);
    // What follows the reasons (when the device last answered) stays as the log has it.
    const std::string after = ended.substr(words.size());
    session_.finish();
    runEndText_ = ended;
    writeOutputs();
    // The record as the end left it: a log that could not be written out, or a run file that
    // failed at the end, is known only now. Standard error and the run files say the last word.
    const RunOutcome atTheEnd = outcomeNow();
    if (reasonsOf(atTheEnd) != reasonsOf(outcome)) {
        outcome = atTheEnd;
        code = exitCodeOf(verdictOf(outcome));
        exitCode_ = code;
        runEndText_ = logformat::runEnd(why, code, reasonsOf(outcome)) + after;
        writeOutputs();
    }
    toStandardError(place_.speaker + ": " + runEndText_);
    if (onEnd_ && !starting_)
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
        endOnceTheReplyHasEnded();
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

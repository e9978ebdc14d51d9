/*
 * Records a run as it happens: calls from the port, the command cycle and the program arrive here,
 * and each one updates the counts, writes log lines and tells the listeners. Received bytes pass
 * through the reply check, which hands back a ClosedWindow when a reply ends; readLine() may then
 * still mark it garbled before closed() counts and reports it. Lines that come before begin() are
 * held back and written after the run's first line. finish() closes what is still open, writes the
 * summary and makes later events count for nothing, so anything that must reach the log through
 * lineAt() has to come before it.
 */
#include "exercise/session.h"

#include "exercise/run_summary.h"
#include "logformat/duration_text.h"
#include "logformat/log_format.h"
#include "serial/comm_port_name.h"
#include "serial/port_wait.h"

#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace vemra {

namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

std::string_view closeReasonText(CloseReason reason) {
    switch (reason) {
    case CloseReason::HungUp:
        return logformat::kClosedHungUp;
    case CloseReason::NumberChanged:
        return logformat::kClosedNumberChanged;
    case CloseReason::Released:
        break;
    }
    return logformat::kClosedReleased;
}

void toStandardError(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The machine's name, as `hostname` prints it; empty when it cannot be read.
std::string hostName() {
    // The last byte is never handed to gethostname, which may leave a name it cuts short without a
    // terminator; the zero there ends the string in that case.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

// The writer and the check are built from setup_, not from the parameter, which has been moved
// from by then. This relies on setup_ being declared before them in the class.
Session::Session(SessionSetup setup, QObject* parent)
    : QObject(parent)
    , setup_(std::move(setup))
    , logWriter_(setup_.codePage)
    , check_(setup_.replyTimeout, setup_.rules, setup_.codePage) {
    replyTimer_.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which is 100 ms on a timeout of 2 s.
    replyTimer_.setTimerType(Qt::PreciseTimer);
    connect(&replyTimer_, &QTimer::timeout, this, &Session::replyTimedOut);
}

// finish() comes first, while the port can still be read. The observer is then taken off so that
// the port does not call a session that is gone; watched_ is null if the port went first.
Session::~Session() {
    finish();
    if (watched_)
        watched_->SetObserver(nullptr);
}

// The path is stored before tellDrops(), which copies it into the drop message, and the handler is
// in place before the file is.
void Session::setLog(int fd, std::string path, bool owned) {
    logPath_ = path;
    tellDrops();
    logWriter_.setLog(fd, std::move(path), owned);
    if (begun_) // set after the run began: it starts with the run's first line all the same
        runStartLine();
}

// Sets begun_ first, so that from here on lineAt() writes straight to the log. The held lines go
// out with the times they were taken at, not the time of this call.
void Session::begin() {
    if (begun_)
        return;
    begun_ = true;
    runStartLine();
    for (const EarlyLine& early : early_)
        logWriter_.line(early.wall, early.steady, early.port, early.text);
    early_.clear();
}

void Session::runStartLine() {
    // The timeout, the prompt and the patterns are read from check_ rather than setup_, because
    // setReplyTimeout() and setReplyRules() replace the check and leave setup_ as it was.
    logformat::RunStart start{.program = setup_.program,
                              .version = setup_.version,
                              .folder = setup_.folder,
                              .options = setup_.options,
                              .codePage = std::string(codePageName(setup_.codePage)),
                              .replyTimeout =
                                  check_.enabled() ? std::optional(check_.timeout()) : std::nullopt,
                              .localTime = utcOffset(startedWall_),
                              .prompt = {},
                              .patterns = {},
                              .strict = check_.rules().strict,
                              .host = hostName()};
    if (const auto& prompt = check_.rules().prompt)
        start.prompt = promptText(*prompt, setup_.codePage);
    for (const CommandRow& entry : CommandTable) {
        if (const auto& pattern = check_.rules().patterns[entry.command])
            start.patterns.emplace_back(entry.text, pattern->text);
    }
    logWriter_.line(startedWall_, started_, {}, logformat::runStart(start));
}

void Session::setCapture(int fd, std::string path) {
    capturePath_ = path;
    tellDrops();
    logWriter_.setCapture(fd, std::move(path));
}

// Each prefix is built now and copied into its handler, so the handlers read nothing of the
// session when they run. A changed path therefore needs another call, as setLog() and setCapture()
// make.
void Session::tellDrops() {
    logWriter_.setDropHandler([prefix = setup_.program + ": " + logformat::outside(logPath_) +
                                        ": "](std::uint64_t events, std::uint64_t bytes) {
        toStandardError(prefix + logformat::droppedText(events, bytes));
    });
    logWriter_.setCaptureDropHandler([prefix = setup_.program + ": " +
                                               logformat::outside(capturePath_) +
                                               ": "](std::uint64_t, std::uint64_t bytes) {
        toStandardError(prefix + logformat::captureDroppedText(bytes));
    });
}

void Session::setWriteFailureHandler(std::function<void(const WriteFailure& failure)> handler) {
    logWriter_.setFailureHandler([this, handler = std::move(handler)](const WriteFailure& failure) {
        // The queued call moves the handler to the session's thread and event loop, whichever
        // thread reports the failure. The handler and the failure are copied into it, and Qt
        // discards the call if the session is destroyed first.
        QMetaObject::invokeMethod(
            this, [handler, failure] { handler(failure); }, Qt::QueuedConnection);
    });
}

void Session::setReplyTimeout(std::chrono::nanoseconds timeout) {
    // A new check would lose the window under way, so the call does nothing while a command awaits
    // its reply. The rules carry over to the new check, as the timeout does in setReplyRules().
    if (!check_.openCommand())
        check_ = ReplyCheck(timeout, check_.rules(), setup_.codePage);
}

void Session::setReplyRules(ReplyRules rules) {
    if (!check_.openCommand())
        check_ = ReplyCheck(check_.timeout(), std::move(rules), setup_.codePage);
}

void Session::watch(TApdComPort& port) {
    watched_ = &port;
    port.SetObserver(this);
}

void Session::addListener(RunListener* listener) {
    listeners_.push_back(listener);
}

void Session::removeListener(RunListener* listener) {
    std::erase(listeners_, listener);
}

void Session::sendingSwitched(bool on) {
    line({}, logformat::sending(on));
}

void Session::failureShown(std::string_view message, FailureNote how) {
    const std::string port = how.aboutThePort ? portLabel() : std::string();
    const auto now = system_clock::now();
    // The log and standard error suppress repeats separately. For the log, a port failure with the
    // same text and port only raises the fold's count: five in a row give one line now and a note
    // of four more later.
    if (how.aboutThePort && fold_ && fold_->message == message && fold_->port == port) {
        ++fold_->more;
        fold_->last = now;
    } else {
        // The repeats of the previous failure are written before the new one, which keeps the log
        // in order. This also drops the old fold, so the same port failure coming back after a
        // different one is written in full again.
        writeFoldedFailures();
        eventLine(logformat::failure(message, how.shown), logformat::outside(port), now);
        if (how.aboutThePort)
            fold_ = Fold{std::string(message), port, 0, now};
    }
    const std::uint64_t sent = counts_.totalSent();
    // Standard error repeats a message if a command has gone out since it was last given, even
    // though the text is the same.
    if (how.standardError && (message != lastFailure_ || sent != sentAtLastFailure_)) {
        toStandardError(setup_.program + ": " +
                        (port.empty() ? "" : logformat::outside(port) + ": ") +
                        logformat::outside(message));
    }
    // Remembered even when this failure was not printed here: it went to standard error by another
    // way, and its repeat should not appear either.
    lastFailure_ = message;
    sentAtLastFailure_ = sent;
}

void Session::note(std::string_view text) {
    line({}, logformat::note(text));
}

std::string Session::ended(std::string_view runEnd) {
    if (finished_)
        return std::string(runEnd);
    // A run that never began gets its first line now. endReplies() must come before the text is
    // built, because closing a reply under way changes lastAnswered and silentInARow, which the
    // text reports.
    begin();
    endReplies();
    std::string text = std::string(runEnd) +
                       logformat::sinceLastAnswered(counts_.lastAnswered, counts_.silentInARow);
    logWriter_.lastLine(system_clock::now(), steady_clock::now(), logformat::note(text));
    return text;
}

void Session::endReplies() {
    // The line is read while the reply is still open, so that errors not yet seen can garble it
    // before runEnds() closes it.
    readLine();
    // A reply under way ends with the run; a command still waiting for one stays open.
    if (auto window = check_.runEnds(steady_clock::now()))
        closed(std::move(*window));
    if (finished_)
        return;
    writeFoldedFailures();
    noteLeftOut();
    endOutage();
}

void Session::writeFoldedFailures() {
    // more leaves out the first failure, which has its own line, so a failure that came once adds
    // no note.
    if (fold_ && fold_->more > 0)
        eventLine(logformat::note(logformat::sameFailure(fold_->port, fold_->more, fold_->last)));
    fold_.reset();
}

void Session::beginOutage() {
    // An outage under way is kept as it is: a hang-up followed by failed openings is one outage,
    // counted once and timed from the hang-up.
    if (outage_ || finished_)
        return;
    outage_ = Outage{system_clock::now(), steady_clock::now(), 0};
    ++counts_.away.outages;
    counts_.away.since = outage_->from;
}

void Session::endOutage() {
    if (!outage_)
        return;
    // Taken out of outage_ before anything is written or told, so the outage is already over for
    // whatever the listeners call.
    const Outage outage = *std::exchange(outage_, std::nullopt);
    const auto toWall = system_clock::now();
    // The length comes from the steady clock, so setting the system clock during the outage does
    // not distort it; the wall times serve for display.
    const auto length = std::max(steady_clock::now() - outage.from, steady_clock::duration::zero());
    counts_.away.ended += length;
    counts_.away.since.reset();
    const std::string port = portLabel();
    eventLine(
        logformat::note(logformat::portAway(port, outage.fromWall, toWall, length, outage.notSent)),
        {}, toWall);
    const OutageEvent event{port, outage.fromWall, toWall, length, outage.notSent};
    for (RunListener* listener : listeners_)
        listener->outageEnded(event);
}

void Session::noteLeftOut() {
    // replyOf_ is empty for bytes that came before any command, and the note then names none.
    if (replyLeftOut_ > 0)
        eventLine(logformat::leftOut(
            portLabel(), replyOf_ ? std::optional(commandRow(*replyOf_).text) : std::nullopt,
            replyLeftOut_, setup_.logReplyLimit));
    // Reset even when nothing was left out, which gives the next reply the whole of logReplyLimit.
    replyLogged_ = 0;
    replyLeftOut_ = 0;
}

std::string Session::portLabel() const {
    if (!setup_.portLabel.empty())
        return setup_.portLabel;
    return watched_ ? portName(watched_->ComNumber()) : std::string();
}

void Session::reopenLog() {
    logWriter_.reopenLog();
}

void Session::identify(const logformat::RunIdentity& identity) {
    std::string text = logformat::runIdentity(identity);
    line({}, text);
    logWriter_.setIdentity(std::move(text));
}

void Session::finish() {
    if (finished_)
        return;
    begin();
    endReplies();
    // Set after endReplies(), whose lines lineAt() would otherwise drop. The summary below goes
    // straight to logWriter_ and so is not stopped by it.
    finished_ = true;
    replyTimer_.stop();
    // Whatever reply was under way has been closed by endReplies(); a command still listed here
    // got no byte, and is counted as open rather than silent.
    if (const auto command = check_.openCommand())
        ++counts_.commands[*command].open;
    const auto lines =
        logformat::summaryLines(counts_, check_.enabled(), check_.rules().prompt.has_value(),
                                steady_clock::now() - started_, steady_clock::now());
    const auto wall = system_clock::now();
    const auto steady = steady_clock::now();
    for (const std::string& summary : lines)
        logWriter_.lastLine(wall, steady, logformat::note(summary));
    logWriter_.finish();
    // bytesSent includes typed bytes, so a run in which someone typed but no command went out
    // still prints its summary.
    if (setup_.summaryToStandardError &&
        (counts_.totalSent() > 0 || counts_.bytesSent > 0 || logWriter_.logging())) {
        for (const std::string& summary : lines)
            toStandardError(summary);
    }
}

void Session::portOpened(const TApdComPort& port, const std::string& target,
                         const std::string& lineSet) {
    // Kept in a member because the closing, speed and traffic lines use it later, whatever number
    // the port has been given by then.
    portName_ = setup_.portLabel.empty() ? portName(port.ComNumber()) : setup_.portLabel;
    portPrefix_ = logformat::outside(portName_);
    // The port is back: the failures while it was away and the outage end here.
    writeFoldedFailures();
    // Ends the outage before the opening is written, so the log tells how long the port was away
    // and then that it is open.
    endOutage();
    const std::string text = logformat::portOpened(portName_, target, lineSet);
    toStandardError(text);
    eventLine(logformat::note(text));
    // The line as the opening found it: its counts start here.
    const auto counts = port.LineCountsSinceOpen();
    const auto inputs = port.ModemInputState();
    lineWatch_.opened(counts, inputs);
    // A non-null pointer also tells readLine() that the port has been through this opening;
    // portClosed() clears it. counted stays true once any opening of this port had counts, so a
    // later opening without them does not hide what was added before.
    lineCounts_ = &counts_.lineOf(portName_);
    lineCounts_->counted = lineCounts_->counted || counts.has_value();
    if (inputs)
        line({}, logformat::lines(portName_, *inputs, {}));
    else
        line({}, logformat::noModemLines(portName_));
    if (!counts)
        line({}, logformat::noLineErrors(portName_));
    for (RunListener* listener : listeners_) {
        listener->portOpened(portName_);
        if (inputs)
            listener->modemInputs(portName_, *inputs);
    }
}

void Session::portClosed(const TApdComPort& port, CloseReason reason) {
    // Before its closing line, as a failure of the port that led to it.
    if (const std::string& cause = port.HangUpCause(); !cause.empty()) {
        if (onPortFailure_)
            onPortFailure_(cause);
        else
            failureShown(cause + ".", {.aboutThePort = true});
    }
    const std::string text = logformat::portClosed(portName_, closeReasonText(reason));
    // From here readLine() does nothing until the next opening takes a new starting point.
    lineCounts_ = nullptr;
    for (RunListener* listener : listeners_)
        listener->portClosed(portName_);
    // A line of received text still being gathered is written first, so that the reply's bytes,
    // the note of what was left out and the closing line follow each other in that order.
    logWriter_.endLines(steady_clock::now());
    noteLeftOut();
    toStandardError(text);
    eventLine(logformat::note(text));
    // Only a hang-up starts an outage here; a port that was released or given another number did
    // not go away by itself.
    if (reason == CloseReason::HungUp)
        beginOutage();
}

void Session::portSpeedSet(const TApdComPort&, std::int32_t baud) {
    const std::string text = logformat::speedSet(portName_, baud);
    toStandardError(text);
    line({}, logformat::note(text));
}

void Session::portReceived(const TApdComPort&, std::span<const std::uint8_t> bytes) {
    if (finished_)
        return;
    counts_.bytesReceived += bytes.size();
    const auto steady = steady_clock::now();
    // The log keeps the reply's first bytes up to its bound; the capture gets every one.
    const std::uint64_t room =
        setup_.logReplyLimit > replyLogged_ ? setup_.logReplyLimit - replyLogged_ : 0;
    const std::size_t logged =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
    // True for the one batch that first goes over the limit. A batch that fills it exactly leaves
    // nothing out, so the next batch is the one that counts.
    const bool reachedTheBound = logged < bytes.size() && replyLeftOut_ == 0;
    replyLogged_ += logged;
    replyLeftOut_ += bytes.size() - logged;
    const auto wall = system_clock::now();
    logWriter_.received(wall, steady, portPrefix_, bytes, logged);
    for (RunListener* listener : listeners_)
        listener->bytesReceived(wall, steady, bytes);
    if (reachedTheBound)
        logWriter_.endLines(steady); // the line kept so far is written as it stands
    // Line errors that came with these last bytes are read before closed(), which would otherwise
    // have counted the reply as good already.
    if (auto window = check_.received(bytes, steady)) {
        readLine(&*window);
        closed(std::move(*window));
    }
    followTheWindow();
    keepReplyTimer();
}

bool Session::keepsBatchTimes() const noexcept {
    return logWriter_.logging() || logWriter_.capturing() || !listeners_.empty();
}

void Session::portTyped(const TApdComPort&, std::uint8_t byte) {
    if (finished_)
        return;
    ++counts_.bytesSent;
    check_.typed();
    const auto wall = system_clock::now();
    const auto steady = steady_clock::now();
    logWriter_.typed(wall, steady, portPrefix_, std::span(&byte, 1));
    for (RunListener* listener : listeners_)
        listener->byteTyped(wall, steady, byte);
}

void Session::ticked() {
    // Reads the line between replies too, so that a modem input that changes while nothing is
    // received is still logged.
    if (!finished_)
        readLine();
}

void Session::commandSent(Command command) {
    if (finished_)
        return;
    CommandCounts& counts = counts_.commands[command];
    ++counts.sent;
    counts_.bytesSent += framedLength(command);
    // Both notes speak of what came before this command, so they are written ahead of its line;
    // noteLeftOut() also needs replyOf_ to name the previous command still.
    writeFoldedFailures();
    noteLeftOut();
    replyOf_ = command;
    // The clock starts once the block's bytes are on the line, not merely queued.
    const auto clockStart =
        steady_clock::now() +
        (watched_ ? watched_->TransmitTime(framedLength(command)) : std::chrono::nanoseconds(0));
    // The previous command's window, if still open, ends here. It must be closed before
    // openSentAt_ is overwritten, since closed() stamps its lines and events with that time.
    if (auto window = check_.commandSent(command, clockStart))
        closed(std::move(*window));
    // One time for the command's line and for what is said of its reply later (its silence).
    openSentAt_ = system_clock::now();
    lineAt(openSentAt_, portPrefix_, logformat::commandSent(commandRow(command).text));
    for (RunListener* listener : listeners_) {
        listener->commandWritten(command, openSentAt_);
        listener->commandSent(command);
    }
    followTheWindow();
    // Armed unconditionally, because a timer left from the previous command was set for a deadline
    // that no longer holds.
    armReplyTimer();
}

void Session::commandFailed(Command command) {
    if (finished_)
        return;
    ++counts_.commands[command].failed;
    // A command that was due found no port: its failed opening begins an outage (or goes on
    // with one). A write refused by a port that is open is a failure, not an outage.
    if (!watched_ || !watched_->Open()) {
        // Does nothing if an outage is under way, so a hang-up followed by two commands that could
        // not go out gives one outage with notSent 2.
        beginOutage();
        if (outage_)
            ++outage_->notSent;
    }
}

void Session::line(std::string_view port, std::string_view text) {
    lineAt(system_clock::now(), port, text);
}

void Session::eventLine(std::string_view text, std::string_view port, WallTime wall) {
    lineAt(wall, port, text);
    // Listeners get the bare text without the port prefix, and get it at once even while the log
    // line is held back for begin().
    for (RunListener* listener : listeners_)
        listener->eventLine(wall, text);
}

void Session::lineAt(system_clock::time_point wall, std::string_view port, std::string_view text) {
    if (finished_)
        return;
    // Both clocks are read now, since a held line must later appear with the time of its event.
    if (!begun_)
        early_.push_back({wall, steady_clock::now(), std::string(port), std::string(text)});
    else
        logWriter_.line(wall, steady_clock::now(), port, text);
}

void Session::closed(ClosedWindow window) {
    CommandCounts& counts = counts_.commands[window.command];
    if (!window.silent()) {
        const Judgement& judgement = window.judgement;
        counts.judged(judgement.outcome);
        counts.firstByte.add(window.firstByte);
        if (window.complete)
            counts.complete.add(*window.complete);
        // Any reply ends the streak, even a wrong or garbled one: the device did answer.
        counts_.silentInARow = 0;
        counts_.lastAnswered = openSentAt_;
        // The reply's lines are the command's: they carry the time it went out.
        lineAt(openSentAt_, {},
               logformat::replyJudged(commandRow(window.command).text,
                                      outcomeName(judgement.outcome), window.firstByte,
                                      window.complete, window.typedInto, window.beyond));
        // The reason given with the judgement is the default. An incomplete reply names the
        // missing prompt instead, with the timeout if quiet ended it, and a wrong reply without a
        // reason shows its own text, shortened to kReplyShown.
        std::string detail = judgement.why;
        if (judgement.outcome == ReplyOutcome::Incomplete)
            detail = logformat::noPrompt(
                window.end == ReplyEnd::Quiet ? std::optional(check_.timeout()) : std::nullopt);
        else if (judgement.outcome == ReplyOutcome::Wrong && detail.empty())
            detail = logformat::cut(logText(setup_.codePage, window.reply), logformat::kReplyShown);
        // A reply that is not bad has its detail cleared, so listeners find text there for
        // silences and bad replies alone.
        if (isBad(judgement.outcome))
            lineAt(openSentAt_, portPrefix_,
                   logformat::badReply(commandRow(window.command).text,
                                       outcomeName(judgement.outcome), detail));
        else
            detail.clear();
        const ReplyEvent event{window.command,    openSentAt_,      false,
                               judgement.outcome, window.firstByte, window.complete,
                               std::move(detail)};
        for (RunListener* listener : listeners_)
            listener->replyClosed(event);
        return;
    }
    ++counts.silent;
    counts.lastSilent = openSentAt_;
    // The streak is raised inside the call, then compared: a streak going from 2 to 3 lifts a
    // longest of 2 to 3 and leaves a longest of 5 alone.
    counts.longestSilentStreak = std::max(counts.longestSilentStreak, ++counts.silentStreak);
    counts_.longestSilentInARow = std::max(counts_.longestSilentInARow, ++counts_.silentInARow);
    // The timeout is mentioned only when it ended the window; a command cut off by the next one
    // did not wait that long.
    const auto timeout =
        window.how == ClosedWindow::How::TimedOut ? std::optional(check_.timeout()) : std::nullopt;
    // The silence is the command's: the line carries the time it went out.
    const std::string silence = logformat::silent(commandRow(window.command).text, timeout);
    lineAt(openSentAt_, portPrefix_, silence);
    // With silent set, the outcome is a mere filler and must not be read as a verdict. substr(2)
    // drops the first two characters of the log line, which listeners do not need.
    const ReplyEvent event{.command = window.command,
                           .sentAt = openSentAt_,
                           .silent = true,
                           .outcome = ReplyOutcome::Good,
                           .firstByte = {},
                           .complete = {},
                           .detail = silence.substr(2)};
    for (RunListener* listener : listeners_)
        listener->replyClosed(event);
    // Called last, so that the handler finds silentInARow raised and the log line written.
    if (onSilent_)
        onSilent_();
}

void Session::readLine(ClosedWindow* justEnded) {
    if (!watched_ || !watched_->Open() || !lineCounts_)
        return;
    const LineChange change =
        lineWatch_.reading(watched_->LineCountsSinceOpen(), watched_->ModemInputState());
    if (change.inputs) {
        line({}, logformat::lines(portName_, *change.inputs, change.transitions));
        for (RunListener* listener : listeners_)
            listener->modemInputs(portName_, *change.inputs);
    }
    LineCounts& total = lineCounts_->counts;
    // Transitions are added before the early return, as an input can change without any new error.
    total.addTransitions(change.transitions);
    if (!change.newErrors)
        return;
    const LineCounts& added = *change.newErrors;
    total.addErrors(added);
    line({}, logformat::lineErrors(portName_, added, change.sinceOpen));
    for (RunListener* listener : listeners_)
        listener->lineErrors(portName_, added);
    const std::string why = logformat::lineErrorWhy(added);
    // This reaches a reply the check still holds. One that has just ended has left the check, so
    // its judgement is changed directly below; Garbled keeps its first reason and Cut stays Cut.
    check_.lineError(why);
    if (justEnded && !justEnded->silent() &&
        justEnded->judgement.outcome != ReplyOutcome::Garbled &&
        justEnded->judgement.outcome != ReplyOutcome::Cut)
        justEnded->judgement = {ReplyOutcome::Garbled, why};
}

void Session::followTheWindow() {
    if (watched_)
        watched_->SetEagerReads(check_.waiting());
}

void Session::armReplyTimer() {
    replyTimer_.stop();
    if (const auto deadline = check_.deadline()) {
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady_clock::now());
        replyTimer_.start(std::max(wait, std::chrono::milliseconds(0)));
        replyTimerFor_ = *deadline;
    }
}

void Session::keepReplyTimer() {
    const auto deadline = check_.deadline();
    if (!deadline)
        replyTimer_.stop();
    else if (!replyTimer_.isActive() || *deadline < replyTimerFor_)
        armReplyTimer();
}

void Session::replyTimedOut() {
    // Not inside a network port's wait, which may be the next command's opening.
    if (portWaitUnderWay()) {
        // Puts itself off until the wait is over and checks again then, since the window may have
        // closed meanwhile.
        afterPortWait([this] { replyTimedOut(); });
        return;
    }
    if (auto window = check_.expire(steady_clock::now())) {
        // As in portReceived(), the line is read before the window is counted, so late errors
        // still mark the reply; a silent window is left as it is.
        readLine(&*window);
        closed(std::move(*window));
        followTheWindow();
    } else {
        armReplyTimer(); // woken early
    }
}

} // namespace vemra

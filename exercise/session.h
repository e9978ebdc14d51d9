#pragma once
// The session of a run: what a program exercising a repeater keeps of it beyond the panel (its
// log, its capture, its counts).
// Shared by the window program and the headless runner.
//
// How it works
// - The session observes the port (every opening, closing, speed, received batch and typed
//   byte) and the command cycle (every command sent or failed), and is told of the start
//   button and of every failure shown.
// - The reply check (reply_check.h) runs on what it sees; its counts (run_counts.h) make the
//   summary. A timer closes a reply window whose timeout runs out.
// - Each port opening, closing and speed is one line on standard error, always:
//     COM2 = /dev/ttyUSB0 (via COM2 beside the program): open at 9600 8N1
//     COM2 speed 300
//     COM2: closed (device hung up)
//   So is each failure, with the port it concerns, once until another comes or a command has
//   gone out meanwhile:
//     Vemra: COM2: Specified comport does not exist (ie_BadId).
//   The log's line of a failure names the port it concerns too; a port failure that repeats is
//   written once, and its repeats are counted and folded into one line when the failure
//   changes, a command goes out, the port opens again or the run ends.
// - An outage runs from a hang-up, or from the failed opening of a command that was due, to the
//   port's next opening (or the run's end); when it ends the log says how long the port was
//   away and how many commands could not be sent meanwhile. The counts keep the time away.
// - The log keeps at most `logReplyLimit` received bytes of one reply (what arrives after a
//   command until the next), so a device that floods cannot fill the disk; the rest still goes
//   to the capture and the counts, and the log says how much it left out when the reply ends.
// - With a log file, every event is also a line of the session log (session_log.h), written on
//   a thread of its own (log_writer.h); with a capture file, the received bytes as they came.
// - The log's first line, the run's start, is written by begin(), once the run's setup is
//   complete (the window reads some of it from its settings file at its show), with the time the
//   session was made; the lines of events before it follow it, in their order and with their
//   times. finish() begins a run that never began.
// - finish() ends the run: a reply under way is cut, the reply window still waiting counts as
//   open, the summary goes to the log and to standard error, and everything is written out (a
//   file that has stalled is waited for LogWriter::kFinishPatience at most).

#include "base/code_page.h"
#include "exercise/command_cycle.h"
#include "exercise/line_watch.h"
#include "exercise/log_writer.h"
#include "exercise/reply_check.h"
#include "exercise/run_counts.h"
#include "logformat/log_format.h"
#include "serial/comm_port.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemra {

inline constexpr std::chrono::seconds kDefaultReplyTimeout{2};
// How many received bytes of one reply the log keeps (--log-reply-limit).
inline constexpr std::uint64_t kDefaultLogReplyLimit = std::uint64_t{1} << 20;

struct SessionSetup {
    std::string program; // the program's name and version, the folder that stands for its
    std::string version; // own, and its options as given, for the line that starts a run
    std::string folder;
    std::string options;
    std::string portLabel = {}; // names the port in lines; empty: "COM" and its number
    CodePage codePage = kDefaultCodePage;
    std::chrono::nanoseconds replyTimeout = kDefaultReplyTimeout;
    ReplyRules rules = {};
    std::uint64_t logReplyLimit = kDefaultLogReplyLimit;
    // The summary at the end goes to standard error too (a shelf of runs says one line a run
    // instead).
    bool summaryToStandardError = true;
};

// A command's reply window as it closed: silent, or judged with its times and, for a bad reply,
// the detail its log line gives.
struct ReplyEvent {
    Command command = Command::Info;
    std::chrono::system_clock::time_point sentAt{};
    bool silent = false;
    ReplyOutcome outcome = ReplyOutcome::Good;
    std::chrono::nanoseconds firstByte{0};
    std::optional<std::chrono::nanoseconds> complete;
    std::string detail; // of a silence or a bad reply, as its line says it
};

// An outage of the port that has ended: when it began and ended, and the commands that were due
// meanwhile and could not be sent.
struct OutageEvent {
    std::string port;
    std::chrono::system_clock::time_point from{};
    std::chrono::system_clock::time_point to{};
    std::chrono::nanoseconds length{0};
    std::uint64_t notSent = 0;
};

// Told of what the session sees, for what is made beside the log (a live view, a traffic view, a
// report for CI, metrics); the counts so far are the session's counts(). Calls come from the
// event loop and must not throw.
class RunListener {
public:
    virtual void commandSent(Command /*command*/) {}
    virtual void replyClosed(const ReplyEvent& /*event*/) {}
    virtual void portOpened(const std::string& /*port*/) {}
    virtual void portClosed(const std::string& /*port*/) {}
    virtual void lineErrors(const std::string& /*port*/, const LineCounts& /*added*/) {}
    virtual void modemInputs(const std::string& /*port*/, const ModemInputs& /*inputs*/) {}
    // The traffic, at the times the log gives it: each received batch and typed byte as it
    // came, each command once its block went out (before commandSent), and the lines of their
    // own the log writes for a port's opening and closing and for a failure ("= ...", "x ...").
    virtual void bytesReceived(WallTime /*at*/, SteadyTime /*steady*/,
                               std::span<const std::uint8_t> /*bytes*/) {}
    virtual void byteTyped(WallTime /*at*/, SteadyTime /*steady*/, std::uint8_t /*byte*/) {}
    virtual void commandWritten(Command /*command*/, WallTime /*at*/) {}
    virtual void eventLine(WallTime /*at*/, std::string_view /*line*/) {}
    virtual void outageEnded(const OutageEvent& /*outage*/) {}

protected:
    ~RunListener() = default;
};

// How a failure reached the operator, for its lines.
struct FailureNote {
    bool shown = true;         // in a box (false: another box was open)
    bool aboutThePort = false; // standard error names the port
    bool standardError = true; // false where the failure went to standard error already
};

class Session : public QObject, public PortObserver, public CycleObserver {
public:
    explicit Session(SessionSetup setup, QObject* parent = nullptr);
    ~Session() override; // finish()
    Q_DISABLE_COPY_MOVE(Session)

    // The files, opened for appending by the caller.
    void setLog(int fd, std::string path, bool owned = true);
    void setCapture(int fd, std::string path);
    bool logging() const noexcept { return logWriter_.logging(); }
    // Called on the event loop with a file that could not be written.
    void setWriteFailureHandler(std::function<void(const WriteFailure& failure)> handler);
    // Called with the message when the port closed for a cause its driver could name (a port
    // server that broke the protocol), to show it as a failure; without one the failure is
    // written as vemra-soak writes every failure.
    void setPortFailureHandler(std::function<void(const std::string& message)> handler) {
        onPortFailure_ = std::move(handler);
    }
    // The reply timeout and the rules replies are judged by, until the first command goes out
    // (a timeout of 0: no reply check).
    void setReplyTimeout(std::chrono::nanoseconds timeout);
    void setReplyRules(ReplyRules rules);
    std::chrono::nanoseconds replyTimeout() const noexcept { return check_.timeout(); }
    const ReplyRules& replyRules() const noexcept { return check_.rules(); }
    CodePage codePage() const noexcept { return setup_.codePage; }

    // Observes `port` from now on.
    void watch(TApdComPort& port);
    // `listener` is told of the run's events from now on (not owned; remove it before it goes).
    void addListener(RunListener* listener);
    void removeListener(RunListener* listener);

    // The run's setup is complete: its first line goes to the log, the lines so far after it.
    void begin();

    void sendingSwitched(bool on);
    // A failure shown to the operator, with the text shown (the box's, full stop included).
    void failureShown(std::string_view message, FailureNote how = {});
    // A line of the run's own, "= <text>".
    void note(std::string_view text);
    // The run is ending: the reply under way ends with it (cut), an outage under way ends, the
    // failures still folded are written, and the line is read a last time. ended() and finish()
    // do it too.
    void endReplies();
    // Whether a reply window is open (a command awaits its reply, or a reply is under way).
    bool replyOpen() const noexcept { return check_.openCommand().has_value(); }
    // How the run ended (logformat::runEnd), the line before the summary; never dropped. Ended
    // inside a silent streak, the line also says when the device last answered. Returns the
    // line's text as written (without its mark), for standard error.
    std::string ended(std::string_view runEnd);
    // Log rotation: the log file is opened again by its path.
    void reopenLog();
    // Who the run is: its line now, and again at the top of each file the log is opened again
    // in.
    void identify(const logformat::RunIdentity& identity);
    // Bytes of the log's events dropped so far because writing fell behind.
    std::uint64_t logDroppedBytes() const { return logWriter_.droppedBytes(); }
    // What the log has lost so far (its file failed, it dropped events, it could not be written
    // out at the end).
    LogLoss logLoss() const { return logWriter_.logLoss(); }

    // Ends the run as above; safe to call more than once, later events are not recorded.
    void finish();
    bool finished() const noexcept { return finished_; }

    const RunCounts& counts() const noexcept { return counts_; }
    // Silent commands since the last answered one.
    std::uint64_t silentInARow() const noexcept { return counts_.silentInARow; }
    // Called after each command found silent.
    void setSilentHandler(std::function<void()> handler) { onSilent_ = std::move(handler); }

    // PortObserver
    void portOpened(const TApdComPort& port, const std::string& target,
                    const std::string& lineSet) override;
    void portClosed(const TApdComPort& port, CloseReason reason) override;
    void portSpeedSet(const TApdComPort& port, std::int32_t baud) override;
    void portReceived(const TApdComPort& port, std::span<const std::uint8_t> bytes) override;
    void portTyped(const TApdComPort& port, std::uint8_t byte) override;
    // The batches' times matter to a log, a capture and the listeners.
    bool keepsBatchTimes() const noexcept override;

    // CycleObserver
    void ticked() override;
    void commandSent(Command command) override;
    void commandFailed(Command command) override;

private:
    struct EarlyLine {
        std::chrono::system_clock::time_point wall;
        std::chrono::steady_clock::time_point steady;
        std::string port;
        std::string text;
    };

    void line(std::string_view port, std::string_view text);
    // A line of its own that listeners are told of too (a port's opening or closing, a failure).
    // A line of the log's own that listeners see too (openings, closings, failures, outages).
    void eventLine(std::string_view text, std::string_view port = {},
                   WallTime wall = std::chrono::system_clock::now());
    void lineAt(std::chrono::system_clock::time_point wall, std::string_view port,
                std::string_view text);
    void runStartLine();
    // Drops go to standard error, naming the files.
    void tellDrops();
    // The port's name in lines, also while it is closed.
    std::string portLabel() const;
    void closed(ClosedWindow window);
    // Reads the line's counts and inputs now: new errors garble the open reply (or, given, the
    // one that has just ended), changes are logged.
    void readLine(ClosedWindow* justEnded = nullptr);
    // While a reply's first byte is awaited the port reads without pause.
    void followTheWindow();
    void armReplyTimer();
    // What the receive path does instead: a reply's bytes move its deadline later, and a timer
    // woken early arms itself again, so the timer is armed anew only when it must fire sooner.
    void keepReplyTimer();
    void replyTimedOut();
    // A port failure's repeats, folded: their line, once something changes.
    void writeFoldedFailures();
    void beginOutage();
    void endOutage();
    // The note of the reply's bytes the log left out, once the reply ends.
    void noteLeftOut();

    SessionSetup setup_;
    LogWriter logWriter_;
    ReplyCheck check_;
    RunCounts counts_;
    QTimer replyTimer_;
    std::chrono::steady_clock::time_point replyTimerFor_; // the deadline it was armed for
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point startedWall_ = std::chrono::system_clock::now();
    bool begun_ = false;
    std::string logPath_;
    std::string capturePath_;
    std::vector<EarlyLine> early_; // lines of events before begin()
    std::string lastFailure_;      // on standard error; not again until another comes
    std::uint64_t sentAtLastFailure_ = 0;
    struct Fold {
        std::string message;
        std::string port;
        std::uint64_t more = 0; // repeats not written
        std::chrono::system_clock::time_point last{};
    };
    std::optional<Fold> fold_; // the last port failure written
    struct Outage {
        std::chrono::system_clock::time_point fromWall;
        std::chrono::steady_clock::time_point from;
        std::uint64_t notSent = 0;
    };
    std::optional<Outage> outage_;
    // The reply's received bytes the log has kept and left out, and whose reply it is.
    std::uint64_t replyLogged_ = 0;
    std::uint64_t replyLeftOut_ = 0;
    std::optional<Command> replyOf_;
    std::chrono::system_clock::time_point openSentAt_{}; // the send that opened the window
    std::string portName_;                               // of the port while it is open
    std::string portPrefix_;                             // the same, as lines name it
    std::function<void()> onSilent_;
    std::function<void(const std::string&)> onPortFailure_;
    std::vector<RunListener*> listeners_;
    QPointer<TApdComPort> watched_; // may go first
    LineWatch lineWatch_;
    PortLineCounts* lineCounts_ = nullptr; // of the port while it is open
    bool finished_ = false;
};

} // namespace vemra

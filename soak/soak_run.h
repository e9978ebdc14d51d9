#pragma once
// One run without a window: the window's command cycle on one port, recorded by the session,
// ended by its duration, a signal or too many silent commands in a row, with a verdict.
//
// How it works
// - The port is the window's component (TApdComPort) on the system's driver, at --speed from
//   its first opening. start() opens it as the window's port opens when the panel links to it;
//   a failure there ends the run before it begins (verdict 1).
// - Then sending is switched on (the window's start button) and the 100 ms tick runs the same
//   CycleTick as the window's Timer1Timer, on fixed controls: the --send commands are ticked
//   and their pause texts are read by the integer text rule at each send. The first draw
//   comes at the first tick.
// - A failure in a tick (the port gone, a write refused) goes to the log with the text the
//   window's error box would show, and to standard error unless it repeats the last one; the
//   run goes on, and the port opens on demand at the next command, as in the window.
// - At --duration's end sending stops and the reply under way (or awaited) is let end by its own
//   rule, for at most one reply timeout (never more than kLongestEndWait); what is still under
//   way then is cut. A signal does not wait.
// - end(): the port is released, the log gets the reason and the verdict, then the session's
//   summary; the end handler gets the exit code (soak_verdict.h). The verdict takes in the run's
//   record too: a log that lost lines, or a run file that could not be written at the end, makes
//   it 8 (unless a worse code applies); standard error's run end line says the last word.
// - SIGHUP opens the log file again; SIGTERM and SIGINT end the run with its verdict.
// - With --wait-port a port that cannot be opened at the start is tried again whenever its way
//   changes (path_watch.h) until the wait is over; sending starts once it opens, and
//   --duration counts from then. The log says how long it waited.
// - With --name the log's lines name the port by it, and its identity line follows the first
//   line (and each rotation).
// - The run's outputs (run_output.h: the log, the capture, --junit, --metrics) are made from
//   their rows as the options ask, and driven alike: attached before the first line, written
//   once the port's first opening was tried, at their intervals and at the end, told of every
//   event; a run file that cannot be written is a failure like the log's, once until it can be
//   written again.

#include "exercise/command_cycle.h"
#include "exercise/session.h"
#include "logformat/soak_verdict.h"
#include "serial/comm_driver.h"
#include "serial/comm_port.h"
#include "soak/path_watch.h"
#include "soak/run_output.h"
#include "soak/soak_options.h"

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemra::soak {

// Where a run runs: alone (the defaults), or as one bay of a shelf (shelf.h), which watches its
// port's descriptors, ticks it with the others and says its summary in a line of its own.
struct RunPlace {
    DescriptorWatchMaker watches = {};
    bool ownTick = true;
    // What starts its lines on standard error ("vemra-soak: bay1"); empty: the program's name.
    std::string speaker = {};
    bool summaryToStandardError = true;
};

class SoakRun : public QObject, private PortReader, private RunListener {
public:
    // `folder` stands for the program's own (COMn links); `program` names it in messages and in
    // the log's first line.
    SoakRun(Options options, std::filesystem::path folder, std::string program,
            QObject* parent = nullptr, RunPlace place = {});
    ~SoakRun() override;

    // Opens the port and starts sending. Nothing: the run goes on in the event loop. An exit
    // code: the run ended before it began (the port could not be opened).
    std::optional<int> start();

    // One tick of the cycle, as the timer gives it: a failure is recorded, never thrown.
    void tick();
    // Whether it sends: its port has opened and neither its duration nor its end has come.
    bool sending() const noexcept { return sending_; }

    // A signal that came: SIGHUP reopens the log, SIGTERM and SIGINT end the run.
    void signalled(int number);

    enum class EndReason { NotOpened, Duration, Signal, MaxSilent };
    // Ends the run (once; later calls return the same code) and returns the exit code.
    int end(EndReason reason, int signal = 0);
    std::optional<int> exitCode() const noexcept { return exitCode_; }

    // Called with the exit code when the run has ended by itself or by a signal.
    void setEndHandler(std::function<void(int code)> handler) { onEnd_ = std::move(handler); }

    // Every output written as the run stands now (also what their timers do).
    void writeOutputs();

    // The longest wait at --duration's end for the reply under way.
    static constexpr std::chrono::seconds kLongestEndWait{10};

    QTimer& tickTimer() noexcept { return timer_; }
    TApdComPort& port() noexcept { return *port_; }
    Session& session() noexcept { return session_; }
    const Session& session() const noexcept { return session_; }
    const Options& options() const noexcept { return options_; }
    // Who the run is, for the files beside its log, and how it stands now.
    RunFileSetup runFileSetup() const;
    RunState stateNow() const;

private:
    // The cycle's controls: the --send commands, their pause texts; nothing to show.
    class FixedControls : public CycleControls {
    public:
        explicit FixedControls(const Options& options)
            : options_(options) {}
        bool ticked(Command command) const override;
        void setPauseEnabled(Command, bool) override {}
        std::int32_t pause(Command command) const override;
        void showRunning(bool) override {}

    private:
        const Options& options_;
    };

    // PortReader: nothing shows what arrives (the session has logged it already).
    void readerLinked(TApdComPort&) override {}
    void readerUnlinked(TApdComPort&) override {}
    void bytesWaiting(TApdComPort&, std::size_t) override {}
    // RunListener: a reply window that closes while the end waits for it ends the run.
    void replyClosed(const ReplyEvent& event) override;

    // --duration has passed: sending stops, and the run ends once the reply under way has.
    void endOnceTheReplyHasEnded();
    // A file of the run's record that could not be written.
    void recordFailed(const WriteFailure& failure);

    // A failure the window would show in its error box; `port` names the port on stderr.
    void failed(const std::string& message, bool port = true);
    void armDuration();
    void silentCommand();
    // Sending on: the port is open.
    void startSending();
    void waitForPort();
    void tryPortAgain();
    RunOutcome outcomeNow() const;
    void write(RunOutput& output);
    // The cycle's state is the program's (command_cycle.h): each run keeps its own and lends it
    // to the cycle for the time it ticks, so that runs side by side draw as each alone would.
    template <class Step> void withItsCycle(Step&& step);
    // A run file that could not be written, told as the log's own failures are.
    void tellRunFileFailure(const std::string& message);
    // --name, or the port as given.
    std::string portLabel() const;

    Options options_;
    RunPlace place_;
    struct CycleState {
        std::uint8_t running = 0;
        std::array<std::uint16_t, kCommandCount> countdown{};
        std::uint32_t drawSeed = 0;
    } cycle_;
    bool sending_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point startedWall_ = std::chrono::system_clock::now();
    std::filesystem::path folder_;
    std::string program_;
    FixedControls controls_{options_};
    std::unique_ptr<TApdComPort> port_; // before the session, which unwatches it as it goes
    Session session_;
    QTimer timer_;
    QTimer durationTimer_;
    std::chrono::steady_clock::time_point endsAt_{};
    std::optional<int> exitCode_;
    int endingSignal_ = 0; // one that came during a network port's opening
    std::function<void(int)> onEnd_;
    bool starting_ = false;  // inside start(), which returns the code of a run ended there
    bool opened_ = false;    // the port opened at the start, or once waited for
    std::string runEndText_; // the run's end line, once ended
    std::vector<std::unique_ptr<RunOutput>> outputs_;
    std::vector<std::unique_ptr<QTimer>> outputTimers_; // of those written at an interval
    bool waitingForTheReply_ = false;                   // at --duration's end
    QTimer endWait_;
    std::unique_ptr<PathWatch> portWatch_;
    QTimer waitTimer_;
    QTimer networkRetry_; // --wait-port for a port on another machine
    std::chrono::steady_clock::time_point waitStarted_{};
    std::string lastWaitFailure_;
};

} // namespace vemra::soak

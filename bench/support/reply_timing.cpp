/*
 * Measures reply times by putting a simulated device on a thread of its own and letting a session
 * time the port's commands against it. The calling thread sends a command, then processes events
 * until the session's counters show it answered or silent, and only then sends the next. The
 * device thread shares just the pty and a stop flag with it, and sleeps to absolute times so that
 * its own work does not add to the delay.
 */
#include "reply_timing.h"

#include "exercise/command_cycle.h"
#include "exercise/session.h"
#include "serial/comm_port.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <ctime>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace vemra::bench {

namespace {

using namespace std::chrono_literals;

// Answers every line ended by CR, `delay` after its CR arrived, until the end of scope.
class Responder {
public:
    Responder(int master, std::chrono::milliseconds delay)
        : master_(master)
        , delay_(delay)
        , thread_([this] { run(); }) {}
    // The join lasts until run() looks at the flag again: up to about 20 ms when idle, longer if
    // replies to lines already read are still due.
    ~Responder() {
        stop_ = true;
        thread_.join();
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

private:
    void run() {
        char buffer[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            // Taken once per read, so every CR in the same batch is timed from the same arrival.
            timespec arrived{};
            ::clock_gettime(CLOCK_MONOTONIC, &arrived);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r')
                    continue;
                timespec due = arrived;
                // The carry goes into tv_sec before tv_nsec is reduced. With a delay of 1500 ms
                // and an arrival at 10.7 s, tv_nsec becomes 1.2 billion, tv_sec gains 1 + 1, and
                // the reply is due at 12.2 s.
                due.tv_nsec += static_cast<long>(delay_.count() % 1000) * 1'000'000;
                due.tv_sec +=
                    static_cast<time_t>(delay_.count() / 1000) + due.tv_nsec / 1'000'000'000;
                due.tv_nsec %= 1'000'000'000;
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
                static const std::string reply = "\r\nCommands: INFO ERRORS SETS HELP\r\nOK\r\n> ";
                [[maybe_unused]] const ssize_t written =
                    ::write(master_, reply.data(), reply.size());
            }
        }
    }

    int master_;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stop_{false};
    // Declared last because members are initialised in this order: run() must find the descriptor,
    // the delay and the flag already set.
    std::thread thread_;
};

double milliseconds(std::optional<std::chrono::nanoseconds> time) {
    return std::chrono::duration<double, std::milli>(time.value_or(0ns)).count();
}

} // namespace

ReplyFigures measureReplies(TApdComPort& port, int master, std::chrono::milliseconds delay,
                            int commands) {
    const test::TempDir dir; // the session's folder
    ReplyRules rules;
    rules.prompt = "> ";
    Session session({.program = QCoreApplication::applicationName().toStdString(),
                     .version = "bench",
                     .folder = dir.path().string(),
                     .options = "",
                     .replyTimeout = 2s,
                     .rules = std::move(rules)});
    session.watch(port);
    session.begin();
    port.SetBaud(115200);
    const Responder responder(master, delay);
    // A reference and not a copy, since the loop below waits for these counters to change.
    const CommandCounts& help = session.counts().commands[Command::Help];
    for (int i = 0; i < commands; ++i) {
        SendCommand(port, "HELP");
        session.commandSent(Command::Help);
        QElapsedTimer wait;
        wait.start();
        // Normally the 2 s reply timeout settles a command first; the 5 s limit keeps one that is
        // never counted from holding up the run.
        while (help.answered + help.silent < static_cast<std::uint64_t>(i + 1) &&
               wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    const ReplyFigures figures{.answered = help.answered,
                               .silent = help.silent,
                               .firstByteP50 = milliseconds(help.firstByte.quantile(0.5)),
                               .firstByteP99 = milliseconds(help.firstByte.quantile(0.99)),
                               .firstByteMax = milliseconds(help.firstByte.max()),
                               .completeP50 = milliseconds(help.complete.quantile(0.5)),
                               .completeP99 = milliseconds(help.complete.quantile(0.99))};
    session.finish();
    return figures;
}

} // namespace vemra::bench

// How exactly a reply's time is measured: a responder on a pty's master side answers exactly D ms
// after each command's CR has reached it (D = 5, 50, 500), while the port component and the
// session on the slave side, as vemra-soak has them at 115 200 baud with a prompt set, time the
// replies. Prints the first-byte and complete p50 and p99 the session measured for each D
// (goal: p50 within 1 ms of D, p99 at most D + 3 ms).
//
//   bench_reply_timing [--commands N]   (1000 commands per D by default: about 9 minutes)

#include "exercise/command_cycle.h"
#include "exercise/session.h"
#include "pty_pair.h"
#include "serial/comm_port.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Answers every line ended by CR, `delay` after its CR arrived, until stopped.
class Responder {
public:
    Responder(int master, std::chrono::milliseconds delay)
        : master_(master)
        , delay_(delay)
        , thread_([this] { run(); }) {}
    ~Responder() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        char buffer[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            timespec arrived{};
            ::clock_gettime(CLOCK_MONOTONIC, &arrived);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r')
                    continue;
                timespec due = arrived;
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
    std::thread thread_;
};

double milliseconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

void measure(std::chrono::milliseconds delay, int commands) {
    vemra::test::TempDir dir;
    vemra::test::PtyPair pty;
    pty.linkAs(dir / "COM1");
    vemra::TApdComPort port(dir.path());
    vemra::ReplyRules rules;
    rules.prompt = "> ";
    vemra::Session session({.program = "bench_reply_timing",
                            .version = "bench",
                            .folder = dir.path().string(),
                            .options = "",
                            .replyTimeout = 2s,
                            .rules = std::move(rules)});
    session.watch(port);
    session.begin();
    port.SetBaud(115200);
    const Responder responder(pty.masterFd(), delay);
    const vemra::CommandCounts& help = session.counts().commands[vemra::Command::Help];
    for (int i = 0; i < commands; ++i) {
        vemra::SendCommand(port, "HELP");
        session.commandSent(vemra::Command::Help);
        QElapsedTimer wait;
        wait.start();
        while (help.answered + help.silent < static_cast<std::uint64_t>(i + 1) &&
               wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    const auto& first = help.firstByte;
    const auto& complete = help.complete;
    std::printf("D = %4lld ms, %d commands (%llu answered, %llu silent): first byte p50 %.2f ms "
                "(%+.2f), p99 %.2f ms (%+.2f), max %.2f ms; complete p50 %.2f ms, p99 %.2f ms\n",
                static_cast<long long>(delay.count()), commands,
                static_cast<unsigned long long>(help.answered),
                static_cast<unsigned long long>(help.silent), milliseconds(*first.quantile(0.5)),
                milliseconds(*first.quantile(0.5)) - delay.count(),
                milliseconds(*first.quantile(0.99)),
                milliseconds(*first.quantile(0.99)) - delay.count(), milliseconds(*first.max()),
                milliseconds(*complete.quantile(0.5)), milliseconds(*complete.quantile(0.99)));
    session.finish();
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    int commands = 1000;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--commands" && i + 1 < argc) {
            commands = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--commands N]\n", argv[0]);
            return 2;
        }
    }
    for (const auto delay : {5ms, 50ms, 500ms})
        measure(delay, commands);
    return 0;
}

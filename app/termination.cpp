#include "termination.h"

#include "base/posix_fd.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vemra {

namespace {

constexpr std::array kEndingSignals{SIGTERM, SIGINT, SIGHUP};

int signalPipe[2] = {-1, -1};
std::function<void(int)> terminationHandler;

extern "C" void onEndingSignal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void runTerminationHandler(int number) {
    // Once only: a signal may come while exit() runs the handler, or the other way round.
    if (const auto handler = std::exchange(terminationHandler, nullptr))
        handler(number);
}

extern "C" void onExit() {
    runTerminationHandler(0);
}

void endBy(int number) {
    runTerminationHandler(number);
    ::signal(number, SIG_DFL);
    ::raise(number);
    ::_exit(128 + number); // not reached: the default action of these signals ends the program
}

} // namespace

void installTerminationSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the signals keep their default action
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kEndingSignals)
        ::sigaction(number, &action, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
    std::atexit(onExit);
}

void watchTerminationSignals() {
    if (signalPipe[0] < 0)
        return;
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        unsigned char number = 0;
        if (sys::retry([&] { return ::read(signalPipe[0], &number, 1); }) == 1)
            endBy(number);
    });
}

void setTerminationHandler(std::function<void(int)> handler) {
    terminationHandler = std::move(handler);
}

} // namespace vemra

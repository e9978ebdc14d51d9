/*
 * Carries signals into Qt's event loop through one pipe: installSignalPipe() creates it and sets
 * the handler that writes to it, and watchSignals() reads the numbers back later.
 */
#include "cli/signal_pipe.h"

#include "base/posix_fd.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vemra {

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onSignal(int number) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // The pipe does not block, so a full one drops the byte instead of stalling the handler.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void installSignalPipe(std::initializer_list<int> numbers) {
    ::signal(SIGXFSZ, SIG_IGN);
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the signals keep their default action
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : numbers)
        ::sigaction(number, &action, nullptr);
}

void watchSignals(std::function<void(int)> onSignal) {
    if (signalPipe[0] < 0)
        return;
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [onSignal = std::move(onSignal)] {
        unsigned char number = 0;
        // One activation may stand for several bytes, so this reads until the pipe is empty.
        while (sys::retry([&] { return ::read(signalPipe[0], &number, 1); }) == 1)
            onSignal(number);
    });
}

void endBySignal(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal); // not reached: the default action of these signals ends the program
}

} // namespace vemra

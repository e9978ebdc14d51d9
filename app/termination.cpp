#include "termination.h"

#include "cli/signal_pipe.h"

#include <csignal>
#include <cstdlib>
#include <utility>

namespace vemra {

namespace {

std::function<void(int)> terminationHandler;

void runTerminationHandler(int number) {
    // Once only: a signal may come while exit() runs the handler, or the other way round.
    if (const auto handler = std::exchange(terminationHandler, nullptr))
        handler(number);
}

extern "C" void onExit() {
    runTerminationHandler(0);
}

} // namespace

void installTerminationSignals() {
    installSignalPipe({SIGTERM, SIGINT, SIGHUP});
    std::atexit(onExit);
}

void watchTerminationSignals() {
    watchSignals([](int number) {
        runTerminationHandler(number);
        endBySignal(number);
    });
}

void setTerminationHandler(std::function<void(int)> handler) {
    terminationHandler = std::move(handler);
}

} // namespace vemra

#pragma once
// Signals as events of the event loop. A signal handler may do almost nothing safely, so the
// handlers here only write the signal's number to a pipe, and a socket notifier reads it
// wherever the program waits (its event loop, a modal box's loop) and hands it on.
//
// installSignalPipe() must run before the application object starts any thread. It also
// ignores SIGXFSZ, so that a write past a file-size limit fails with EFBIG and takes the
// failed-write path instead of killing the program.

#include <functional>
#include <initializer_list>

namespace vemra {

void installSignalPipe(std::initializer_list<int> numbers);

// Once the application object exists: `onSignal` runs on the event loop for each signal that
// came, also for one that came before this call.
void watchSignals(std::function<void(int signal)> onSignal);

// Restores the default action of `signal` and raises it, so the program ends by that signal
// and whoever started it sees so.
[[noreturn]] void endBySignal(int signal);

} // namespace vemra

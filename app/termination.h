#pragma once
// Ending by a signal. SIGTERM, SIGINT and SIGHUP (a service stopping, Ctrl+C, a closed
// terminal) must not leave the port locked or the run unrecorded: each releases the port as a
// normal close does and writes what the run has to write, without the settings save (ending
// the session is not closing the window), and then the program ends by that very signal, so a
// shell or a service manager sees how it ended.
//
// How it works
// - installTerminationSignals(), before the application object starts any thread, routes the
//   three signals through the signal pipe (entry/signal_pipe.h; it also ignores SIGXFSZ).
// - watchTerminationSignals(), once the application object exists: wherever the program
//   waits (the event loop, a modal box's loop, the start-up failure box) a signal runs the
//   handler set with setTerminationHandler(), then ends the program by that signal.
// - The same handler runs when the program is ended by exit() from inside the event loop, as
//   Qt does when the display goes away; clear it before ending normally.

#include <functional>

namespace vemra {

void installTerminationSignals();
void watchTerminationSignals();

// Runs before the program ends by a signal (its number) or by exit() (0). Must not throw.
void setTerminationHandler(std::function<void(int signal)> handler);

} // namespace vemra

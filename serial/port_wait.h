#pragma once
// Waiting for a port on another machine without letting anything else in.
//
// The port component promises that a port is open, or the failure raised, when an opening
// returns. A network port's opening resolves a name, connects and negotiates, which takes a
// round trip or several and, at worst, its timeouts. waitOnThread() runs such work on a thread
// of its own while the calling thread waits in a local event loop: the window keeps painting
// and the ending signals are handled, but no user input is taken (the loop excludes it).
//
// Timers still fire in that loop, so whatever would act on the port or the run from one (the
// window's tick, the soak's tick, an error box posted to open later, a reply's deadline) asks
// portWaitUnderWay() first and skips its turn or puts itself off with afterPortWait(). So no
// handler of ours runs inside a wait, and a wait never starts inside another.

#include <functional>

namespace vemra {

bool portWaitUnderWay() noexcept;

// Runs `action` now when no wait is under way; else once the wait has ended, from the event
// loop, in the order put off.
void afterPortWait(std::function<void()> action);

// The wait under way, if any, ends at once: its work is told to stop (see waitOnThread).
void abandonPortWait() noexcept;

// Runs `work(stop)` on a thread of its own and waits for it in a local event loop. `stop` is a
// descriptor that becomes readable when the wait is abandoned (abandonPortWait, or the
// application quitting): the work polls it beside its own and returns soon after. Returns false
// when the wait was abandoned; rethrows what `work` threw otherwise. Throws std::logic_error
// when called while a wait is under way.
bool waitOnThread(const std::function<void(int stop)>& work);

} // namespace vemra

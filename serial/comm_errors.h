#pragma once
// How the comm driver's refusals become the port's errors: one table (comm_errors.cpp) from the
// step that failed and its errno to an error class of base/errors.h, read top to bottom, first
// match wins.
//
// Not from errno: EAlreadyOpen (opening a driver that is open), EOutOfMemory (no memory for
// the receive buffer), ENotSupported for a speed the device does not take (read back
// different, or zero or negative), and, decided from the name before any open call:
// ESystemConsole (the device is a system console) and EHardware (another program's live UUCP
// lock), see comm_port_guard.h. EByteSize and EBaudRate have no counterpart here: a speed
// refusal is a refused line state, and every terminal takes 8 data bits.
//
// Every error carries the location of the step that raised it (the line that calls
// failFromErrno, or the throw), so the start-up failure box tells where to look.

#include "base/errors.h"

namespace vemra {

// Opening: open, tcgetattr, flock, TIOCEXCL. Line state: tcsetattr, termios2. Modem lines:
// TIOCMBIS. Flush: tcflush.
enum class CommStep { Opening, LineState, ModemLines, Flush };

// Raises the error that `error` (an errno value) stands for at `step`. Returns only when the
// table says the refusal is no failure. The error reports `where` as its location, by default
// the line that calls this: the step that failed, which is what the start-up failure box shows.
void failFromErrno(CommStep step, int error, SourceLocation where = SourceLocation::current());

} // namespace vemra

#pragma once
// Where failures reach the operator. Every place where the event loop calls one of our handlers
// goes through dispatch(), which runs the handler and shows a failure that leaves it in the
// standard error box; the program then carries on. Exceptions never cross the event loop.
//
// While one error box is open the timer keeps ticking, so ticked commands keep going out. That
// is why a failure in a tick or a click opens its box only once the handler has returned: a
// box's loop dispatches every timer but the one whose slot is still running, so a box opened
// inside the tick would hold the cycle until OK. A failure while a box is open (or about to
// open) is not shown in a second box: a pause text that stays invalid would otherwise pile up a
// box every few ticks.

#include "base/errors.h"
#include "exercise/session.h"
#include "serial/port_wait.h"

#include <QString>
#include <exception>
#include <functional>

namespace vemra {

// The application title, from this program's executable; captions every error box.
QString ApplicationTitle();

// The standard error box: stop icon, OK, caption = title, text = message and a full stop.
// Returns when it is closed; returns at once, showing nothing, while another standard error box
// is open or about to open. A long text wraps, also inside a long word, so the box never grows
// past the screen.
// `aboutThePort` for a failure of the serial port (standard error then names the port).
void ShowStandardErrorBox(const QString& message, bool aboutThePort = false);
// The same box, opened from the event loop once the caller has returned. The failure is
// reported at once.
void RaiseStandardErrorBox(const QString& message, bool aboutThePort = false);

// Told of every failure the boxes report, with the box's text (also of one not shown because
// another box is open, with shown = false). For the session's lines.
void setFailureReportHandler(std::function<void(const QString& text, FailureNote note)> handler);

// `text` with an invisible break opportunity after every character of a run of more than
// kUnbrokenRun characters without a blank, so a label can wrap it.
inline constexpr int kUnbrokenRun = 40;
QString withBreakOpportunities(const QString& text);

// The box for a failure while the main window is created, and the same text on stderr: the
// class, the program file and where the failure was raised, then the message, such as
//   "Exception EBadId in module Vemra at comm_posix_driver.cpp:120.\n
//    Specified comport does not exist (ie_BadId)."
void ShowApplicationErrorBox(const Exception& failure);
QString ApplicationErrorText(const Exception& failure);

// A handler the event loop calls (a tick, a click): its failure's box opens after it returns.
// While a network port's opening waits (port_wait.h) the handler does not run: it would act on
// a port that is half open.
template <class Handler> void dispatch(Handler&& handler) noexcept {
    if (portWaitUnderWay())
        return;
    try {
        handler();
    } catch (const std::exception& failure) {
        RaiseStandardErrorBox(QString::fromStdString(failureMessage(failure)),
                              dynamic_cast<const EAPDException*>(&failure) != nullptr);
    }
}

// A handler whose box must be closed before the caller goes on: the window's first show (the
// box comes before the window) and its destruction (no event loop runs any more).
template <class Handler> void dispatchAndShow(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& failure) {
        ShowStandardErrorBox(QString::fromStdString(failureMessage(failure)),
                             dynamic_cast<const EAPDException*>(&failure) != nullptr);
    }
}

} // namespace vemra

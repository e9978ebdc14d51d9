#pragma once
// Where failures reach the operator. Every place where the event loop calls one of our handlers
// goes through dispatch(), which runs the handler and shows a failure that leaves it in the
// standard error box; the program then carries on. Exceptions never cross the event loop.
//
// While one error box is open the timer keeps ticking (its loop dispatches as usual), so ticked
// commands keep going out. A failure in that time is not shown in a second box: a pause text
// that stays invalid would otherwise pile up a box every few ticks.

#include "base/errors.h"

#include <QString>
#include <exception>
#include <functional>

namespace vemra {

// The application title, from this program's executable; captions every error box.
QString ApplicationTitle();

// The standard error box: stop icon, OK, caption = title, text = message and a full stop.
// Returns at once, showing nothing, while another standard error box is open. A long text
// wraps, also inside a long word, so the box never grows past the screen.
void ShowStandardErrorBox(const QString& message);

// Told of every failure the boxes report, with the box's text (also of one not shown because
// another box is open, with shown = false). For the session log.
void setFailureReportHandler(std::function<void(const QString& text, bool shown)> handler);

// `text` with an invisible break opportunity after every character of a run of more than
// kUnbrokenRun characters without a blank, so a label can wrap it.
inline constexpr int kUnbrokenRun = 40;
QString withBreakOpportunities(const QString& text);

// The box for a failure while the main window is created, and the same text on stderr:
//   "Exception EBadId in module Vemra at comport.cpp:123.\nSpecified comport ... (ie_BadId)."
void ShowApplicationErrorBox(const Exception& failure);
QString ApplicationErrorText(const Exception& failure);

// The message the operator sees for any exception, whole even where it holds a NUL.
QString FailureMessage(const std::exception& failure);

template <class Handler> void dispatch(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& failure) {
        ShowStandardErrorBox(FailureMessage(failure));
    }
}

} // namespace vemra

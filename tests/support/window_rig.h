#pragma once
// The main window on lines of the test's own: COM1 and COM2 linked to ptys in a port folder that
// stands for the program's (its vemra.ini is the window's settings file), the window made there
// with its timer stopped, so that the test ticks by hand and tick numbers are exact, and shown
// as at start-up. Fixtures take it as a base, so their tests speak of `form`, `com1`, `com2` and
// `dir` directly.

#include "app/Uvemra.h"
#include "exercise/session.h"
#include "port_folder.h"

#include <memory>
#include <optional>
#include <string>

namespace vemra::test {

class WindowRig {
public:
    WindowRig();

    // Makes the window (what the settings file says applies) and shows it; with a session in
    // `setup`, the window reports to it. When the window cannot be made, that failure is thrown and
    // `form` stays empty.
    TForm1& show(WindowSetup setup = {});

    // The far end of the line the window's port is on now.
    const PtyPair& line() const;

    // One tick of the timer, and a click on Start, called as the window's handlers.
    void tick();
    void click();
    // With Start on: ticks until HELP goes out, then the device gives `reply` (nothing: no
    // reply); returns once the session has closed HELP's reply window (a test failure when not).
    void helpAndReply(const std::string& reply);

    PortFolder dir;
    PtyPair& com1;
    PtyPair& com2;
    std::optional<Session> session; // the run's session, when the test makes one for show()
    std::unique_ptr<TForm1> form;   // after the session: the window reports to it to its end
};

} // namespace vemra::test

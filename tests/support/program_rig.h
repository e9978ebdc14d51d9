#pragma once
// The built window program as a technician runs it: copied into a port folder of its own (COMn
// links beside it, plugged by the test or by the simulated repeater), started on an Xvfb display
// of the rig's own, its main window found and clicked as a person would with the mouse. Fixtures
// take it as a base, so their tests speak of `dir`, `display`, `program` and `window` directly;
// ProgramOnLines adds `com1` and `com2`, lines of the test's own.
//
// The program takes a port without an entry beside it for the system's own serial port, so it
// is only ever started once COM1 and COM2 are there (a link that leads nowhere counts).

#include "child_process.h"
#include "port_folder.h"
#include "x_display.h"

#include <QPoint>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vemra::test {

class ProgramRig {
public:
    // The main window's title.
    static inline const std::string kCaption = "Тестирование у репитера порта RS232";

    // Copies `binary` into the folder as Vemra.
    explicit ProgramRig(const std::filesystem::path& binary);

    // The copy in the folder.
    std::filesystem::path binary() const { return dir / "Vemra"; }

    // Starts the copy with `arguments`, in the folder, on the display. Throws std::logic_error,
    // starting nothing, while COM1 or COM2 is not in the folder.
    ChildProcess& start(const std::vector<std::string>& arguments = {});
    // Starts `argv` as given (the copy under another name or behind prlimit, the launcher) in the
    // folder, on the display; `environment` adds to the display's (an empty value takes away).
    // The same check as start().
    ChildProcess& run(std::vector<std::string> argv,
                      const std::map<std::string, std::string>& environment = {});

    // The main window once it shows (found by its caption), and its client area (kept in
    // `client`).
    std::optional<unsigned long>
    mainWindow(std::chrono::milliseconds timeout = std::chrono::seconds(30),
               const std::string& caption = kCaption);

    // A click at `at` in the main window's client area, where it is now. The pointer moves a
    // pixel between clicks: a --sync move to where it already is would wait.
    bool click(QPoint at);
    // Start (and Stop, the same button), at the top left of the client area.
    bool pressStart() { return click({60, 25}); }

    // Starts the copy, waits for its window and presses Start: how most runs begin. False when
    // it got no further (the program's errors tell why).
    bool startSending(const std::vector<std::string>& arguments = {});

    PortFolder dir;
    XvfbDisplay display;
    std::optional<ChildProcess> program;
    std::optional<unsigned long> window;
    QRect client;

private:
    int nudge_ = 0;
};

// A fixture's program in a folder of its own with COM1 and COM2 linked to ptys of the test's.
class ProgramOnLines : public testing::Test, protected ProgramRig {
protected:
    explicit ProgramOnLines(const std::filesystem::path& binary)
        : ProgramRig(binary) {}

    PtyPair& com1 = dir.plug(1);
    PtyPair& com2 = dir.plug(2);
};

} // namespace vemra::test

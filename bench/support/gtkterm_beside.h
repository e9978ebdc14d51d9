#pragma once
// gtkterm (Debian's GTK serial terminal) beside the program under the same stream, so that both
// are measured in one run: on a pty and an Xvfb display of its own, with a home folder of its own
// whose settings name that pty. Its port is what its own Port dialog opens:
// - At start gtkterm opens the port it is given, then drops it at once when udev does not know
//   the device (no pty is known to udev), so the rig opens its Port dialog (Shift+Ctrl+S) and
//   presses OK, as a person would, and waits until gtkterm holds the pty.
// - It polls the modem lines a pty lacks and closes the port when that fails; the preloaded
//   pty_modem_lines module (built beside the benchmarks) answers for them, and refuses any
//   opening of /dev/ttyS* (the console on these machines).
// Everything it starts ends with the rig, by PID.

#include "child_process.h"
#include "pty_pair.h"
#include "temp_dir.h"
#include "x_display.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vemra::bench {

class GtktermBeside {
public:
    static constexpr const char* kProgram = "/usr/bin/gtkterm";

    // Whether gtkterm is installed.
    static bool installed();

    // `preload`: the pty_modem_lines module.
    explicit GtktermBeside(std::filesystem::path preload);

    // Starts gtkterm and opens its port; false, with why in `failure`, when it got no further.
    bool start(std::string& failure);

    int masterFd() const { return pty_.masterFd(); }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    int serverPid() const { return display_.pid(); }
    bool holdsThePort() const;
    bool running() { return process_ && process_->running(); }

private:
    std::filesystem::path preload_;
    test::TempDir home_;
    test::XvfbDisplay display_;
    test::PtyPair pty_;
    std::optional<test::ChildProcess> process_;
};

} // namespace vemra::bench

#pragma once
// vemra-soak's run in the test's own process, on COM2 of a port folder (a pty the test plays the
// device on), from the options a command line would give. start() opens the port and stops the
// tick timer, so the test ticks by hand and tick numbers are exact; the rest of the run (the
// reply timer, the log's writer) runs as in the program while the test waits.

#include "port_folder.h"
#include "soak/soak_run.h"

#include <QStringList>
#include <memory>
#include <string>

namespace vemra::test {

class SoakRig {
public:
    // `options` after "--dir DIR --port COM2 --log DIR/run.log".
    explicit SoakRig(const QStringList& options);

    // Opens the port and switches sending on; false with the port not opened.
    bool start();
    // `count` ticks, as the timer gives them.
    void ticks(int count);
    // Waits for the device to read the command `text` and its CR.
    bool commandArrives(const std::string& text);
    // Ticks until `command` has gone out `sent` times in all (at most 100 ticks), and the device
    // has read it; false when it did not.
    bool tickUntilSent(Command command, std::uint64_t sent);
    // Ends the run by SIGTERM (the summary is written) and gives the log.
    std::string end();

    const CommandCounts& counts(Command command) const;

    PortFolder dir;
    PtyPair& com2;
    std::string logPath;
    std::unique_ptr<soak::SoakRun> run;
};

} // namespace vemra::test

#pragma once
// vemra-soak's shelf in the test's own process, on COM2, COM3, ... of a port folder (ptys the
// test plays the devices on), from the bays' lines and the defaults a command line would give
// (--dir DIR comes first). start() starts every bay and stops the shelf's tick timer, so the
// test ticks by hand and tick numbers are exact; each tick the devices answer every command that
// came ("OK NAME"), and what each device read is kept. alone() makes bay i's run on its own from
// the very options the shelf gave it, in a folder of its own laid out alike, ticked the same way:
// what a single vemra-soak would have done, to compare with.

#include "port_folder.h"
#include "soak/shelf.h"
#include "soak/soak_junit.h"
#include "soak/soak_metrics.h"

#include <QStringList>
#include <memory>
#include <string>
#include <vector>

namespace vemra::test {

// A device on a pty: what it read, and an answer to every command ended by CR.
struct PlayedDevice {
    PtyPair* line = nullptr;
    std::string received;
    std::string pending;       // of a command not ended yet
    std::uint64_t written = 0; // bytes of its answers

    void answer();
};

class ShelfRig {
public:
    // `lines`: the shelf file's lines; `defaults`: the options after "--shelf FILE --dir DIR";
    // in both, DIR stands for the folder.
    ShelfRig(const std::vector<std::string>& lines, const QStringList& defaults);

    bool start();
    // `count` ticks of the shelf, each followed by the devices' answers, and a wait until every
    // bay has taken the replies.
    void ticks(int count);
    // Ends every bay by SIGTERM.
    void end();
    std::string log(std::size_t bay) const;

    PortFolder dir;
    std::vector<PlayedDevice> devices;
    std::unique_ptr<soak::Shelf> shelf;
    std::vector<std::string> logPaths;     // by bay
    std::vector<QStringList> bayArguments; // a run of its own's, by bay
};

// One bay of a ShelfRig alone: its options, its own folder with the same COMn, the same ticks.
class BayAlone {
public:
    BayAlone(const ShelfRig& rig, std::size_t bay);
    ~BayAlone();

    bool start();
    void ticks(int count);
    void end();
    std::string log() const;

    PortFolder dir;
    PlayedDevice device;
    std::unique_ptr<soak::SoakRun> run;
    // Its JUnit suite and metrics series as the shelf keeps a bay's.
    std::unique_ptr<soak::JunitSuite> suite;
    std::unique_ptr<soak::MetricsSeries> series;

private:
    std::string logPath_;
};

// `text` with what differs between two runs of the same exercise made alike: local times and
// dates, the ptys' numbers, `folder` (as DIR), and reply times in milliseconds.
std::string alike(std::string text, const std::string& folder);

// The suite of `bay` in a JUnit file of a shelf or of a run, or "" when it has none.
std::string suiteIn(const std::string& xml, const std::string& bay);

} // namespace vemra::test

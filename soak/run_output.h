#pragma once
// vemra-soak's outputs: what a run keeps of itself beside the exchange on the line (the log, the
// capture, the JUnit file, the metrics). Each is a RunOutput, made from its row of the outputs'
// table (run_outputs.cpp) and driven by the run as every other is:
// - attach(): before the run's first line; an output the session writes (the log, the capture)
//   hands it its file here;
// - write(): once the port's first opening has been tried, every interval() while the run goes,
//   and at the end once the log has its last lines (twice when the end's own writes changed the
//   verdict);
// - the run's events, as the session's listener (RunListener);
// - reopen(): SIGHUP;
// - lost(): what of the run's record it could not keep, for the verdict (8).
// Its row declares its option: the name, the --help lines, the check of its value and how the
// output is made (for one run, and for a shelf of them), so that a new output is one file and one
// row.

#include "exercise/session.h"
#include "soak/run_file.h"

#include <QCommandLineParser>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemra::soak {

struct Options;
class ShelfFileOutput;

// The run as an output sees it when it is written.
struct RunMoment {
    const RunCounts& counts;
    const RunState& state;
    std::uint64_t logDroppedBytes = 0;
};

class RunOutput : public RunListener {
public:
    virtual ~RunOutput() = default;

    virtual void attach(Session& /*session*/) {}
    // How often write() comes while the run goes; zero: at its start and end only.
    virtual std::chrono::milliseconds interval() const { return {}; }
    virtual void write(const RunMoment& /*moment*/) {}
    virtual void reopen(Session& /*session*/) {}
    // What is lost, each for the run end line's reason: "the JUnit report (cannot write ...)".
    virtual std::vector<std::string> lost(const Session& /*session*/) const { return {}; }
};

// One bay of a shelf as the shelf's files see it when they are written.
struct BayMoment {
    const RunCounts& counts;
    RunState state;
    std::uint64_t logDroppedBytes = 0;
};
// The shelf's bays as they stand, in the shelf file's order.
using ShelfBays = std::function<std::vector<BayMoment>()>;

// What an output is made with.
struct OutputSetup {
    RunFileSetup run;
    // A file it could not write, told once: the log's failure line and standard error.
    std::function<void(const std::string& message)> tell;
};

// Where an output's lines stand in --help.
enum class HelpPlace { AfterTheName, AfterTheOptionsFile };

struct OutputRow {
    std::string_view option;    // without its dashes: "junit"
    std::string_view valueName; // "FILE"
    // Its lines in --help, each option's first line from "  --"; an output may list two options
    // (the log: --log and --default-log).
    std::string_view help;
    HelpPlace place;
    // A file the run replaces whole at every write, checked here and made by the run; otherwise
    // a file appended to, which the options both programs share open (--log, --capture).
    bool replaced = true;
    std::string_view example = {}; // a file for the advice: "~/bay1.junit.xml"
    bool needsName = false;        // its series must differ from every other bay's
    // The option that stands for it when it is not given: --default-log for --log.
    std::string_view standIn = {};
    // The output the options ask for, or nothing when they ask for none.
    std::unique_ptr<RunOutput> (*make)(const OutputSetup& setup, Options& options) = nullptr;
    // On a shelf (shelf.h): the one file of every bay, given on the shelf's command line, at
    // `path`; `tell` as OutputSetup's. Without it each bay gives its own on its line.
    std::unique_ptr<ShelfFileOutput> (*makeShelfFile)(
        std::string path, std::function<void(const std::string& message)> tell,
        ShelfBays bays) = nullptr;
};

// Every output, in the order the run drives them (and their losses are named).
std::span<const OutputRow> outputRows();

} // namespace vemra::soak

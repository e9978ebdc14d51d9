#pragma once
// What vemra-soak's run files beside the log (the JUnit file, the metrics) are made of: who the
// run is, which commands it exercises, and its state when a file is written. Each file's builder
// is told of the run's events (RunListener) and makes its whole text from those and the
// session's counts at every write; run_file_output.h puts the text in place.

#include "exercise/command_table.h"
#include "logformat/soak_verdict.h"

#include <chrono>
#include <string>
#include <vector>

namespace vemra::soak {

struct RunFileSetup {
    std::string name;    // --name, or the port's label
    std::string port;    // as given
    std::string device;  // what the port led to at the start, for people
    std::string options; // as the log's first line gives them
    std::string hostname;
    std::chrono::system_clock::time_point started{};
    std::vector<Command> commands; // exercised, in the table's order
};

// The run as it stands when a file is written.
struct RunState {
    RunOutcome outcome;   // the verdict's inputs so far
    bool ended = false;   // false: the run goes on (or was killed)
    std::string endedHow; // how it ended (logformat's words), once ended
    std::chrono::nanoseconds length{0};
    std::chrono::system_clock::time_point now = {};
    bool prompt = false; // a prompt is set (the summary gives complete times)
};

} // namespace vemra::soak

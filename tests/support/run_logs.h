#pragma once
// Runs' logs as the programs write them, made with the log's own builders (logformat/log_format.h)
// and vemra-soak's own verdict (logformat/soak_verdict.h): a shelf of bays over nights, a window
// run, a run killed before its end, for the report's tests. Each run sends HELP once a second;
// what goes wrong is said by the RunLog's counts.

#include <optional>
#include <string>

namespace vemra::test {

struct RunLog {
    std::string program = "vemra-soak"; // or "Vemra", the window
    std::string host = "bench1";        // empty: a first line without the field
    std::string name = {};              // vemra-soak's --name; empty: none
    std::string port = "COM2";
    std::string device = "/dev/pts/3 (via COM2 beside the program)";
    std::string start = "2026-12-22 08:00:00"; // the run's first line, to the second
    bool rules = true;                         // a prompt and a pattern: bad replies fail it
    int commands = 20;
    int silentEvery = 0; // the Nth, 2Nth, ... command is silent
    int garbleEvery = 0; // the Nth, 2Nth, ... reply that came is garbled
    double firstByteMs = 5;
    int failed = 0;      // sends refused at the end (the window's "failed")
    int awaySeconds = 0; // an outage in the middle, that many seconds, its commands not sent
    bool cut = false;    // killed: the log ends after its commands
};

// The log's text of the run, each line ended by a line feed.
std::string logOf(const RunLog& run);

} // namespace vemra::test

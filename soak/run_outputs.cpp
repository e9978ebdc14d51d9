// The outputs' table: one row an output, in the order the run drives them.

#include "soak/run_output.h"
#include "soak/soak_junit.h"
#include "soak/soak_metrics.h"

namespace vemra::soak {

// Declared outside the anonymous namespace below: inside it these would be two other functions,
// local to this file and without a body.
std::unique_ptr<RunOutput> makeLogOutput(const OutputSetup& setup, Options& options);
std::unique_ptr<RunOutput> makeCaptureOutput(const OutputSetup& setup, Options& options);

namespace {

// The fields stand in the order OutputRow declares them, as designated initializers require, and
// one left out takes its default there. So junit and metrics, which do not set replaced, are files
// replaced whole, while log and capture, which have no makeShelfFile, are given by each bay on its
// own line of a shelf. The shelf finds a row by comparing option with a name, so it must match
// exactly.
constexpr OutputRow kRows[] = {
    {.option = "log",
     .valueName = "FILE",
     .help = "  --log FILE               append the session log to FILE (default: the\n"
             "                           --default-log, else standard output)\n"
             "  --default-log FILE       the log when no --log is given: the systemd unit gives\n"
             "                           /var/log/vemra/NAME.log, which a --log in the bay's\n"
             "                           options file replaces\n",
     .place = HelpPlace::AfterTheOptionsFile,
     .replaced = false,
     .standIn = "default-log",
     .make = makeLogOutput},
    {.option = "capture",
     .valueName = "FILE",
     .help =
         "  --capture FILE           append the received bytes, exactly as they came, to FILE\n",
     .place = HelpPlace::AfterTheOptionsFile,
     .replaced = false,
     .make = makeCaptureOutput},
    {.option = "junit",
     .valueName = "FILE",
     .help = "  --junit FILE             keep a JUnit XML report in FILE, written at the start,\n"
             "                           every minute and at the end; until the end it holds an\n"
             "                           error, so a run that was killed never passes\n",
     .place = HelpPlace::AfterTheName,
     .example = "~/bay1.junit.xml",
     .make = makeJunitOutput,
     .makeShelfFile = makeJunitShelfFile},
    {.option = "metrics",
     .valueName = "FILE",
     .help = "  --metrics FILE           keep Prometheus metrics in FILE for node_exporter's\n"
             "                           textfile collector, written every 10 s and at the end\n"
             "                           (needs --name)\n",
     .place = HelpPlace::AfterTheName,
     .example = "~/bay1.prom",
     .needsName = true,
     .make = makeMetricsOutput,
     .makeShelfFile = makeMetricsShelfFile},
};

} // namespace

// The span takes its length from the array, so a new row needs no count changed, and the rows are
// static, so it stays valid.
std::span<const OutputRow> outputRows() {
    return kRows;
}

} // namespace vemra::soak

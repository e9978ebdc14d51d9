// vemra-soak's shelf in process, ticked by hand against devices the test plays: every bay is
// exercised exactly as its own run with its options would be (the same bytes on its line, the
// same log, the same JUnit suite and metrics), whatever the other bays do.

#include "files.h"
#include "report_checks.h"
#include "shelf_rig.h"
#include "texts.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace vemra {
namespace {

using test::alike;

// The samples of `bay` in a metrics file, but those whose values are times (reply times, the
// run's start).
std::string samplesOf(const std::string& metrics, const std::string& bay) {
    std::istringstream in(metrics);
    std::string samples;
    for (std::string line; std::getline(in, line);) {
        if (test::contains(line, "{bay=\"" + bay + "\"") &&
            !test::contains(line, "vemra_reply_first_byte_seconds_bucket") &&
            !test::contains(line, "vemra_reply_first_byte_seconds_sum") &&
            !test::contains(line, "vemra_run_start_time_seconds"))
            samples += line + "\n";
    }
    return samples;
}

TEST(Shelf, EveryBayIsExercisedAsItsOwnRunWithItsOptionsWouldBe) {
    // Three bays of different draws, pauses and rules; HELP at pause 0 is every bay's default.
    test::ShelfRig rig(
        {"--name bay1 --port COM2 --log DIR/bay1.log",
         "--name bay2 --port COM3 --log DIR/bay2.log --send INFO=1 --send SETS=0",
         "--name bay3 --port COM4 --log DIR/bay3.log --send ERRORS=2 --send HELP=1 "
         "--prompt '\\r\\n' --expect ERRORS=^OK"},
        {"--send", "HELP=0", "--junit", "DIR/shelf.xml", "--metrics", "DIR/shelf.prom"});
    ASSERT_TRUE(rig.start());
    constexpr int kTicks = 90;
    rig.ticks(kTicks);
    rig.end();
    ASSERT_EQ(rig.shelf->exitCode(), 0);
    EXPECT_EQ(test::junitSchemaErrors(rig.dir / "shelf.xml"), "");
    EXPECT_EQ(test::metricsErrors(rig.dir / "shelf.prom"), "");
    const std::string xml = test::readFile(rig.dir / "shelf.xml");
    const std::string metrics = test::readFile(rig.dir / "shelf.prom");

    for (std::size_t i = 0; i < rig.shelf->size(); ++i) {
        const std::string name = "bay" + std::to_string(i + 1);
        SCOPED_TRACE(name);
        EXPECT_GE(rig.shelf->bay(i).session().counts().totalSent(), 5u);
        test::BayAlone alone(rig, i);
        ASSERT_TRUE(alone.start());
        alone.ticks(kTicks);
        alone.end();
        const soak::SoakRun& run = *alone.run;
        EXPECT_EQ(rig.devices[i].received, alone.device.received) << "the bytes on the line";
        EXPECT_EQ(alike(rig.log(i), rig.dir.path().string()),
                  alike(alone.log(), alone.dir.path().string()));
        EXPECT_EQ(alike(test::suiteIn(xml, name), rig.dir.path().string()),
                  alike(alone.suite->suite(run.session().counts(), run.stateNow()).xml,
                        alone.dir.path().string()));
        EXPECT_EQ(samplesOf(metrics, name),
                  samplesOf(alone.series->text(run.session().counts(), run.stateNow(), 0), name));
    }
}

} // namespace
} // namespace vemra

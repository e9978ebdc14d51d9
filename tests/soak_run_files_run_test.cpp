// vemra-soak's reports written while a run goes, in process against a device the test plays:
// every file written is checked by xmllint (tests/junit.xsd) and promtool, and tells the run as
// it stands: not ended until it has, the verdict so far, the device's bytes escaped.

#include "files.h"
#include "report_checks.h"
#include "soak_rig.h"
#include "temp_dir.h"
#include "texts.h"
#include "wait.h"

#include <gtest/gtest.h>

namespace vemra {
namespace {

using test::contains;

struct Written {
    std::string junit;
    std::string metrics;
};

TEST(SoakReports, EveryReportWrittenDuringARunIsValidAndTellsTheRunAsItStands) {
    test::TempDir reports;
    const auto junit = reports / "bay1.xml";
    const auto metrics = reports / "bay1.prom";
    test::SoakRig soak({"--name", "bay1", "--send", "HELP=0", "--reply-timeout", "0.3", "--expect",
                        "HELP=^OK", "--junit", QString::fromStdString(junit.string()), "--metrics",
                        QString::fromStdString(metrics.string())});
    const auto written = [&] {
        EXPECT_EQ(test::junitSchemaErrors(junit), "");
        EXPECT_EQ(test::metricsErrors(metrics), "");
        return Written{test::readFile(junit), test::readFile(metrics)};
    };
    const auto verdict = [](const Written& now) {
        return test::sampleValue(now.metrics, "vemra_run_verdict{bay=\"bay1\"}");
    };
    const CommandCounts& help = soak.counts(Command::Help);

    ASSERT_TRUE(soak.start());
    Written now = written(); // at the start
    EXPECT_TRUE(contains(now.junit, "<error type=\"not-ended\"")) << now.junit;
    EXPECT_TRUE(contains(now.junit, "value=\"4, not one command went out (so far)\"")) << now.junit;
    EXPECT_EQ(test::sampleValue(now.metrics, "vemra_port_open{bay=\"bay1\"}"), "1");
    EXPECT_EQ(verdict(now), "4");

    ASSERT_TRUE(soak.tickUntilSent(Command::Help, 1));
    soak.com2.write("OK 1\r\n");
    ASSERT_TRUE(test::waitFor([&] { return help.good == 1; }));
    soak.run->writeOutputs();
    now = written();
    EXPECT_EQ(verdict(now), "0");
    EXPECT_TRUE(contains(now.junit, "<error type=\"not-ended\"")) << "a good run so far, not yet";
    EXPECT_FALSE(contains(now.junit, "<failure")) << now.junit;

    // A wrong reply with markup and control bytes: escaped as the log writes them, then for XML.
    ASSERT_TRUE(soak.tickUntilSent(Command::Help, 2));
    soak.com2.write("<b>&\"'\x07\x1b[1m\r\n");
    ASSERT_TRUE(test::waitFor([&] { return help.wrong == 1; }));
    soak.run->writeOutputs();
    now = written();
    EXPECT_EQ(verdict(now), "5");
    EXPECT_TRUE(
        contains(now.junit, " wrong reply to HELP: &lt;b&gt;&amp;&quot;&apos;\\x07\\x1B[1m"))
        << now.junit;
    EXPECT_FALSE(contains(now.junit, "\x07") || contains(now.junit, "\x1b"));
    EXPECT_EQ(
        test::sampleValue(now.metrics,
                          "vemra_replies_total{bay=\"bay1\",command=\"HELP\",outcome=\"wrong\"}"),
        "1");

    ASSERT_TRUE(soak.tickUntilSent(Command::Help, 3));
    ASSERT_TRUE(test::waitFor([&] { return help.silent == 1; }));
    soak.run->writeOutputs();
    now = written();
    EXPECT_EQ(verdict(now), "3");
    EXPECT_TRUE(contains(now.junit, "<failure type=\"silent\" message=\"1 silent, 1 bad (wrong 1, "
                                    "garbled 0, incomplete 0) of 3 sent\">"))
        << now.junit;

    soak.end(); // SIGTERM: the reports' last write
    now = written();
    EXPECT_FALSE(contains(now.junit, "not-ended")) << now.junit;
    EXPECT_TRUE(contains(now.junit, "run end: SIGTERM; verdict 3, ")) << now.junit;
    EXPECT_EQ(test::sampleValue(now.metrics, "vemra_port_open{bay=\"bay1\"}"), "0");
    EXPECT_EQ(
        test::sampleValue(now.metrics,
                          "vemra_reply_first_byte_seconds_count{bay=\"bay1\",command=\"HELP\"}"),
        "2");
    EXPECT_EQ(verdict(now), "3");
}

} // namespace
} // namespace vemra

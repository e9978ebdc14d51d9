// The page of a shelf of bays over nights: the line that says the whole set, the overview's
// order (failed runs first, then bay by bay in time order), each bay's history from any number of
// logs, the limit past which a run's section is brief, and a page that is the same whatever order
// its runs came in.

#include "report/log_reader.h"
#include "report/report_page.h"
#include "run_logs.h"
#include "texts.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

namespace vemra {
namespace {

using test::RunLog;

// The page of `logs`, each read as a file of its own (logN.log, listed in that order), the
// runs added in the order given or the other way round.
std::string pageOf(const std::vector<std::string>& logs,
                   std::size_t fullSections = report::ReportPage::kFullSections,
                   bool backwards = false) {
    report::ReportPage page("vemra-report test", fullSections);
    for (std::size_t n = 0; n < logs.size(); ++n) {
        const std::size_t i = backwards ? logs.size() - 1 - n : n;
        report::LogReader reader("log" + std::to_string(i + 1) + ".log",
                                 [&](report::Run&& run) { page.addRun(run); });
        reader.feed(logs[i]);
        reader.finish();
        page.addFile(reader.file(), i);
    }
    return page.html();
}

// Six bays, one run each: bay1 passes, the others fail one way each.
std::vector<std::string> sixBays() {
    return {test::logOf({.name = "bay1"}),
            test::logOf({.name = "bay2", .silentEvery = 5}),
            test::logOf({.name = "bay3", .garbleEvery = 2}),
            test::logOf({.name = "bay4", .awaySeconds = 15}),
            test::logOf({.name = "bay5", .garbleEvery = 4}),
            test::logOf({.name = "bay6", .silentEvery = 2})};
}

// The overview's rows as "bay:RESULT" in their order.
std::vector<std::string> rowsOf(const std::string& html) {
    std::vector<std::string> rows;
    const std::regex row("<tr class=\"[a-z]+\" data-run=\"run-[0-9]+\" data-bay=\"([^\"]+)\"><td "
                         "class=\"bay\">.*?<b class=\"word\">([A-Z]+)</b> ([0-9]+)");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), row);
         it != std::sregex_iterator(); ++it)
        rows.push_back((*it)[1].str() + ":" + (*it)[2].str() + " " + (*it)[3].str());
    return rows;
}

TEST(Shelf, ItsLineCountsTheRunsAndBaysAndNamesWhatFailed) {
    const std::string html = pageOf(sixBays());
    EXPECT_TRUE(test::contains(html, "<p class=\"shelf\" id=\"shelf\"><b>6 runs of 6 bays: 1 "
                                     "passed, 5 failed</b> (bay2 silent, bay3 bad replies, bay4 "
                                     "away, bay5 bad replies, bay6 silent)</p>"))
        << html.substr(0, 4000);
    EXPECT_TRUE(test::contains(html, "<p class=\"hosts\">Host: bench1.</p>"));
    // The page opens with it: before the overview's table.
    EXPECT_LT(html.find("class=\"shelf\""), html.find("<table class=\"overview\""));
}

TEST(Shelf, FailedRunsComeFirstThenBayByBayInTimeOrder) {
    std::vector<std::string> logs;
    for (const char* night : {"2026-12-22 20:00:00", "2026-12-23 20:00:00"}) {
        logs.push_back(test::logOf({.name = "bay10", .start = night}));
        logs.push_back(test::logOf({.name = "bay2", .start = night, .silentEvery = 5}));
        logs.push_back(test::logOf({.name = "bay1", .start = night}));
    }
    // bay1 fails on the second night only.
    logs.push_back(test::logOf({.name = "bay1", .start = "2026-12-24 20:00:00", .garbleEvery = 3}));
    EXPECT_EQ(rowsOf(pageOf(logs)),
              (std::vector<std::string>{"bay1:FAIL 5", "bay2:FAIL 3", "bay2:FAIL 3", "bay1:PASS 0",
                                        "bay1:PASS 0", "bay10:PASS 0", "bay10:PASS 0"}));
}

// Runs of a bay from several logs are one history, keyed by host and bay: the COM2 of two
// benches are two bays.
TEST(Shelf, ABaysHistoryJoinsItsRunsFromAnyLogAndKeepsTwoHostsApart) {
    const std::string html =
        pageOf({test::logOf({.host = "benchA", .start = "2026-12-22 20:00:00"}),
                test::logOf({.host = "benchB", .start = "2026-12-22 20:00:00", .silentEvery = 4}),
                test::logOf({.host = "benchA", .start = "2026-12-23 20:00:00", .garbleEvery = 5}),
                test::logOf({.host = "benchA", .start = "2026-12-24 20:00:00"})});
    EXPECT_TRUE(test::contains(html, "<b>4 runs of 2 bays: 2 passed, 2 failed</b> (COM2 on benchA "
                                     "bad replies (1 of 3), COM2 on benchB silent)"))
        << html.substr(0, 4000);
    EXPECT_TRUE(test::contains(html, "<p class=\"hosts\">Hosts: benchA, benchB.</p>"));
    const auto history = [&](int bay) {
        const auto from = html.find("<div class=\"bay\" id=\"bay-" + std::to_string(bay) + "\">");
        return from == std::string::npos ? std::string()
                                         : html.substr(from, html.find("</table>", from) - from);
    };
    EXPECT_TRUE(test::contains(history(1), "<h3>COM2 on benchA</h3><p class=\"note\">3 runs, 1 "
                                           "failed.</p>"))
        << history(1);
    EXPECT_EQ(test::occurrences(history(1), "<tr class="), 3u);
    // In time order, whatever the order of the logs.
    EXPECT_LT(history(1).find("2026-12-22 20:00:00"), history(1).find("2026-12-23 20:00:00"));
    EXPECT_LT(history(1).find("2026-12-23 20:00:00"), history(1).find("2026-12-24 20:00:00"));
    EXPECT_TRUE(test::contains(history(2), "<h3>COM2 on benchB</h3>")) << history(2);
    // A bay of more than one run has its trend charts.
    EXPECT_TRUE(test::contains(html, "<svg class=\"chart baytimes\""));
}

// A damaged log's times that are no dates (a month 13) give its runs no start: the bay's history
// still labels their columns, and the page is made whole.
TEST(Shelf, ABaysRunsWithoutAStartAreLabelledAsTheyAre) {
    std::string log;
    for (const char* minute : {"00", "10", "20"}) {
        const std::string time = std::string("2026-13-22 08:") + minute + ":00.000";
        log += time +
               " = run start: vemra-soak 1.2.0, log format 3, folder /v, options: none, code "
               "page 1251, reply timeout 2.0 s, local time UTC+00:00\n" +
               time + " COM2 > HELP\n" + time + " COM2 < Commands\n";
    }
    const std::string html = pageOf({log});
    EXPECT_TRUE(html.ends_with("</html>\n"));
    EXPECT_EQ(test::occurrences(html, "<section class=\"run "), 3u);
    EXPECT_TRUE(test::contains(html, "<h3>COM2</h3>")) << html.substr(0, 3000);
}

// Past the limit a run's section is brief; which runs have it in full depends on the overview's
// order alone, and the page on nothing of the order the runs came in.
TEST(Shelf, RunsPastTheLimitHaveBriefSectionsAndThePageIsTheSameInAnyOrder) {
    std::vector<std::string> logs;
    for (int bay = 1; bay <= 8; ++bay)
        logs.push_back(test::logOf(
            {.name = "bay" + std::to_string(bay), .silentEvery = bay % 3 == 0 ? 4 : 0}));
    const std::string html = pageOf(logs, 3);
    EXPECT_EQ(test::occurrences(html, "<h3>Reply times</h3>"), 3u);
    EXPECT_EQ(test::occurrences(html, " brief\" id=\"run-"), 5u);
    // Said once, before the first of them.
    EXPECT_EQ(test::occurrences(html, "a run's section is brief"), 1u);
    const auto note = html.find("<p class=\"note\" id=\"brief\">From run 4 on,");
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(html.find("<h2>Run 3: "), note);
    EXPECT_LT(note, html.find("<h2>Run 4: "));
    // The failed ones (bay3 and bay6) and the first that passed.
    for (const char* full : {"<h2>Run 1: bay3,", "<h2>Run 2: bay6,", "<h2>Run 3: bay1,"}) {
        const auto at = html.find(full);
        ASSERT_NE(at, std::string::npos) << full;
        EXPECT_LT(html.find("<h3>Reply times</h3>", at), html.find("</section>", at)) << full;
    }
    EXPECT_EQ(pageOf(logs, 3, true), html);
}

// Past the limit the page grows with the runs by their rows and brief sections only.
TEST(Shelf, ThePageGrowsLittleWithRunsPastTheLimit) {
    const auto sizeOf = [](int runs) {
        std::vector<std::string> logs;
        for (int i = 0; i < runs; ++i)
            logs.push_back(
                test::logOf({.name = "bay" + std::to_string(i % 16),
                             .start = "2026-12-2" + std::to_string(2 + i / 16) + " 20:00:00",
                             .commands = 600,
                             .garbleEvery = 7}));
        return static_cast<double>(pageOf(logs, 4).size());
    };
    const double few = sizeOf(8), many = sizeOf(72);
    const double perRun = (many - few) / 64;
    EXPECT_LT(perRun, 4000) << "bytes per run past the limit";
    // Whereas a run of only ten minutes with its section in full takes several times that.
    EXPECT_GT(sizeOf(4) / 4, 5 * perRun);
}

} // namespace
} // namespace vemra

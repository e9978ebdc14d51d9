// Reports of real logs in a real browser: the built vemra-soak against the built simulator
// misbehaving on purpose writes the logs, the built vemra-report makes the report, and Chromium
// (headless, a profile of its own, nothing fetched) opens it. The page it builds holds the
// counts of the log's summary lines (or, for a killed run, of its lines), every chart has drawn
// marks, the console stays empty (no violation of the report's policy: its script ran), and a
// screenshot of it is not blank. A shelf of bays over two nights reads as it should: its line's
// counts, failed runs first, no element wider than the window at 1200 and 800 pixels (measured
// through the DevTools protocol), a PDF that holds every bay, a JSON as its schema says.

#include "browser.h"
#include "child_process.h"
#include "files.h"
#include "logformat/log_vocabulary.h"
#include "repeater_rig.h"
#include "table_names.h"
#include "temp_dir.h"
#include "texts.h"
#include "wait.h"

#include <QImage>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;
using test::browse;
using test::Browsed;
using test::chromium;
using test::consoleLines;

// The number after " word " in a summary line (never the year of "last silent 2026-...").
std::optional<std::string> countIn(const std::string& line, const std::string& word) {
    const std::regex pattern("(?:^| )" + word + " ([0-9]+)(?:[ ,]|$)");
    std::smatch match;
    if (!std::regex_search(line, match, pattern))
        return std::nullopt;
    return match[1].str();
}

// The runs of a log, each as its lines' texts.
std::vector<std::vector<std::string>> runsOf(const std::string& log) {
    std::vector<std::vector<std::string>> runs;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        const auto line = logformat::parseLine(text);
        if (!line)
            continue;
        if (line->mark == logformat::kNote && line->text.starts_with(logformat::kRunStart))
            runs.emplace_back();
        if (!runs.empty())
            runs.back().push_back(std::string(1, line->mark) + " " + std::string(line->text));
    }
    return runs;
}

// What the page shows for a command in the section of the `run`th run of `log` (the page lists
// runs failed first, so a section is found by where its lines are): each of its cells by key.
std::map<std::string, std::string> cellsOf(const std::string& dom, const std::string& log, int run,
                                           const std::string& command) {
    std::map<std::string, std::string> cells;
    const auto facts = dom.find("<dt>Log</dt><dd>" + log + ": run " + std::to_string(run) + ",");
    if (facts == std::string::npos)
        return cells;
    const auto section = dom.rfind("<section class=\"run", facts);
    if (section == std::string::npos)
        return cells;
    const auto row = dom.find("<tr data-command=\"" + command + "\"", section);
    if (row == std::string::npos)
        return cells;
    const std::string text = dom.substr(row, dom.find("</tr>", row) - row);
    const std::regex cell("data-k=\"([-a-z0-9]+)\">([^<]*)<");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), cell);
         it != std::sregex_iterator(); ++it)
        cells[(*it)[1]] = (*it)[2];
    return cells;
}

struct ShelfBay {
    std::vector<std::string> simulator; // beyond --dir and --port
    std::vector<std::string> soak;      // beyond --dir, --port and --log
    int runs = 1;                       // appended to the one log
    bool killed = false;                // the last run is ended by SIGKILL
};

struct BrowserCase {
    const char* name;
    std::vector<ShelfBay> bays;
};

class ReportInTheBrowser : public testing::TestWithParam<BrowserCase> {};

const std::vector<std::string> kRules = {"--prompt",        "> ", "--expect", "HELP=^Commands",
                                         "--reply-timeout", "0.5"};

// Every bay's log, made by the real programs; the logs' paths.
std::vector<std::filesystem::path> makeLogs(const test::TempDir& dir,
                                            const std::vector<ShelfBay>& bays) {
    std::vector<std::filesystem::path> logs;
    for (std::size_t b = 0; b < bays.size(); ++b) {
        const ShelfBay& bay = bays[b];
        const std::filesystem::path folder = dir / ("bay" + std::to_string(b + 1));
        const auto device = test::simulator(VEMRA_REPEATER_PATH, folder, "COM2", bay.simulator);
        const std::filesystem::path log = dir / ("bay" + std::to_string(b + 1) + ".log");
        for (int run = 0; run < bay.runs; ++run) {
            std::vector<std::string> soak = {VEMRA_SOAK_PATH, "--dir", folder.string(), "--port",
                                             "COM2",          "--log", log.string()};
            soak.insert(soak.end(), bay.soak.begin(), bay.soak.end());
            test::ChildProcess program(soak);
            if (bay.killed && run + 1 == bay.runs) {
                EXPECT_TRUE(test::waitFor(
                    [&] { return test::readFile(log).find(" = reply ") != std::string::npos; },
                    20s));
                program.signal(SIGKILL);
            }
            EXPECT_TRUE(program.waitExit(60s).has_value()) << program.errors();
        }
        logs.push_back(log);
    }
    return logs;
}

TEST_P(ReportInTheBrowser, ShowsTheLogsCountsAndChartsWithoutAConsoleError) {
    ASSERT_TRUE(chromium()) << "chromium is not on PATH (tools/packages.sh installs it)";
    test::TempDir dir;
    const auto logs = makeLogs(dir, GetParam().bays);
    std::vector<std::string> report = {VEMRA_REPORT_PATH};
    for (const auto& log : logs)
        report.push_back(log.string());
    const std::filesystem::path page = dir / "report.html";
    report.insert(report.end(), {"-o", page.string()});
    test::ChildProcess maker(report);
    ASSERT_EQ(maker.waitExit(60s), 0) << maker.errors();

    const Browsed dumped = browse(page, {"--dump-dom"});
    ASSERT_EQ(dumped.exitCode, 0) << dumped.errors;
    const std::string& dom = dumped.output;
    EXPECT_EQ(consoleLines(dumped.errors), std::vector<std::string>()) << dumped.errors;
    EXPECT_NE(dom.find("<html lang=\"en\" data-hover=\"on\">"), std::string::npos)
        << "the script ran: the policy allowed it by its hash";

    // Each run's table holds its summary's counts, or what a killed run's lines show.
    int run = 0;
    for (const auto& log : logs) {
        int runInLog = 0;
        for (const auto& lines : runsOf(test::readFile(log))) {
            ++run;
            ++runInLog;
            std::map<std::string, int> sent; // by the "> NAME" lines
            bool summary = false;
            for (const std::string& line : lines) {
                if (line.starts_with("> ") && !line.starts_with("> typed: "))
                    ++sent[line.substr(2)];
                if (!line.starts_with(std::string("= ") + std::string(logformat::kSummary)))
                    continue;
                summary = true;
                std::istringstream words(line.substr(2 + logformat::kSummary.size()));
                std::string command;
                words >> command;
                const auto cells = cellsOf(dom, log.string(), runInLog, command);
                for (const char* key : {"sent", "answered", "silent", "open", "failed", "good",
                                        "wrong", "garbled", "incomplete", "streak"}) {
                    const auto expected = countIn(line, key);
                    ASSERT_TRUE(expected) << key << " in " << line;
                    EXPECT_EQ(cells.contains(key) ? cells.at(key) : "none", *expected)
                        << "run " << run << " " << command << " " << key;
                }
            }
            if (!summary) {
                EXPECT_NE(dom.find("without the run's last lines"), std::string::npos);
                for (const auto& [command, count] : sent)
                    EXPECT_EQ(cellsOf(dom, log.string(), runInLog, command)["sent"],
                              std::to_string(count));
            }
        }
    }
    EXPECT_EQ(dom.find("id=\"run-" + std::to_string(run + 1) + "\""), std::string::npos);

    // Every chart has drawn marks, and every run a chart of reply times per command.
    std::size_t charts = 0, replyCharts = 0;
    for (auto from = dom.find("<svg class=\"chart"); from != std::string::npos;
         from = dom.find("<svg class=\"chart", from + 1)) {
        const std::string chart = dom.substr(from, dom.find("</svg>", from) - from);
        EXPECT_TRUE(std::regex_search(chart, std::regex("<path class=\"mark [^\"]*\" d=\"M[0-9]")))
            << chart.substr(0, 300);
        ++charts;
        replyCharts += chart.starts_with("<svg class=\"chart reply\"") ? 1 : 0;
    }
    EXPECT_GE(replyCharts, static_cast<std::size_t>(run));
    EXPECT_GE(charts, replyCharts + 3 * static_cast<std::size_t>(run));

    // What it looks like: more than a blank page.
    const std::filesystem::path shot = dir / "report.png";
    const Browsed pictured = browse(
        page, {"--screenshot=" + shot.string(), "--window-size=1100,1400", "--hide-scrollbars"});
    ASSERT_EQ(pictured.exitCode, 0) << pictured.errors;
    EXPECT_EQ(consoleLines(pictured.errors), std::vector<std::string>()) << pictured.errors;
    const QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << shot;
    EXPECT_EQ(image.size(), QSize(1100, 1400));
    std::set<QRgb> colours;
    std::size_t inked = 0;
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
            inked += image.pixel(x, y) != background ? 1 : 0;
        }
    }
    EXPECT_GT(colours.size(), 50u) << "text, banners and charts in many shades";
    EXPECT_GT(inked, static_cast<std::size_t>(image.width() * image.height() / 4 / 10));
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, ReportInTheBrowser,
    testing::Values(
        BrowserCase{"Garbled wrong and muted",
                    {{{"--garble-every", "3", "--wrong-every", "4", "--mute-every", "5"},
                      [] {
                          auto soak = kRules;
                          soak.insert(soak.end(),
                                      {"--send", "HELP=0", "--send", "INFO=0", "--duration", "4s"});
                          return soak;
                      }()}}},
        BrowserCase{"Without their prompt",
                    {{{"--no-prompt-every", "2", "--jitter", "80"},
                      [] {
                          auto soak = kRules;
                          soak.insert(soak.end(), {"--send", "HELP=0", "--duration", "3s"});
                          return soak;
                      }()}}},
        // A shelf: one bay's log holds two runs, another bay's run was killed.
        BrowserCase{"A shelf",
                    {{{}, {"--send", "HELP=0", "--reply-timeout", "0.5", "--duration", "2s"}, 2},
                     {{"--mute-every", "2"},
                      {"--send", "HELP=0", "--send", "SETS=0", "--reply-timeout", "0.3",
                       "--duration", "30s"},
                      1,
                      true}}}),
    test::ByName());

// A shelf of `bays` (each its simulator's misbehaviour) over `nights`: each night the bays run
// at once, each vemra-soak named for its bay and appending to logs/bayN.log.
void runShelf(const test::TempDir& dir, const std::vector<std::vector<std::string>>& bays,
              int nights) {
    std::filesystem::create_directories(dir / "logs");
    for (int night = 0; night < nights; ++night) {
        std::vector<std::unique_ptr<test::ChildProcess>> simulators;
        std::vector<std::unique_ptr<test::ChildProcess>> soaks;
        for (std::size_t b = 0; b < bays.size(); ++b) {
            const std::string bay = "bay" + std::to_string(b + 1);
            simulators.push_back(test::simulator(VEMRA_REPEATER_PATH, dir / bay, "COM2", bays[b]));
            std::vector<std::string> soak = {VEMRA_SOAK_PATH,
                                             "--dir",
                                             (dir / bay).string(),
                                             "--port",
                                             "COM2",
                                             "--name",
                                             bay,
                                             "--log",
                                             (dir / "logs" / (bay + ".log")).string(),
                                             "--send",
                                             "HELP=0",
                                             "--send",
                                             "INFO=1",
                                             "--duration",
                                             "3s"};
            soak.insert(soak.end(), kRules.begin(), kRules.end());
            soaks.push_back(std::make_unique<test::ChildProcess>(soak));
        }
        for (const auto& soak : soaks)
            EXPECT_TRUE(soak->waitExit(60s).has_value()) << soak->errors();
    }
}

TEST(ShelfInTheBrowser, ReadsAtAGlanceFitsTheWindowAndPrintsEveryBay) {
    ASSERT_TRUE(chromium()) << "chromium is not on PATH (tools/packages.sh installs it)";
    test::TempDir dir;
    runShelf(dir,
             {{},
              {"--mute-every", "3"},
              {"--garble-every", "4"},
              {"--hangup-after", "1s", "--return-after", "1s"}},
             2);
    // What the runs' own end lines say: the counts the shelf's line must give.
    std::size_t runs = 0, failed = 0;
    for (int bay = 1; bay <= 4; ++bay) {
        for (const auto& lines :
             runsOf(test::readFile(dir / "logs" / ("bay" + std::to_string(bay) + ".log")))) {
            ++runs;
            for (const std::string& line : lines) {
                std::smatch code;
                if (std::regex_search(line, code, std::regex("; verdict ([0-9]+), ")))
                    failed += code[1] != "0" ? 1 : 0;
            }
        }
    }
    ASSERT_EQ(runs, 8u);
    ASSERT_GT(failed, 0u);
    const std::filesystem::path page = dir / "page.html";
    test::ChildProcess maker({VEMRA_REPORT_PATH, (dir / "logs").string(), "-o", page.string(),
                              "--json", (dir / "page.json").string()});
    ASSERT_EQ(maker.waitExit(60s), 0) << maker.errors();

    const Browsed dumped = browse(page, {"--dump-dom"});
    ASSERT_EQ(dumped.exitCode, 0) << dumped.errors;
    EXPECT_EQ(consoleLines(dumped.errors), std::vector<std::string>()) << dumped.errors;
    const std::string& dom = dumped.output;
    EXPECT_TRUE(test::contains(dom, "<b>8 runs of 4 bays: " + std::to_string(runs - failed) +
                                        " passed, " + std::to_string(failed) + " failed</b>"))
        << dom.substr(dom.find("class=\"shelf\""), 400);
    // Failed runs first: the overview's results in their order.
    std::string results;
    const std::regex result("<b class=\"word\">(PASS|FAIL)</b>");
    const std::string overview = dom.substr(0, dom.find("</table>"));
    for (auto it = std::sregex_iterator(overview.begin(), overview.end(), result);
         it != std::sregex_iterator(); ++it)
        results += (*it)[1] == "FAIL" ? "F" : "P";
    EXPECT_EQ(results, std::string(failed, 'F') + std::string(runs - failed, 'P'));

    // No element wider than the window.
    const test::Measured measured = test::measureInDevTools(page, {1200, 800});
    ASSERT_EQ(measured.fits.size(), 2u) << measured.problem;
    for (const test::PageFit& fit : measured.fits) {
        EXPECT_LE(fit.scrollWidth, fit.innerWidth)
            << "at " << fit.width << " px, wider: " << fit.wide;
        EXPECT_EQ(fit.innerWidth, fit.width);
    }
    EXPECT_EQ(measured.console, std::vector<std::string>());

    // Printed: every bay is in the PDF's text.
    const std::filesystem::path pdf = dir / "page.pdf";
    const Browsed printed =
        browse(page, {"--print-to-pdf=" + pdf.string(), "--no-pdf-header-footer"});
    ASSERT_EQ(printed.exitCode, 0) << printed.errors;
    EXPECT_EQ(consoleLines(printed.errors), std::vector<std::string>()) << printed.errors;
    const auto text = test::runCommand({"/usr/bin/pdftotext", pdf.string(), "-"});
    ASSERT_TRUE(text) << "pdftotext (poppler-utils: tools/packages.sh installs it)";
    for (int bay = 1; bay <= 4; ++bay)
        EXPECT_TRUE(test::contains(*text, "bay" + std::to_string(bay))) << bay;
    EXPECT_TRUE(test::contains(*text, "8 runs of 4 bays")) << text->substr(0, 600);
    // On A4, as its print style sheet asks.
    const auto info = test::runCommand({"/usr/bin/pdfinfo", pdf.string()});
    ASSERT_TRUE(info);
    EXPECT_TRUE(test::contains(*info, " pts (A4)")) << *info;

    const auto checked = test::runCommand({"/usr/bin/python3", VEMRA_REPORT_DATA_CHECK,
                                           VEMRA_REPORT_JSON_DOC, (dir / "page.json").string()});
    ASSERT_TRUE(checked) << "python3-jsonschema (tools/packages.sh installs it)";
    EXPECT_EQ(*checked, "valid: 8 runs, 4 bays\n");
}

} // namespace
} // namespace vemra

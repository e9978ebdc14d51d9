// The HTML report as text: what comes from a log is escaped wherever it lands, the policy
// allows the report's own style sheet and script by their hashes and nothing else, nothing
// points outside the file, and every chart has drawn marks.

#include "child_process.h"
#include "files.h"
#include "logformat/log_format.h"
#include "report/json_text.h"
#include "report/log_reader.h"
#include "report/report_page.h"
#include "table_names.h"
#include "temp_dir.h"
#include "texts.h"

#include <gtest/gtest.h>
#include <regex>

namespace vemra {
namespace {

using namespace std::chrono_literals;
namespace lf = logformat;

std::string at(int second, std::string_view port, std::string_view text) {
    char time[32];
    std::snprintf(time, sizeof time, "2026-12-22 08:%02d:%02d.000", second / 60, second % 60);
    return std::string(time) + " " + (port.empty() ? "" : std::string(port) + " ") +
           std::string(text) + "\n";
}

// A run whose every text from outside tries to make markup.
const std::string kHostile = "<script>alert(1)</script>\"'&";

std::string hostileLog() {
    std::string log = at(0, "",
                         lf::runStart({.program = "vemra-soak",
                                       .version = "1.1.0",
                                       .folder = "/tmp/" + kHostile,
                                       .options = "--dir " + kHostile,
                                       .codePage = "1251",
                                       .replyTimeout = 2s,
                                       .localTime = "UTC+00:00",
                                       .prompt = "<u>",
                                       .patterns = {{"HELP", kHostile}}}));
    log += at(0, "", lf::note(lf::portOpened(kHostile, "/dev/" + kHostile, "9600 8N1")));
    for (int second = 1; second < 40; ++second) {
        log += at(second, kHostile, lf::commandSent("HELP"));
        log += at(second, kHostile, "< <img src=x onerror=alert(2)> \xff\xfe");
        log += at(second, "", lf::replyJudged("HELP", lf::kWrong, 12ms, 20ms, false, 0));
        log +=
            at(second, kHostile, lf::badReply("HELP", lf::kWrong, "<img src=x onerror=alert(3)>"));
    }
    log += at(40, "", lf::failure("</td></tr></table><script>alert(4)</script>"));
    log += "<iframe src=\"http://localhost/\"></iframe>\n";
    log += at(41, "", lf::note(lf::runEnd(kHostile, 5, {kHostile, kHostile})));
    log += at(41, "",
              lf::note("summary HELP sent 39 answered 39 silent 0 open 0 failed 0, good 0 "
                       "wrong 39 garbled 0 incomplete 0, longest silent streak 0"));
    log += at(41, "", lf::note("total 41.0s, received 2000 bytes, sent 195 bytes"));
    return log;
}

std::string reportOf(const std::string& log, const std::string& file = "run.log") {
    report::ReportPage html("vemra-report 1.1.0");
    report::LogReader reader(file, [&](report::Run&& run) { html.addRun(run); });
    reader.feed(log);
    reader.finish();
    html.addFile(reader.file(), 0);
    return html.html();
}

TEST(ReportPage, EscapesEveryTextFromTheLog) {
    const std::string html = reportOf(hostileLog(), "bay<1>.log");
    EXPECT_EQ(test::occurrences(html, "<script"), 1u) << "only the report's own script";
    EXPECT_EQ(test::occurrences(html, "<img"), 0u);
    EXPECT_EQ(test::occurrences(html, "<iframe"), 0u);
    EXPECT_EQ(test::occurrences(html, "<u>"), 0u);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"),
              std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(3)&gt;"), std::string::npos);
    EXPECT_NE(html.find("bay&lt;1&gt;.log"), std::string::npos);
    // The bytes that are no UTF-8 came as the log writes bytes it has no character for; what
    // the report writes is UTF-8 whatever the log held.
    for (std::size_t i = 0; i < html.size(); ++i) {
        const auto byte = static_cast<unsigned char>(html[i]);
        ASSERT_TRUE(byte != 0xFF && byte != 0xFE) << "at " << i;
    }
}

TEST(ReportPage, ThePolicyAllowsItsOwnStyleAndScriptByTheirHashesAndNothingElse) {
    const std::string html = reportOf(hostileLog());
    const std::string policy = report::ReportPage::policy();
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">"),
              std::string::npos);
    EXPECT_LT(html.find("Content-Security-Policy"), html.find("<style>"));
    EXPECT_TRUE(policy.starts_with("default-src 'none'; ")) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("http"), std::string::npos) << policy;

    // The hashes are of the element's text exactly as it stands in the file.
    const auto between = [&](const std::string& open, const std::string& close) {
        const auto from = html.find(open) + open.size();
        return html.substr(from, html.find(close, from) - from);
    };
    const std::string script = between("<script>", "</script>");
    const std::string style = between("<style>", "</style>");
    EXPECT_EQ(script, report::ReportPage::script());
    EXPECT_LT(script.size(), 2048u) << "one small script";
    EXPECT_EQ(style, report::ReportPage::styleSheet());
}

TEST(ReportPage, PointsNowhereOutsideItself) {
    const std::string html = reportOf(hostileLog());
    // Every tag is the report's own (a log's "<" is escaped): none loads anything, and links
    // lead only to places in the report.
    const std::regex tag("<[a-zA-Z][^>]*>");
    std::size_t links = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag);
         it != std::sregex_iterator(); ++it) {
        const std::string text = it->str();
        for (const char* outside : {" src=", "http:", "https:", "://", "xlink:", " action="})
            EXPECT_EQ(text.find(outside), std::string::npos) << text;
        if (const auto href = text.find("href=\""); href != std::string::npos) {
            EXPECT_EQ(text[href + 6], '#') << text;
            ++links;
        }
    }
    EXPECT_GT(links, 0u);
    const std::string style(report::ReportPage::styleSheet());
    for (const char* fetch : {"url(", "@import", "@font-face"})
        EXPECT_EQ(style.find(fetch), std::string::npos) << fetch;
    EXPECT_EQ(std::string(report::ReportPage::script()).find("fetch"), std::string::npos);
    // The policy allows no style attribute: everything is styled by class.
    EXPECT_EQ(html.find(" style="), std::string::npos);
}

TEST(ReportPage, EveryChartHasMarks) {
    const std::string html = reportOf(hostileLog());
    std::size_t charts = 0;
    for (auto from = html.find("<svg class=\"chart"); from != std::string::npos;
         from = html.find("<svg class=\"chart", from + 1)) {
        const std::string chart = html.substr(from, html.find("</svg>", from) - from);
        EXPECT_NE(chart.find("<path class=\"mark "), std::string::npos) << chart;
        EXPECT_EQ(chart.find(" d=\"\""), std::string::npos) << chart;
        ++charts;
    }
    // A sparkline, the reply times of HELP, the events and the bytes.
    EXPECT_EQ(charts, 4u);
}

// A run of format 3 with an outage from 08:01:30 to 08:02:10: bands across the timeline and the
// bytes chart, a table of it, the bars of the two minutes it touches pale (their minutes were not
// whole), and the banner names every reason and when the device last answered.
TEST(ReportPage, AnOutageShowsAsBandsAndInATableAndNoBarOverItLooksFull) {
    std::string log = at(0, "",
                         lf::runStart({.program = "vemra-soak",
                                       .version = "1.1.0",
                                       .folder = "/shelf",
                                       .options = "--port COM2",
                                       .codePage = "1251",
                                       .replyTimeout = 2s,
                                       .localTime = "UTC+00:00",
                                       .prompt = {},
                                       .patterns = {}}));
    log += at(0, "", lf::note(lf::portOpened("COM2", "/dev/pts/3 (the path given)", "9600 8N1")));
    for (int second = 5; second < 300; second += 10) {
        if (second > 90 && second < 130)
            continue; // away
        log += at(second, "COM2", lf::commandSent("HELP"));
        log += at(second, "COM2", "< Commands: INFO ERRORS SETS HELP");
        log += at(second, "", lf::replyJudged("HELP", lf::kGood, 12ms, std::nullopt, false, 0));
    }
    log += at(90, "", lf::note(lf::portClosed("COM2", lf::kClosedHungUp)));
    log += at(95, "COM2", lf::failure("Specified comport does not exist (ie_BadId)."));
    log += at(130, "", "= COM2: the same failure 3 more times, until 08:02:05.000");
    log +=
        at(130, "", "= COM2 away from 08:01:30.000 to 08:02:10.000 (40.0 s), 4 commands not sent");
    log += at(299, "COM2", lf::commandSent("HELP"));
    log += at(299, "COM2", lf::silent("HELP", 2s));
    log += at(300, "",
              lf::note(lf::runEnd("its duration (5m 00s) has passed", 3,
                                  {"1 silent command",
                                   "4 commands could not be sent (port away 40.0 s in 1 outage)"}) +
                       "; the device last answered at 08:04:45.000 (1 silent in a row since)"));
    log += at(300, "",
              lf::note("total 5m 00s, received 1000 bytes, sent 130 bytes, port away "
                       "40.0 s in 1 outage, longest silent streak 1"));
    const std::string html = reportOf(log);

    const auto chart = [&](const std::string& kind) {
        const auto from = html.find("<svg class=\"chart " + kind);
        return from == std::string::npos ? std::string()
                                         : html.substr(from, html.find("</svg>", from) - from);
    };
    EXPECT_TRUE(test::contains(chart("timeline"), "<path class=\"mark away\" d=\"M"))
        << chart("timeline");
    const std::string bytes = chart("bytes");
    ASSERT_TRUE(test::contains(bytes, "<path class=\"mark away\" d=\"M")) << bytes;
    // The bars of minutes 1 and 2 are pale, those of 0, 3 and 4 whole.
    const auto marks = [&](const std::string& classes) {
        const std::string open = "<path class=\"mark " + classes + "\" d=\"";
        const auto from = bytes.find(open);
        if (from == std::string::npos)
            return std::size_t{0};
        const std::string d = bytes.substr(from + open.size(), bytes.find('"', from + open.size()) -
                                                                   from - open.size());
        return static_cast<std::size_t>(std::count(d.begin(), d.end(), 'M'));
    };
    EXPECT_EQ(marks("bars partial"), 2u) << bytes;
    EXPECT_EQ(marks("bars"), 3u) << bytes;
    EXPECT_TRUE(test::contains(html, "<td>COM2</td><td>08:01:30.000</td><td>08:02:10.000</td><td "
                                     "class=\"n\">40.0 s</td><td class=\"n\" "
                                     "data-k=\"not-sent\">4</td>"))
        << html;
    EXPECT_TRUE(test::contains(html, "<dt>Port away</dt><dd>40.0 s in 1 outage</dd>")) << html;
    EXPECT_TRUE(test::contains(html, "<div class=\"words\">1 silent command</div><div "
                                     "class=\"also\">Also: 4 commands could not be sent (port "
                                     "away 40.0 s in 1 outage)</div>"))
        << html;
    EXPECT_TRUE(test::contains(html, "The device last answered at 08:04:45.000 (1 silent in a row "
                                     "since)"))
        << html;
    EXPECT_TRUE(test::contains(html, "<p>4 failures, each text once:</p>"))
        << "the repeats folded\n"
        << html;
    EXPECT_TRUE(test::contains(html, "<td><code>Specified comport does not exist (ie_BadId).</code>"
                                     "</td><td class=\"n\" data-k=\"times\">4</td><td>08:01:35.000 "
                                     "to 08:02:05.000</td>"))
        << html;
}

// A log of format 1 judges no replies: a run of it cut short (without its summary) shows no
// judged counts (not zeros), whatever its lines; a first line without its format field is one.
TEST(ReportPage, AFormatOneRunShowsNoJudgedCounts) {
    const std::string log =
        "2026-12-22 08:52:59.846 = run start: Vemra 1.0.0, folder /v, options: none, code page "
        "1251, reply timeout 2.0 s, local time UTC+03:00\n" +
        at(1, "COM2", lf::commandSent("HELP")) + at(1, "COM2", "< Commands") +
        at(5, "COM2", lf::commandSent("HELP")) + at(5, "COM2", lf::silent("HELP", 2s));
    const std::string html = reportOf(log);
    const auto row = html.find("<tr data-command=\"HELP\">");
    ASSERT_NE(row, std::string::npos) << html;
    const std::string cells = html.substr(row, html.find("</tr>", row) - row);
    for (const char* key : {"answered", "good", "wrong", "garbled", "incomplete", "cut", "open"})
        EXPECT_TRUE(test::contains(cells, "data-k=\"" + std::string(key) + "\">\xE2\x80\x94</td>"))
            << key << ": " << cells;
    EXPECT_TRUE(test::contains(cells, "data-k=\"silent\">1</td>")) << cells;
    EXPECT_TRUE(test::contains(html, "log format 1")) << html;
}

// A damaged log's times may lie thousands of years apart: the run's length is held to the most a
// length can be (about 292 years) rather than overflowing.
TEST(ReportPage, TimesMillenniaApartGiveAHeldLength) {
    const std::string log =
        "0001-01-01 08:00:00.000 = run start: vemra-soak 1.2.0, log format 3, folder /v, "
        "options: none, code page 1251, reply timeout 2.0 s, local time UTC+00:00\n"
        "0001-01-01 08:00:01.000 COM2 > HELP\n"
        "9999-12-31 08:00:02.000 COM2 < Commands\n";
    const std::string html = reportOf(log);
    EXPECT_TRUE(test::contains(html, "9999-12-31 08:00:02.000, after 2562047h 47m")) << html;
}

// The build works out the hashes the policy allows the style sheet and the script by: each is
// the SHA-256 of the element's text, in base64, as Python's hashlib makes it.
TEST(ReportPage, ThePolicysHashesAreTheSha256OfTheStyleSheetAndTheScript) {
    test::TempDir dir;
    const auto hashOf = [&](std::string_view text) {
        test::writeFile(dir / "element.txt", std::string(text));
        const auto digest = test::runCommand(
            {"/usr/bin/python3", "-c",
             "import base64, hashlib, sys; print(base64.b64encode(hashlib.sha256(open(sys.argv[1], "
             "'rb').read()).digest()).decode())",
             (dir / "element.txt").string()});
        return digest ? "'sha256-" + digest->substr(0, digest->find('\n')) + "'" : std::string();
    };
    const std::string policy = report::ReportPage::policy();
    EXPECT_TRUE(
        test::contains(policy, "style-src " + hashOf(report::ReportPage::styleSheet()) + "; "))
        << policy;
    EXPECT_TRUE(test::contains(policy, "script-src " + hashOf(report::ReportPage::script()) + "; "))
        << policy;
    EXPECT_FALSE(test::contains(policy, "'sha256-'")) << policy;
}

// The JSON's strings: valid UTF-8 whatever the log held, every control character escaped; and
// the document of a log whose texts try to break it is JSON all the same.
TEST(ReportJson, EscapesEveryTextFromTheLog) {
    EXPECT_EQ(report::jsonString("plain"), "\"plain\"");
    EXPECT_EQ(report::jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(report::jsonString(std::string("\x01\n\t\x1f", 4)),
              "\"\\u0001\\u000a\\u0009\\u001f\"");
    EXPECT_EQ(report::jsonString("a\xff"
                                 "b\xc3"),
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"");
    EXPECT_EQ(report::jsonString("привет ⍽"), "\"привет ⍽\"");

    report::ReportPage page("vemra-report \"1\"");
    report::LogReader reader("bay\"1\\.log", [&](report::Run&& run) { page.addRun(run); });
    reader.feed(hostileLog());
    reader.finish();
    page.addFile(reader.file(), 0);
    std::string json;
    ASSERT_TRUE(page.writeJson([&](std::string_view piece) {
        json += piece;
        return true;
    }));
    test::TempDir dir;
    test::writeFile(dir / "page.json", json);
    const auto parsed = test::runCommand(
        {"/usr/bin/python3", "-c",
         "import json, sys; d = json.load(open(sys.argv[1], encoding='utf-8')); "
         "print(len(d['runs']), d['runs'][0]['log']['file'], d['runs'][0]['verdict']['code'])",
         (dir / "page.json").string()});
    ASSERT_TRUE(parsed) << json.substr(0, 2000);
    EXPECT_EQ(*parsed, "1 bay\"1\\.log 5\n");
}

} // namespace
} // namespace vemra

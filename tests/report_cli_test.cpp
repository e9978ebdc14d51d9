// vemra-report's command line, run as the built program in a folder of the test's own: what it
// prints and its exit code for each way of calling it, and that a bad call writes nothing.

#include "child_process.h"
#include "files.h"
#include "run_logs.h"
#include "table_names.h"
#include "temp_dir.h"
#include "texts.h"
#include "wait.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

struct CallCase {
    const char* name;
    std::vector<std::string> arguments; // in a folder holding run.log, empty.log, bay1.xml, logs/
    int exitCode;
    // Compared as a prefix, so the help rows pin the usage line and leave whatever follows it
    // free; err has to match to the last character.
    std::string out; // its beginning
    std::string err;
    // Checked in both directions: a refused call that still creates report.html fails its row, and
    // so does a successful one that creates none.
    bool written; // report.html was made
};

class Calling : public testing::TestWithParam<CallCase> {};

TEST_P(Calling, PrintsWhatIsWrongOrWritesTheReport) {
    const CallCase& c = GetParam();
    test::TempDir dir;
    test::writeFile(dir / "run.log",
                    "2026-12-22 08:00:00.000 = run start: vemra-soak 1.1.0, log format 2, folder "
                    "/x, options: none, code page 1251, reply timeout 2.0 s, local time "
                    "UTC+00:00\n");
    test::writeFile(dir / "empty.log", "");
    test::writeFile(dir / "bay1.xml", "<?xml version=\"1.0\"?>\n<testsuites/>\n");
    std::filesystem::create_directory(dir / "logs");
    std::vector<std::string> argv = {VEMRA_REPORT_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    test::ChildProcess program(argv, {}, dir.path());
    EXPECT_EQ(program.waitExit(30s), c.exitCode) << program.errors();
    EXPECT_TRUE(program.output().starts_with(c.out)) << program.output();
    EXPECT_EQ(program.errors(), c.err);
    EXPECT_EQ(std::filesystem::exists(dir / "report.html"), c.written);
    if (c.written) {
        const std::string html = test::readFile(dir / "report.html");
        EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 100);
        EXPECT_TRUE(html.ends_with("</html>\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Program, Calling,
    testing::Values(
        CallCase{"A log", {"run.log", "-o", "report.html"}, 0, "", "", true},
        CallCase{"Logs with the option first",
                 {"--output", "report.html", "run.log", "run.log"},
                 0,
                 "",
                 "",
                 true},
        // An empty log is said in the report; it is no error.
        CallCase{"An empty log", {"empty.log", "-o", "report.html"}, 0, "", "", true},
        CallCase{"Help",
                 {"--help"},
                 0,
                 "Usage: vemra-report LOG... -o REPORT.html [--json FILE] [--csv FILE]\n",
                 "",
                 false},
        CallCase{"Short help",
                 {"-h"},
                 0,
                 "Usage: vemra-report LOG... -o REPORT.html [--json FILE] [--csv FILE]\n",
                 "",
                 false},
        CallCase{"Version", {"--version"}, 0, "vemra-report " VEMRA_VERSION "\n", "", false},
        CallCase{"Nothing",
                 {},
                 2,
                 "",
                 "vemra-report: no log given; type vemra-report LOG... -o report.html\n",
                 false},
        CallCase{"No report",
                 {"run.log"},
                 2,
                 "",
                 "vemra-report: no report file given; add -o report.html\n",
                 false},
        CallCase{"A missing log",
                 {"run.log", "gone.log", "-o", "report.html"},
                 2,
                 "",
                 "vemra-report: gone.log does not exist; give the path of a session log\n",
                 false},
        // A folder stands for its logs: one without any is no log.
        CallCase{"A folder without logs",
                 {"logs", "-o", "report.html"},
                 2,
                 "",
                 "vemra-report: logs holds no session log (no *.log file, nor one of its rotated "
                 "files); give a folder of session logs\n",
                 false},
        // A file that holds no log line is refused as a missing one is, before anything is
        // written; in a folder it is skipped (AFolderIsItsLogsWithTheirRotatedFiles).
        CallCase{"Not a log",
                 {"run.log", "bay1.xml", "-o", "report.html"},
                 2,
                 "",
                 "vemra-report: not a session log: bay1.xml\n",
                 false},
        CallCase{"The JSON over the page",
                 {"run.log", "-o", "report.html", "--json", "./report.html"},
                 2,
                 "",
                 "vemra-report: --output and --json name the same file; give each a file of its "
                 "own\n",
                 false},
        CallCase{"The CSV over a log",
                 {"run.log", "-o", "report.html", "--csv", "run.log"},
                 2,
                 "",
                 "vemra-report: run.log is one of the logs; give --csv another file\n",
                 false},
        CallCase{"The report over a log",
                 {"run.log", "-o", "./run.log"},
                 2,
                 "",
                 "vemra-report: ./run.log is one of the logs; give -o another file\n",
                 false},
        CallCase{"A report nowhere",
                 {"run.log", "-o", "none/report.html"},
                 2,
                 "",
                 "vemra-report: none/report.html cannot be written (No such file or "
                 "directory); give -o a file in a folder you may write to\n",
                 false},
        CallCase{"An unknown option",
                 {"run.log", "--pdf", "-o", "report.html"},
                 2,
                 "",
                 "vemra-report: there is no option 'pdf'; type vemra-report --help for the "
                 "options\n",
                 false},
        CallCase{"Two reports",
                 {"run.log", "-o", "report.html", "-o", "other.html"},
                 2,
                 "",
                 "vemra-report: -o is given more than once; give it once\n",
                 false},
        CallCase{"No value",
                 {"run.log", "-o"},
                 2,
                 "",
                 "vemra-report: missing value after '-o'; type vemra-report --help for the "
                 "options and their values\n",
                 false}),
    test::ByName());

// The run's log stays as it was, whatever is made of it.
TEST(Report, LeavesTheLogsAsTheyWere) {
    test::TempDir dir;
    const std::string log = "2026-12-22 08:00:00.000 = sending on\nnot a log line\n";
    test::writeFile(dir / "run.log", log);
    ::chmod((dir / "run.log").c_str(), 0444);
    // The log has mode 0444 by now, so for an ordinary user opening it for writing would fail; the
    // comparison of its content below also holds for root, whom the mode does not stop.
    test::ChildProcess program({VEMRA_REPORT_PATH, "run.log", "-o", "report.html"}, {}, dir.path());
    EXPECT_EQ(program.waitExit(30s), 0) << program.errors();
    EXPECT_EQ(test::readFile(dir / "run.log"), log);
    // The second line has no time or mark, and its text must still reach the report instead of
    // being dropped silently.
    EXPECT_NE(test::readFile(dir / "report.html").find("not a log line"), std::string::npos);
}

// A log of `runs` short runs of vemra-soak, one after another.
std::string manyRuns(int runs) {
    std::string log;
    for (int run = 0; run < runs; ++run) {
        char time[32];
        std::snprintf(time, sizeof time, "2026-12-22 %02d:%02d:%02d.000", run / 3600 % 24,
                      run / 60 % 60, run % 60);
        const std::string at = time;
        log += at + " = run start: vemra-soak 1.1.0, log format 2, folder /x, options: --send "
                    "HELP=1, code page 1251, reply timeout 2.0 s, local time UTC+00:00\n";
        log += at + " COM2 > HELP\n" + at + " COM2 < Commands\n";
        log += at + " = reply HELP good, first byte 0.7 ms\n";
        log += at + " = run end: its duration (1.0s) has passed; verdict 0, every command that "
                    "went out was answered\n";
        log += at + " = summary HELP sent 1 answered 1 silent 0 open 0 failed 0, good 1 wrong 0 "
                    "garbled 0 incomplete 0, first byte p50 0.7 ms p95 0.7 ms p99 0.7 ms max 0.7 "
                    "ms, longest silent streak 0\n";
        log += at + " = total 1.0s, received 10 bytes, sent 5 bytes\n";
    }
    return log;
}

// The page reaches a pipe or a FIFO whole, however long its reader takes: not a first 64 KiB.
TEST(Report, ThePageReachesAPipeOrAFifoWhole) {
    test::TempDir dir;
    test::writeFile(dir / "run.log", manyRuns(100));
    test::ChildProcess toFile({VEMRA_REPORT_PATH, "run.log", "-o", "report.html"}, {}, dir.path());
    ASSERT_EQ(toFile.waitExit(60s), 0) << toFile.errors();
    const std::string page = test::readFile(dir / "report.html");
    ASSERT_GT(page.size(), 4u * 65536);

    const std::string report = VEMRA_REPORT_PATH;
    test::ChildProcess piped(
        {"/bin/sh", "-c", "\"$0\" run.log -o /dev/stdout | (sleep 1; cat > piped.html)", report},
        {}, dir.path());
    EXPECT_EQ(piped.waitExit(60s), 0) << piped.errors();
    EXPECT_EQ(test::readFile(dir / "piped.html"), page);

    // The reader opens the FIFO before the report is started (through a writer of its own it
    // then closes, so that its open does not wait), and reads only a second later.
    ASSERT_EQ(::mkfifo((dir / "report.fifo").c_str(), 0600), 0);
    test::ChildProcess reader(
        {"/bin/sh", "-c",
         "exec 3<>report.fifo 4<report.fifo; exec 3>&-; touch ready; sleep 1; "
         "cat <&4 > fifo.html"},
        {}, dir.path());
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(dir / "ready"); }));
    test::ChildProcess toFifo({VEMRA_REPORT_PATH, "run.log", "-o", "report.fifo"}, {}, dir.path());
    EXPECT_EQ(toFifo.waitExit(60s), 0) << toFifo.errors();
    EXPECT_EQ(reader.waitExit(60s), 0);
    EXPECT_EQ(test::readFile(dir / "fifo.html"), page);
}

// A log that cannot be read to its end: one line, exit code 1, and no report, or the earlier
// one as it was.
TEST(Report, AReportThatCouldNotBeMadeWholeLeavesNoFile) {
    test::TempDir dir;
    // Its first read fails with EIO.
    const std::string unreadable = "/proc/self/mem";
    test::ChildProcess none({VEMRA_REPORT_PATH, unreadable, "-o", "report.html"}, {}, dir.path());
    EXPECT_EQ(none.waitExit(30s), 1);
    EXPECT_EQ(none.errors(),
              "vemra-report: /proc/self/mem could not be read (Input/output error)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "report.html"));

    test::writeFile(dir / "report.html", "the report of yesterday\n");
    test::ChildProcess earlier({VEMRA_REPORT_PATH, unreadable, "-o", "report.html"}, {},
                               dir.path());
    EXPECT_EQ(earlier.waitExit(30s), 1);
    EXPECT_EQ(test::readFile(dir / "report.html"), "the report of yesterday\n");
    EXPECT_EQ(test::entriesOf(dir.path()), (std::set<std::string>{"report.html"}))
        << "no temporary left";
}

// A folder stands for every *.log in it and its rotated files, each log's oldest first: a run
// split by the rotation (its start in bay1.log.1, its end in bay1.log) is one run, a compressed
// one is read through zlib, a file that holds no log line is skipped and listed, an empty one is
// an empty log, and a file that is no log's (notes.txt) is not read. The shelf's line names bay1
// by how its later night failed (its two failed once each). The JSON and the CSV hold the page's
// figures: the JSON as its schema in doc/report-json.md says.
TEST(Report, AFolderIsItsLogsWithTheirRotatedFiles) {
    test::TempDir dir;
    const std::filesystem::path logs = dir / "logs";
    std::filesystem::create_directory(logs);
    test::writeFile(
        logs / "bay1.log.2",
        test::logOf({.name = "bay1", .start = "2026-12-20 20:00:00", .garbleEvery = 3}));
    ASSERT_TRUE(test::runCommand({"/bin/gzip", (logs / "bay1.log.2").string()}));
    const std::string night =
        test::logOf({.name = "bay1", .start = "2026-12-21 20:00:00", .silentEvery = 4});
    const std::size_t half = night.find(" > HELP", night.size() / 2);
    const std::size_t cut = night.rfind('\n', half) + 1;
    test::writeFile(logs / "bay1.log.1", night.substr(0, cut));
    test::writeFile(logs / "bay1.log",
                    "2026-12-21 20:00:10.000 = log: opened again\n" + night.substr(cut));
    test::writeFile(logs / "bay2.log", test::logOf({.name = "bay2"}));
    test::writeFile(logs / "crash.log", "Segmentation fault (core dumped)\n");
    test::writeFile(logs / "empty.log", "");
    test::writeFile(logs / "notes.txt", "bay2 has a new cable\n");

    test::ChildProcess program(
        {VEMRA_REPORT_PATH, "logs", "-o", "page.html", "--json", "page.json", "--csv", "page.csv"},
        {}, dir.path());
    ASSERT_EQ(program.waitExit(60s), 0) << program.errors();
    EXPECT_EQ(program.errors(), "");
    const std::string page = test::readFile(dir / "page.html");
    EXPECT_TRUE(test::contains(page, "<b>3 runs of 2 bays: 1 passed, 2 failed</b> (bay1 silent "
                                     "(2 of 2))"))
        << page.substr(page.find("class=\"shelf\""), 300);
    EXPECT_TRUE(test::contains(page,
                               "<li class=\"skipped\"><b>logs/crash.log</b>: skipped, it holds no "
                               "log line</li>"));
    EXPECT_TRUE(test::contains(page, "<li><b>logs/empty.log</b>: empty, no runs</li>"));
    EXPECT_FALSE(test::contains(page, "notes.txt"));

    // The CSV: a row per run, the split one read from both files.
    std::istringstream csv(test::readFile(dir / "page.csv"));
    std::vector<std::string> rows;
    for (std::string row; std::getline(csv, row);)
        rows.push_back(row);
    ASSERT_EQ(rows.size(), 4u) << test::readFile(dir / "page.csv");
    EXPECT_TRUE(rows[0].starts_with("id,host,bay,result,code,")) << rows[0];
    const auto rowOf = [&](const std::string& log) {
        for (const std::string& row : rows) {
            if (test::contains(row, "," + log + ","))
                return row;
        }
        return std::string();
    };
    EXPECT_TRUE(test::contains(rowOf("logs/bay1.log.2.gz"), ",FAIL,5,0,6 bad replies,")) << rows[1];
    EXPECT_TRUE(test::contains(rowOf("logs/bay1.log.1"), ",FAIL,3,0,5 silent,"))
        << rowOf("logs/bay1.log.1");
    const std::string last = test::readFile(logs / "bay1.log");
    EXPECT_TRUE(rowOf("logs/bay1.log.1")
                    .ends_with(",logs/bay1.log," +
                               std::to_string(std::count(last.begin(), last.end(), '\n')) + "\r"))
        << "its last line: " << rowOf("logs/bay1.log.1");
    EXPECT_TRUE(test::contains(rowOf("logs/bay2.log"), ",PASS,0,0,all answered,"));

    const auto checked =
        test::runCommand({"/usr/bin/python3", VEMRA_REPORT_DATA_CHECK, VEMRA_REPORT_JSON_DOC,
                          (dir / "page.json").string(), (dir / "page.csv").string()});
    ASSERT_TRUE(checked) << "python3-jsonschema (tools/packages.sh installs it)";
    EXPECT_EQ(*checked, "valid: 3 runs, 2 bays\n");
}

// However many runs the logs hold, the report's memory stays bounded: 5000 runs (a page of
// about 28 MB) within 100 MB of address space, which its whole page alone once took.
TEST(Report, ManyRunsAreReportedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit";
#endif
    test::TempDir dir;
    test::writeFile(dir / "run.log", manyRuns(5000));
    const std::string report = VEMRA_REPORT_PATH;
    test::ChildProcess limited(
        {"/bin/sh", "-c", "ulimit -v 100000 && exec \"$0\" run.log -o report.html", report}, {},
        dir.path());
    EXPECT_EQ(limited.waitExit(120s), 0) << limited.errors();
    const std::string page = test::readFile(dir / "report.html");
    EXPECT_TRUE(page.ends_with("</html>\n"));
    EXPECT_NE(page.find("id=\"run-5000\""), std::string::npos);
}

} // namespace
} // namespace vemra

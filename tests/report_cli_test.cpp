// vemra-report's command line, run as the built program in a folder of the test's own: what it
// prints and its exit code for each way of calling it, and that a bad call writes nothing.

#include "child_process.h"
#include "files.h"
#include "table_names.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// Runs vemra-report as a child process, once per table row and once more against a write-protected
// log. A row carries the arguments and what is expected back; the parameterized test lays out the
// same small set of inputs, starts the program beside them and compares the exit code, both output
// streams and the presence of report.html with the row. Each run gets a fresh temporary folder, so
// no row sees a report left by another.
struct CallCase {
    const char* name;
    std::vector<std::string> arguments; // in a folder holding run.log, empty.log and logs/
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
    std::filesystem::create_directory(dir / "logs");
    std::vector<std::string> argv = {VEMRA_REPORT_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // The program starts inside dir, so relative names such as run.log resolve there and come back
    // in the messages just as the row typed them.
    test::ChildProcess program(argv, {}, dir.path());
    // waitExit gives an optional, and one without a value equals no int, so a program with no exit
    // code fails here.
    EXPECT_EQ(program.waitExit(30s), c.exitCode) << program.errors();
    EXPECT_TRUE(program.output().starts_with(c.out)) << program.output();
    EXPECT_EQ(program.errors(), c.err);
    EXPECT_EQ(std::filesystem::exists(dir / "report.html"), c.written);
    if (c.written) {
        const std::string html = test::readFile(dir / "report.html");
        EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 100);
        // The closing tag and its newline show that the page was written to its end.
        EXPECT_TRUE(html.ends_with("</html>\n"));
    }
}

// Refused calls expect exit code 2 and their whole message on standard error. One row names the
// same log as run.log and ./run.log, so comparing the two arguments as text would not catch it.
// The folder "none" is never created, which is what brings the system's "No such file or
// directory" into that message.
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
        CallCase{"Help", {"--help"}, 0, "Usage: vemra-report LOG... -o REPORT.html\n", "", false},
        CallCase{"Short help", {"-h"}, 0, "Usage: vemra-report LOG... -o REPORT.html\n", "", false},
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
        CallCase{"A folder",
                 {"logs", "-o", "report.html"},
                 2,
                 "",
                 "vemra-report: logs is a folder, not a log; give the path of a session log\n",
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

} // namespace
} // namespace vemra

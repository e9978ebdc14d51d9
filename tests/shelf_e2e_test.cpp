// vemra-soak --shelf end to end: the built program against the built simulator, on ptys and on
// its RFC 2217 and raw TCP listeners. Its bays' logs, JUnit suites and metrics are those of
// single runs with the same options; an outage on one bay leaves the others' timing and verdicts
// alone; SIGHUP opens every log again and SIGTERM ends every bay with its verdict; a shelf the
// open-files limit cannot hold is refused.

#include "child_process.h"
#include "files.h"
#include "repeater_rig.h"
#include "report_checks.h"
#include "shelf_rig.h"
#include "temp_dir.h"
#include "texts.h"
#include "wait.h"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace vemra {
namespace {

using namespace std::chrono_literals;
using test::contains;

// The options come by value, so the program's path can be put in front without touching the
// caller's list. Relative names such as shelf.conf and bay1.log are resolved in cwd, which decides
// where a run's files end up.
std::unique_ptr<test::ChildProcess> soak(std::vector<std::string> options,
                                         const std::filesystem::path& cwd) {
    options.insert(options.begin(), VEMRA_SOAK_PATH);
    return std::make_unique<test::ChildProcess>(options, std::map<std::string, std::string>{}, cwd);
}

// `text` made alike (shelf_rig.h) with every count too: what two runs of one exercise that
// differ in length share.
std::string shape(const std::string& text, const std::string& folder) {
    // A fraction is taken together with its whole part, so 12 and 3.75 both become a single "#".
    // Static, so that the pattern is compiled once and not for each text.
    static const std::regex kNumber("[0-9]+(\\.[0-9]+)?");
    static const std::regex kPort("127\\.0\\.0\\.1:#");
    return std::regex_replace(std::regex_replace(test::alike(text, folder), kNumber, "#"), kPort,
                              "127.0.0.1:#");
}

// The distinct lines of `text`, made shape().
std::set<std::string> kindsOf(const std::string& text, const std::string& folder) {
    // A set drops repeats and order. A run that sent 40 commands and one that sent 38 give the
    // same result as long as the same sorts of line occur in both.
    std::set<std::string> kinds;
    std::istringstream in(shape(text, folder));
    for (std::string line; std::getline(in, line);)
        kinds.insert(line);
    return kinds;
}

// The series' names and labels of `bay` in a metrics file.
std::set<std::string> seriesOf(const std::string& metrics, const std::string& bay) {
    std::set<std::string> series;
    std::istringstream in(metrics);
    for (std::string line; std::getline(in, line);) {
        // The closing quote keeps bay1 from matching bay10. The value follows the last space of
        // the line, so the cut there leaves name and labels: x{bay="bay1"} 5 becomes
        // x{bay="bay1"}.
        if (contains(line, "{bay=\"" + bay + "\""))
            series.insert(line.substr(0, line.rfind(' ')));
    }
    return series;
}

// A simulator with COM2 in `folder` and an RFC 2217 and a raw TCP listener: the three targets.
struct ThreeWays {
    // Port 0 lets the system pick a free port for each listener, so parallel runs do not collide;
    // the real ports are learned from the lines printed at start.
    explicit ThreeWays(const std::filesystem::path& folder)
        : process(VEMRA_REPEATER_PATH, {"--dir", folder.string(), "--port", "COM2", "--listen",
                                        "rfc2217:0", "--listen", "tcp:0"}) {
        // A constructor cannot use the ASSERT macros, so a failed start is noted and an empty list
        // is read instead. The targets then stay empty, and the test stops at its check for two.
        const auto lines = process.waitReady();
        EXPECT_TRUE(lines) << process.errorText();
        for (const std::string& line : lines.value_or(std::vector<std::string>{})) {
            for (const auto& [kind, scheme] : {std::pair{"listening rfc2217 on ", "rfc2217://"},
                                               std::pair{"listening tcp on ", "socket://"}}) {
                if (line.starts_with(kind))
                    targets.push_back(scheme + line.substr(std::string(kind).size()));
            }
        }
    }
    test::RepeaterProcess process;
    std::vector<std::string> targets; // rfc2217://..., socket://...
};

TEST(ShelfEndToEnd, BaysOnAPtyAndOnTheNetworkKeepTheFilesOfSingleRuns) {
    test::TempDir dir;
    ThreeWays simulator(dir.path());
    ASSERT_EQ(simulator.targets.size(), 2u);
    const std::vector<std::pair<std::string, std::string>> bays = {
        {"bay1", "COM2"}, {"bay2", simulator.targets[0]}, {"bay3", simulator.targets[1]}};
    // The shelf and the single runs use the same log names, such as bay1.log, so they need folders
    // of their own.
    const auto shelfDir = dir / "shelf";
    const auto aloneDir = dir / "alone";
    std::filesystem::create_directories(shelfDir);
    std::filesystem::create_directories(aloneDir);
    std::string lines;
    for (const auto& [name, port] : bays)
        lines += "--name " + name + " --port " + port + " --log " + name + ".log\n";
    test::writeFile(shelfDir / "shelf.conf", lines);
    // Given to the shelf and to the single runs alike; what differs from bay to bay is in the
    // lines of shelf.conf.
    const std::vector<std::string> defaults = {
        "--dir", dir.path().string(), "--send", "HELP=0", "--send", "INFO=1", "--duration", "2s"};
    std::vector<std::string> shelfArgs = {"--shelf",   "shelf.conf", "--junit",
                                          "shelf.xml", "--metrics",  "shelf.prom"};
    shelfArgs.insert(shelfArgs.end(), defaults.begin(), defaults.end());
    auto shelf = soak(shelfArgs, shelfDir);
    // The shelf has to be finished before the single runs start, as they open the same ports.
    EXPECT_EQ(shelf->waitExit(60s), 0) << shelf->errors();
    EXPECT_TRUE(contains(shelf->errors(), "vemra-soak: shelf shelf.conf: 3 of 3 bays passed; "
                                          "exit code 0\n"))
        << shelf->errors();
    EXPECT_EQ(test::junitSchemaErrors(shelfDir / "shelf.xml"), "");
    EXPECT_EQ(test::metricsErrors(shelfDir / "shelf.prom"), "");

    for (const auto& [name, port] : bays) {
        SCOPED_TRACE(name);
        // The same bay on its own, with the very options its line and the defaults give it.
        const auto junit = aloneDir / (name + ".xml");
        const auto metrics = aloneDir / (name + ".prom");
        std::vector<std::string> args = defaults;
        for (const std::string& word : {std::string("--name"), name, std::string("--port"), port,
                                        std::string("--log"), name + ".log"})
            args.push_back(word);
        auto alone = soak(args, aloneDir);
        ASSERT_EQ(alone->waitExit(60s), 0) << alone->errors();
        const std::string inShelf = test::readFile(shelfDir / (name + ".log"));
        const std::string single = test::readFile(aloneDir / (name + ".log"));
        // The first lines alike; every kind of line of one is in the other.
        EXPECT_EQ(shape(inShelf.substr(0, inShelf.find('\n', inShelf.find('\n') + 1)), ""),
                  shape(single.substr(0, single.find('\n', single.find('\n') + 1)), ""));
        // Compares sorts of line, not lines: the two runs last equally long but need not send the
        // same number of commands. The comparison goes both ways, so neither log may hold a sort
        // of line the other lacks.
        EXPECT_EQ(kindsOf(inShelf, ""), kindsOf(single, "")) << inShelf << "\n---\n" << single;
        // Its files are a single run's: the same suite, the same series.
        auto withFiles = args;
        for (const std::string& word :
             {std::string("--junit"), junit.string(), std::string("--metrics"), metrics.string(),
              std::string("--log"), name + "-files.log"})
            withFiles.push_back(word);
        // The last eight words are --log and its file, --junit and its file, --metrics and its
        // file, then the new --log and its file. Removing the first two of them leaves one --log,
        // and the earlier run's log is not written again.
        withFiles.erase(withFiles.end() - 8, withFiles.end() - 6); // its first --log
        auto filed = soak(withFiles, aloneDir);
        ASSERT_EQ(filed->waitExit(60s), 0) << filed->errors();
        std::string suite = test::suiteIn(test::readFile(shelfDir / "shelf.xml"), name);
        std::string own = test::suiteIn(test::readFile(junit), name);
        // The options are recorded in the suite and do differ, since the shelf was started with
        // --shelf and the single run with --name and --port. They are cut from both before
        // comparing.
        static const std::regex kOptions("<property name=\"options\" value=\"[^\"]*\"/>");
        suite = std::regex_replace(suite, kOptions, "");
        own = std::regex_replace(own, kOptions, "");
        // Without this, two empty texts would count as equal suites.
        EXPECT_FALSE(suite.empty());
        EXPECT_EQ(shape(suite, ""), shape(own, ""));
        EXPECT_EQ(seriesOf(test::readFile(shelfDir / "shelf.prom"), name),
                  seriesOf(test::readFile(metrics), name));
    }
}

// The verdict's words and the first-byte times of a bay's log.
struct BayEnd {
    // Stays empty when the log has no line for the run's end, so a bay that stopped without a
    // verdict fails the comparison with "0" or "7".
    std::string verdict;
    double maxFirstByte = 0; // ms, over every command
    std::uint64_t sent = 0;
};
// Adds up the sent counts of all summary lines and keeps the largest maximum. Summaries with sent
// 12, max 3.5 ms and sent 8, max 9.1 ms give 20 and 9.1. A log without summaries gives zeros for
// both.
BayEnd endOf(const std::string& log) {
    BayEnd end;
    std::smatch match;
    if (std::regex_search(log, match, std::regex("run end: [^\n]*; verdict ([0-9])")))
        end.verdict = match[1];
    const std::regex summary("summary [A-Z]+ sent ([0-9]+)[^\n]*max ([0-9.]+) ms");
    // A default-constructed iterator marks the end. The iterator keeps pointers to the pattern and
    // the text, so the pattern is a named variable and not a temporary.
    for (std::sregex_iterator it(log.begin(), log.end(), summary), done; it != done; ++it) {
        end.sent += std::stoull((*it)[1]);
        end.maxFirstByte = std::max(end.maxFirstByte, std::stod((*it)[2]));
    }
    return end;
}

TEST(ShelfEndToEnd, AnOutageOnOneBayLeavesTheOthersTimingAndVerdictsAlone) {
    test::TempDir dir;
    // COM2 and COM4 come from one simulator and COM3 from another, so that the hangups strike the
    // middle bay alone.
    auto steady = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2,COM4");
    auto failing = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM3",
                                   {"--hangup-every", "1s", "--return-after", "1s"});
    test::writeFile(dir / "shelf.conf", "--name bay1 --port COM2 --log bay1.log\n"
                                        "--name bay2 --port COM3 --log bay2.log\n"
                                        "--name bay3 --port COM4 --log bay3.log\n");
    auto shelf = soak({"--shelf", "shelf.conf", "--dir", dir.path().string(), "--send", "HELP=0",
                       "--duration", "4s"},
                      dir.path());
    // The failed bay's verdict becomes the exit code of the whole shelf, although two of the three
    // bays passed.
    EXPECT_EQ(shelf->waitExit(60s), 7) << shelf->errors();
    EXPECT_TRUE(contains(shelf->errors(), "vemra-soak: shelf shelf.conf: 2 of 3 bays passed; "
                                          "failed: bay2 (7); exit code 7\n"))
        << shelf->errors();
    const BayEnd away = endOf(test::readFile(dir / "bay2.log"));
    EXPECT_EQ(away.verdict, "7");
    const BayEnd first = endOf(test::readFile(dir / "bay1.log"));
    const BayEnd third = endOf(test::readFile(dir / "bay3.log"));
    // The bays listed before and after the failing one are both checked, so a delay passed on in
    // either direction would be seen.
    for (const BayEnd* bay : {&first, &third}) {
        EXPECT_EQ(bay->verdict, "0");
        EXPECT_LT(bay->maxFirstByte, 50.0) << "not held up by the bay that was away";
        // A bay that sent nothing would have a maximum of 0 and pass the timing check, so enough
        // commands must have gone out.
        EXPECT_GT(bay->sent, 10u);
    }
    // The counts are unsigned, so the smaller is taken from the larger; the other way round the
    // result would wrap to a huge number. A difference of one command is allowed.
    EXPECT_LE(first.sent > third.sent ? first.sent - third.sent : third.sent - first.sent, 1u)
        << "the same draws at the same ticks";
    EXPECT_TRUE(contains(test::readFile(dir / "bay1.log"), "port away 0.0 s in 0 outages"));
}

TEST(ShelfEndToEnd, SighupOpensEveryLogAgainAndSigtermEndsEveryBayWithItsVerdict) {
    test::TempDir dir;
    auto device = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2,COM3");
    test::writeFile(dir / "shelf.conf", "--name bay1 --port COM2 --log bay1.log\n"
                                        "--name bay2 --port COM3 --log bay2.log\n");
    // No duration is given, so the run goes on until the SIGTERM below.
    auto shelf = soak({"--shelf", "shelf.conf", "--dir", dir.path().string(), "--send", "HELP=0"},
                      dir.path());
    // Waits up to 30 s until both logs show a sent HELP, which proves that each bay is past its
    // start and is writing to the file of that name.
    const auto bothSent = [&](const std::string& suffix) {
        return test::waitFor(
            [&] {
                return contains(test::readFile(dir / ("bay1.log" + suffix)), " > HELP\n") &&
                       contains(test::readFile(dir / ("bay2.log" + suffix)), " > HELP\n");
            },
            30s);
    };
    ASSERT_TRUE(bothSent("")) << shelf->errors();
    // An open file keeps its descriptor through a rename, so the bays go on writing to the .log.1
    // files until they open their logs again. The signal must therefore come after both renames.
    for (const char* bay : {"bay1", "bay2"})
        std::filesystem::rename(dir / (std::string(bay) + ".log"),
                                dir / (std::string(bay) + ".log.1"));
    shelf->signal(SIGHUP);
    // The old names are free now, so a HELP found under them was written to a newly opened file,
    // and both bays are still sending.
    ASSERT_TRUE(bothSent("")) << shelf->errors();
    shelf->signal(SIGTERM);
    EXPECT_EQ(shelf->waitExit(30s), 0) << shelf->errors();
    for (const char* bay : {"bay1", "bay2"}) {
        const std::string log = test::readFile(dir / (std::string(bay) + ".log"));
        // The text must begin before the first line end, which puts it on the first line of the
        // new file. If it is absent, find returns the largest possible value and the check fails.
        EXPECT_TRUE(log.find(" = log: opened again\n") < log.find('\n') + 1) << log;
        EXPECT_TRUE(contains(log, "run end: SIGTERM; verdict 0, ")) << log;
        EXPECT_TRUE(contains(shelf->errors(),
                             "vemra-soak: " + std::string(bay) + ": run end: SIGTERM; verdict 0, "))
            << shelf->errors();
    }
    EXPECT_TRUE(contains(shelf->errors(),
                         "vemra-soak: shelf shelf.conf: 2 of 2 bays passed; exit code 0\n"))
        << shelf->errors();
}

TEST(ShelfEndToEnd, AShelfTheOpenFilesLimitCannotHoldIsRefusedInOneLine) {
    test::TempDir dir;
    std::string lines;
    // Ten bays on COM2 to COM11. No simulator is running, because the refusal has to come before a
    // port is opened.
    for (int bay = 1; bay <= 10; ++bay)
        lines += "--name bay" + std::to_string(bay) + " --port COM" + std::to_string(bay + 1) +
                 " --log bay" + std::to_string(bay) + ".log\n";
    test::writeFile(dir / "shelf.conf", lines);
    // prlimit lowers the soft and the hard limit to 100 for this child alone, which leaves the
    // test's own process as it was.
    test::ChildProcess shelf({"/usr/bin/prlimit", "--nofile=100:100", VEMRA_SOAK_PATH, "--shelf",
                              "shelf.conf", "--dir", dir.path().string()},
                             {}, dir.path());
    EXPECT_EQ(shelf.waitExit(30s), 2);
    // Compares the whole error output, so a second line or a message from a bay would fail. The
    // 124 files needed exceed the hard limit of 100.
    EXPECT_EQ(shelf.errors(), "vemra-soak: a shelf of 10 bays needs 124 open files, and the hard "
                              "limit is 100; raise it (LimitNOFILE= in the unit, or ulimit -Hn) "
                              "or part the shelf\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "bay1.log")) << "nothing opened";
}

} // namespace
} // namespace vemra

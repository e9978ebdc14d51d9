// vemra-soak on a rack, end to end: the built program against the built simulator, its JUnit
// report and metrics read by the real tools (xmllint, promtool, and node_exporter's textfile
// collector scraped over HTTP on loopback), a port that comes late, the options file, the named
// bay in the log and after its rotation.

#include "child_process.h"
#include "files.h"
#include "logformat/log_format.h"
#include "loopback.h"
#include "repeater_rig.h"
#include "report_checks.h"
#include "table_names.h"
#include "temp_dir.h"
#include "texts.h"
#include "wait.h"

#include <QDateTime>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace vemra {
namespace {

using namespace std::chrono_literals;

using test::contains;
using test::linesOf;

// Starts the built vemra-soak with these options. The caller owns the process and has to keep the
// pointer for as long as it needs its exit code or its error text.
std::unique_ptr<test::ChildProcess> soak(std::vector<std::string> options) {
    // A program's own path comes first in its argument list. The vector is taken by value, so the
    // caller's options are not changed.
    options.insert(options.begin(), VEMRA_SOAK_PATH);
    return std::make_unique<test::ChildProcess>(options);
}

// The log's lines taken apart (the views point into `lines`).
std::vector<logformat::Line> parsed(const std::vector<std::string>& lines) {
    // The caller has to keep `lines` in a variable of its own: with a temporary, the views in the
    // result would dangle as soon as the statement ended.
    std::vector<logformat::Line> result;
    for (const std::string& line : lines) {
        // Lines that do not parse are dropped without a word, so tests that loop over the result
        // also count what they found.
        if (const auto parts = logformat::parseLine(line))
            result.push_back(*parts);
    }
    return result;
}

// The run has no --duration, so the signal is what ends it. What its reports say must then be true
// for a run that was cut off in the middle.
TEST(Rack, AReportLeftByAKilledRunIsValidAndNeverPasses) {
    test::TempDir dir;
    auto device = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2");
    const auto junit = dir / "bay1.xml";
    const auto metrics = dir / "bay1.prom";
    auto run = soak({"--dir", dir.path().string(), "--port", "COM2", "--name", "bay1", "--send",
                     "HELP=0", "--junit", junit.string(), "--metrics", metrics.string(), "--log",
                     (dir / "run.log").string()});
    // Waits until a command is in the log and both reports exist. A kill before that would leave
    // nothing to check.
    ASSERT_TRUE(test::waitFor(
        [&] {
            return contains(test::readFile(dir / "run.log"), " bay1 > HELP\n") &&
                   std::filesystem::exists(junit) && std::filesystem::exists(metrics);
        },
        30s))
        << run->errors();
    // SIGKILL cannot be caught, so the program has no chance to write anything at its end. The
    // files read below are what it wrote while it was still going.
    run->signal(SIGKILL);
    // A death by signal is reported the way a shell does it, as 128 plus the signal's number, here
    // 137.
    EXPECT_EQ(run->waitExit(20s), 128 + SIGKILL);

    EXPECT_EQ(test::junitSchemaErrors(junit), "");
    EXPECT_EQ(test::metricsErrors(metrics), "");
    const std::string xml = test::readFile(junit);
    EXPECT_TRUE(contains(xml, "<error type=\"not-ended\" message=\"not ended (written at ")) << xml;
    // The number of failures depends on when the kill came, so any number passes, but there must
    // be exactly one error: the run that did not end.
    EXPECT_TRUE(std::regex_search(xml, std::regex("<testsuites name=\"vemra\" tests=\"2\" "
                                                  "failures=\"[0-9]+\" errors=\"1\"")))
        << xml;
    // The file still says 1 because the killed run could not write a last figure. A run that ends
    // by itself leaves 0, as the test with node_exporter checks.
    EXPECT_TRUE(contains(test::readFile(metrics), "vemra_port_open{bay=\"bay1\"} 1\n"));
    EXPECT_EQ(test::entriesOf(dir.path()).count(".bay1.xml.tmp"), 0u);
}

TEST(Rack, AFinishedRunsReportsHoldItsVerdict) {
    test::TempDir dir;
    // Every second command gets no answer, so a run of 2 seconds with a reply timeout of 0.3 has
    // silent commands to report.
    auto device = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2", {"--mute-every", "2"});
    const auto junit = dir / "bay1.xml";
    auto run = soak({"--dir", dir.path().string(), "--port", "COM2", "--name", "bay1", "--send",
                     "HELP=0", "--reply-timeout", "0.3", "--duration", "2s", "--junit",
                     junit.string(), "--log", (dir / "run.log").string()});
    // The exit code is the verdict, so the 3 here and the 3 in the report's verdict property have
    // to agree.
    EXPECT_EQ(run->waitExit(30s), 3) << run->errors();
    EXPECT_EQ(test::junitSchemaErrors(junit), "");
    const std::string xml = test::readFile(junit);
    EXPECT_FALSE(contains(xml, "not-ended")) << xml;
    // The number of silent commands depends on timing, so the pattern takes any number, and the
    // singular as well as the plural.
    EXPECT_TRUE(std::regex_search(
        xml, std::regex("<property name=\"verdict\" value=\"3, [0-9]+ silent commands?\"/>")))
        << xml;
    EXPECT_TRUE(contains(xml, "<property name=\"port away\" value=\"0.0 s in 0 outages\"/>"))
        << xml;
    EXPECT_TRUE(contains(xml, "<failure type=\"silent\" message=\"")) << xml;
    EXPECT_TRUE(contains(xml, " no reply to HELP ")) << xml;
    EXPECT_TRUE(contains(xml, "run end: its duration (2.0s) has passed; verdict 3, ")) << xml;
}

// GET `path` from 127.0.0.1:`port`: the body, or nothing when no answer came.
std::optional<std::string> httpGet(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Ten seconds without data make recv fail, which ends the loop below. A server that accepts
    // and then says nothing cannot hang the test.
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // HTTP/1.0 without keep-alive lets the server close the connection after the body, so the
        // end of the stream marks the end of the answer and no length or chunks have to be read.
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the other side into an error here instead of a
        // SIGPIPE that would kill the test program. A partly sent request counts as no answer.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            // Runs until recv gives 0, the server's close, or less than 0, an error or the
            // timeout. Whatever came by then is judged below.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                response.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const auto body = response.find("\r\n\r\n");
    // The status is looked for in the first 16 characters, as in "HTTP/1.0 200 OK", so a 200
    // further on in the headers or the body cannot pass for it.
    if (!response.starts_with("HTTP/1.") || !contains(response.substr(0, 16), " 200 ") ||
        body == std::string::npos)
        return std::nullopt;
    // Skips the blank line's own 4 bytes, so the body starts at its first character.
    return response.substr(body + 4);
}

// The numbers of a summary line: "sent 5 answered 4 silent 1 ... good 4 wrong 0 ...".
std::map<std::string, std::string> summaryCounts(std::string_view text) {
    std::map<std::string, std::string> counts;
    // The look-ahead wants a blank, a comma or the end after the digits, so a number with a unit
    // or a decimal point is not taken for a count. "sent 5 answered 4 silent 1" gives sent 5,
    // answered 4 and silent 1.
    const std::regex pair(
        "(sent|answered|silent|failed|good|wrong|garbled|incomplete) ([0-9]+)(?=[ ,]|$)");
    // The regex iterators and their matches point into this copy, so it has to live as long as the
    // loop.
    const std::string line(text);
    for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it)
        counts[(*it)[1].str()] = (*it)[2].str();
    return counts;
}

// The log's summary lines are the measure here: each count in them must come back the same through
// the metrics file, node_exporter and HTTP.
TEST(Rack, NodeExportersTextfileCollectorServesTheCountsOfTwoBays) {
    test::TempDir dir;
    const auto textfiles = dir / "textfile";
    std::filesystem::create_directory(textfiles);
    // One simulator makes both ports. Muting every third command gives each run both answered and
    // silent commands to count.
    auto device =
        test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2,COM3", {"--mute-every", "3"});
    const std::vector<std::string> bays = {"bay1", "bay2"};
    std::vector<std::unique_ptr<test::ChildProcess>> runs;
    // Bay i gets port COM(i + 2), so bay1 has COM2 and bay2 has COM3. All the runs are started
    // before the first is waited for, so they work side by side and write into the same textfile
    // folder.
    for (std::size_t i = 0; i < bays.size(); ++i)
        runs.push_back(
            soak({"--dir", dir.path().string(), "--port", "COM" + std::to_string(i + 2), "--name",
                  bays[i], "--send", "HELP=0", "--send", "INFO=1", "--reply-timeout", "0.3",
                  "--duration", "3s", "--metrics", (textfiles / (bays[i] + ".prom")).string(),
                  "--log", (dir / (bays[i] + ".log")).string()}));
    for (auto& run : runs)
        EXPECT_EQ(run->waitExit(30s), 3) << "every third command is muted\n" << run->errors();
    for (const std::string& bay : bays)
        EXPECT_EQ(test::metricsErrors(textfiles / (bay + ".prom")), "");

    // node_exporter with its textfile collector only, on a free loopback port of its own.
    std::unique_ptr<test::ChildProcess> exporter;
    std::optional<std::string> scrape;
    // A port that was free when asked for can be taken before node_exporter binds it. The exporter
    // then ends, and the next round tries another port, five rounds at most.
    for (int attempt = 0; attempt < 5 && !scrape; ++attempt) {
        const int port = test::freeLoopbackPort();
        // Assigning the new process lets go of the one from the round before.
        exporter = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "/usr/bin/prometheus-node-exporter", "--collector.disable-defaults",
            "--collector.textfile", "--collector.textfile.directory=" + textfiles.string(),
            "--web.listen-address=127.0.0.1:" + std::to_string(port)});
        // Ends as soon as the exporter listens or has stopped, so a failed start does not cost the
        // full 30 seconds. The result is not needed, as the check of running() below decides.
        test::waitFor(
            [&] { return !exporter->running() || contains(exporter->errors(), "Listening on"); },
            30s);
        if (exporter->running())
            scrape = httpGet(port, "/metrics");
    }
    ASSERT_TRUE(scrape) << exporter->errors();
    const std::string& text = *scrape;
    // node_exporter sets this to 1 when it cannot read or parse a file in the folder, so 0 means
    // that both bays' files were taken in.
    EXPECT_EQ(test::sampleValue(text, "node_textfile_scrape_error"), "0") << text;

    for (const std::string& bay : bays) {
        // Kept in a variable because the parsed lines below are views into it.
        const auto lines = linesOf(test::readFile(dir / (bay + ".log")));
        int summaries = 0;
        for (const logformat::Line& line : parsed(lines)) {
            if (!line.text.starts_with(logformat::kSummary))
                continue;
            ++summaries;
            const std::string rest(line.text.substr(logformat::kSummary.size()));
            // The command is the first word after the summary's mark, and it is also the value of
            // the metric's command label.
            const std::string command = rest.substr(0, rest.find(' '));
            const auto counts = summaryCounts(rest);
            const std::string labels = "bay=\"" + bay + "\",command=\"" + command + "\"";
            SCOPED_TRACE(bay + " " + command);
            // The figures are compared as text. at() throws when the summary lacks a word, so a
            // count missing from the log fails the test instead of passing as empty.
            EXPECT_EQ(test::sampleValue(text, "vemra_commands_sent_total{" + labels + "}"),
                      counts.at("sent"));
            EXPECT_EQ(test::sampleValue(text, "vemra_send_failures_total{" + labels + "}"),
                      counts.at("failed"));
            for (const char* outcome : {"good", "wrong", "garbled", "incomplete", "silent"})
                EXPECT_EQ(test::sampleValue(text, "vemra_replies_total{" + labels + ",outcome=\"" +
                                                      outcome + "\"}"),
                          counts.at(outcome))
                    << outcome;
            // The reply time is measured once for each command that got an answer, so its count
            // must equal the summary's answered.
            EXPECT_EQ(
                test::sampleValue(text, "vemra_reply_first_byte_seconds_count{" + labels + "}"),
                std::to_string(std::stoull(counts.at("answered"))));
        }
        // One summary for each --send, HELP and INFO. Without this check a log with no summaries
        // would skip every comparison above and pass.
        EXPECT_EQ(summaries, 2) << bay;
        EXPECT_EQ(test::sampleValue(text, "vemra_run_verdict{bay=\"" + bay + "\"}"), "3");
        // The runs ended by themselves, so their last write says that the port is closed, and the
        // single opening shows that it was not lost on the way.
        EXPECT_EQ(test::sampleValue(text, "vemra_port_open{bay=\"" + bay + "\"}"), "0");
        EXPECT_EQ(test::sampleValue(text, "vemra_port_openings_total{bay=\"" + bay + "\"}"), "1");
    }
    exporter->signal(SIGTERM);
    EXPECT_TRUE(exporter->waitExit(20s));
}

// Where the port appears decides what the program has to watch: a folder that is there already, or
// one whose parents are still missing.
struct LateCase {
    const char* name;
    const char* folder; // where the simulator makes the port, inside the test's folder
};

class LatePort : public testing::TestWithParam<LateCase> {};

// No simulator runs when vemra-soak starts. The test first checks the waiting state in the log and
// the report, then brings the port and lets the run go to its end.
TEST_P(LatePort, IsOpenedAsSoonAsItComesAndTheLogSaysHowLongItWasWaitedFor) {
    test::TempDir dir;
    const auto folder = dir / GetParam().folder;
    const auto junit = dir / "bay1.xml";
    auto run = soak({"--port", (folder / "COM2").string(), "--name", "bay1", "--send", "HELP=0",
                     "--wait-port", "1m", "--duration", "2s", "--junit", junit.string(), "--log",
                     (dir / "run.log").string()});
    // The simulator must not start before this line is in the log, or the port might be there at
    // the first try and the wait would not be tested.
    ASSERT_TRUE(test::waitFor(
        [&] {
            return contains(test::readFile(dir / "run.log"), "= waiting up to 1m 00s for bay1 = ");
        },
        30s))
        << run->errors();
    ASSERT_TRUE(std::filesystem::exists(junit));
    EXPECT_EQ(test::junitSchemaErrors(junit), "");
    // The report is written during the wait already, with the verdict as it stands: a run killed
    // now would leave a 1, and "(so far)" says that it may still change.
    EXPECT_TRUE(contains(test::readFile(junit), "value=\"1, the port could not be opened when the "
                                                "run began (so far)\""))
        << test::readFile(junit);
    // Half a second is far less than the minute allowed, so the program must still be waiting and
    // not have given up after its first failed try.
    QThread::msleep(500);
    EXPECT_TRUE(run->running());

    auto device = test::simulator(VEMRA_REPEATER_PATH, folder, "COM2");
    // The verdict goes from 1, so far, to 0 once the port has come and the commands were answered,
    // so the wait leaves no mark on the result.
    EXPECT_EQ(run->waitExit(30s), 0) << run->errors();
    const std::string log = test::readFile(dir / "run.log");
    // How long the wait took depends on the machine, so the pattern takes any number of seconds.
    // The same figure line is expected on the error output further down.
    EXPECT_TRUE(std::regex_search(log, std::regex(" = waited [0-9.]+s for bay1\n"))) << log;
    EXPECT_TRUE(contains(log, " bay1 > HELP\n")) << log;
    EXPECT_TRUE(contains(log, "run end: its duration (2.0s) has passed; verdict 0, ")) << log;
    EXPECT_TRUE(
        std::regex_search(run->errors(), std::regex("vemra-soak: waited [0-9.]+s for bay1")))
        << run->errors();
}

INSTANTIATE_TEST_SUITE_P(Ways, LatePort,
                         testing::Values(LateCase{"LinkInAFolderThatIsThere", "."},
                                         LateCase{"FoldersThatComeWithIt", "serial/by-id"}),
                         test::ByName());

TEST(Rack, APortThatNeverComesEndsTheRunWithOneOnceTheWaitIsOver) {
    test::TempDir dir;
    // There is no --name, so the port's full path stands in the log lines where a bay's name would
    // be. No simulator is started at all.
    auto run = soak({"--port", (dir / "COM2").string(), "--wait-port", "1s", "--log",
                     (dir / "run.log").string()});
    EXPECT_EQ(run->waitExit(30s), 1) << run->errors();
    const std::string log = test::readFile(dir / "run.log");
    const std::string port = (dir / "COM2").string();
    EXPECT_TRUE(
        contains(log, " = waiting up to 1.0s for " + port + " = " + port + " (leading nowhere)\n"))
        << log;
    EXPECT_TRUE(contains(log, " = waited 1.0s for " + port + ", in vain\n")) << log;
    EXPECT_TRUE(contains(log, " could not be opened; verdict 1, ")) << log;
    // The whole second was waited, as the line says, not a timer's early end of it.
    const auto timeOf = [&](const std::string& text) {
        const auto at = log.rfind('\n', log.find(text)) + 1;
        return QDateTime::fromString(QString::fromStdString(log.substr(at, 23)),
                                     QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    };
    EXPECT_GE(timeOf(" = waiting up to ").msecsTo(timeOf(" = waited ")), 1000) << log;
    // The wait ended in vain, so the run must not have reached the point where it sends.
    EXPECT_FALSE(contains(log, "sending on")) << log;
}

TEST(Rack, TheOptionsFileKeepsAQuotedPathWhole) {
    test::TempDir dir;
    auto device = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2");
    const auto log = dir / "bay 1 (shelf A).log";
    // One file with each way to write a word: single quotes around the folder, a line joined to
    // the next by a backslash, and double quotes around a log path with blanks and parentheses.
    // Comments stand at the start and at the end.
    test::writeFile(dir / "bay1.conf", "# bay 1\n--port COM2 --dir '" + dir.path().string() +
                                           "'\n--send HELP=0 \\\n  --duration 1s\n--log \"" +
                                           log.string() + "\"  # its log\n");
    auto run = soak({"--name", "bay1", "--options-file", (dir / "bay1.conf").string()});
    EXPECT_EQ(run->waitExit(30s), 0) << run->errors();
    const std::string text = test::readFile(log);
    // The words of the file take the place of --options-file, after the --name given before it,
    // and the log shows them without their quotes.
    EXPECT_TRUE(contains(text, "options: --name bay1 --port COM2 --dir " + dir.path().string() +
                                   " --send HELP=0 --duration 1s --log " + log.string() + ", "))
        << text;
    EXPECT_TRUE(contains(text, " bay1 > HELP\n")) << text;
}

// The unit's command line for instance `bay`, its folders under `root` in place of the machine's.
std::vector<std::string> unitCommand(const std::string& bay, const std::filesystem::path& root) {
    // The command is gathered into one line first, as ExecStart= runs over several lines joined by
    // backslashes, and is split into words after that.
    std::string command;
    bool going = false;
    for (std::string line :
         linesOf(test::readFile(VEMRA_SOURCE_DIR "/tools/systemd/vemra-soak@.service"))) {
        // Skips everything before ExecStart=. Once a line has ended in a backslash, `going` lets
        // the next one through whatever it starts with.
        if (!going && !line.starts_with("ExecStart="))
            continue;
        going = line.ends_with("\\");
        if (going)
            line.pop_back();
        // The first piece loses its "ExecStart=", the later ones are taken whole. The blank added
        // after each keeps the last word of a line apart from the first word of the next.
        command += (command.empty() ? line.substr(line.find('=') + 1) : line) + " ";
        if (!going)
            break;
    }
    std::vector<std::string> words;
    std::istringstream in(command);
    // Splits at blanks and knows no quotes, so this works for a unit whose words need none.
    for (std::string word; in >> word;) {
        // Puts the bay's name in place of every %i in the word, as systemd does for an instance.
        // The search starts over after each one.
        for (auto at = word.find("%i"); at != std::string::npos; at = word.find("%i"))
            word.replace(at, 2, bay);
        // The leading "/" has to go: joining a root with an absolute path gives the absolute path
        // alone, and the test would then write into the machine's own folders.
        if (word.starts_with("/"))
            word = (root / word.substr(1)).string();
        words.push_back(word);
    }
    // The first word is the installed program's path, by now moved under root, where no program
    // is. The built one takes its place.
    words.front() = VEMRA_SOAK_PATH;
    return words;
}

// Bays made from the example options file, unchanged but for the port, each keep a log of their
// own by their name; a bay whose file names a log keeps it there, and makes no other.
TEST(Rack, BaysMadeFromTheExampleKeepTheirOwnLogs) {
    test::TempDir dir;
    auto device = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2,COM3,COM4");
    const std::string example = test::readFile(VEMRA_SOURCE_DIR "/tools/systemd/example.conf");
    // Wants --port at the start of a line, so a mention of it inside a comment line does not
    // match. The pattern takes both line feeds, and the replacement puts them back.
    const std::regex port("\n--port [^\n]*\n");
    const std::regex duration("--duration 8h");
    // regex_replace gives the text back unchanged when nothing matches, so without this check a
    // reworded example would run with its own port or for 8 hours.
    ASSERT_TRUE(std::regex_search(example, port) && std::regex_search(example, duration));
    const auto root = dir / "root";
    // The folders that the unit's command and the example file refer to, made under root as they
    // would be on the machine.
    for (const char* folder : {"etc/vemra/soak", "var/log/vemra", "var/lib/vemra-soak",
                               "var/lib/prometheus/node-exporter"})
        std::filesystem::create_directories(root / folder);
    const std::map<std::string, std::string> bays = {
        {"bay1", "COM2"}, {"bay2", "COM3"}, {"bay3", "COM4"}};
    const auto own = dir / "bay 3's own.log";
    std::vector<std::unique_ptr<test::ChildProcess>> runs;
    for (const auto& [bay, com] : bays) {
        // The inner replacement sets the bay's port and adds the test's folder with --dir; the
        // outer one shortens the run to a second.
        std::string options = std::regex_replace(
            std::regex_replace(example, port,
                               "\n--port " + com + " --dir " + dir.path().string() + "\n"),
            duration, "--duration 1s");
        // The path has blanks and an apostrophe, so it goes between double quotes. It comes last
        // in the file, after the options of the example.
        if (bay == "bay3")
            options += "--log \"" + own.string() + "\"\n";
        test::writeFile(root / "etc/vemra/soak" / (bay + ".conf"), options);
        runs.push_back(std::make_unique<test::ChildProcess>(unitCommand(bay, root)));
    }
    // Any exit code but 2 will do, since this test is about where the logs go and not about the
    // verdict.
    for (auto& run : runs)
        EXPECT_NE(run->waitExit(30s), 2) << run->errors();
    const std::set<std::string> logs = {"bay1.log", "bay2.log"};
    // The whole folder is compared, so this also shows that bay3, whose file names a log of its
    // own, made no bay3.log here.
    EXPECT_EQ(test::entriesOf(root / "var/log/vemra"), logs);
    for (const char* bay : {"bay1", "bay2"}) {
        const std::string log =
            test::readFile(root / "var/log/vemra" / (std::string(bay) + ".log"));
        EXPECT_TRUE(
            contains(log, "run identity: name " + std::string(bay) + ", port " + bays.at(bay)))
            << log;
        // Exactly one start in each log: two bays writing into the same file would show up as a
        // second one.
        EXPECT_EQ(test::occurrences(log, "= run start:"), 1) << bay << ": " << log;
    }
    EXPECT_TRUE(contains(test::readFile(own), "run identity: name bay3, port COM4")) << "bay3";
}

TEST(Rack, TheBaysNameIsThePortInEveryLineAndItsIdentityStartsEachRotatedFile) {
    test::TempDir dir;
    auto device = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2");
    const auto log = dir / "run.log";
    auto run = soak({"--dir", dir.path().string(), "--port", "COM2", "--name", "bay-1.A_2",
                     "--send", "HELP=0", "--log", log.string()});
    ASSERT_TRUE(test::waitFor([&] { return contains(test::readFile(log), " > HELP\n"); }, 30s));
    // A rename does not disturb the open file, so the program goes on writing to run.log.1 until
    // SIGHUP makes it open run.log anew.
    std::filesystem::rename(log, dir / "run.log.1");
    run->signal(SIGHUP);
    // The old file has moved away, so this text can only come from the new one. It also shows that
    // the run went on sending after the rotation.
    ASSERT_TRUE(test::waitFor([&] { return contains(test::readFile(log), " > HELP\n"); }, 30s));
    run->signal(SIGTERM);
    EXPECT_EQ(run->waitExit(30s), 0) << run->errors();

    const std::string identity =
        "= run identity: name bay-1.A_2, port COM2, device " + std::string("/dev/pts/");
    // The old file has to begin with the run's start and its identity; the new one begins with the
    // reopening and the identity again, so that each file can be read by itself.
    const auto old = linesOf(test::readFile(dir / "run.log.1"));
    ASSERT_GE(old.size(), 2u);
    EXPECT_TRUE(contains(old[0], " = run start: ")) << old[0];
    EXPECT_TRUE(contains(old[1], identity)) << old[1];
    const auto now = linesOf(test::readFile(log));
    ASSERT_GE(now.size(), 2u);
    EXPECT_TRUE(contains(now[0], " = log: opened again")) << now[0];
    EXPECT_TRUE(contains(now[1], identity)) << now[1];
    EXPECT_TRUE(contains(now[1], " (via COM2 in " + dir.path().string() + "), options: --dir "))
        << now[1];
    int portLines = 0;
    // The braces hold copies of both lists for the whole loop, so the views that parsed() gives
    // stay valid.
    for (const auto& lines : {old, now}) {
        for (const logformat::Line& line : parsed(lines)) {
            // The program's own lines, such as its start and its identity, belong to no port and
            // are passed over.
            if (line.port.empty())
                continue;
            EXPECT_EQ(line.port, "bay-1.A_2");
            ++portLines;
        }
    }
    // Shows that the loop did compare some lines, as it would also pass on a log without port
    // lines.
    EXPECT_GT(portLines, 2);
}

// The system calls of a set of systemd's (systemd-analyze syscall-filter), its inner sets
// expanded; `seen` holds the sets expanded so far.
std::set<std::string> syscallSet(const std::string& name, std::set<std::string>& seen) {
    std::set<std::string> calls;
    // A set that was expanded before adds nothing new. This also ends the recursion, should two
    // sets name each other.
    if (!seen.insert(name).second)
        return calls;
    const auto listed = test::runCommand({"/usr/bin/systemd-analyze", "syscall-filter", name});
    EXPECT_TRUE(listed) << name;
    const auto lines = linesOf(listed.value_or(""));
    // Starts at 1, because the first line of the listing is the name of the set itself.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string word = lines[i].substr(lines[i].find_first_not_of(' '));
        // A word with "@" is a set inside this one and is expanded in turn. Comment lines are left
        // out, and the rest are names of system calls.
        if (word.starts_with("@"))
            calls.merge(syscallSet(word, seen));
        else if (!word.starts_with("#") && !word.empty())
            calls.insert(word);
    }
    return calls;
}

// The values of `key` in the unit's [Service] lines, each line's words.
std::vector<std::vector<std::string>> unitValues(const std::string& key) {
    std::vector<std::vector<std::string>> values;
    for (const std::string& line :
         linesOf(test::readFile(VEMRA_SOURCE_DIR "/tools/systemd/vemra-soak@.service"))) {
        // The "=" belongs to what is compared, so a longer key that starts with the same letters
        // does not match.
        if (!line.starts_with(key + "="))
            continue;
        std::istringstream words(line.substr(key.size() + 1));
        // Each matching line becomes a list of its own instead of being joined to the others,
        // since a key given twice can mean two different things, as SystemCallFilter does here.
        values.emplace_back(std::istream_iterator<std::string>(words),
                            std::istream_iterator<std::string>());
    }
    return values;
}

// The unit allows @system-service and refuses @privileged and @resources (SystemCallFilter=), and
// any socket (RestrictAddressFamilies=none): a run through all it does (a wait for its port, its
// reports, a rotation, a signal's end) needs no more, as strace sees it.
TEST(Rack, ARunMakesOnlyTheSystemCallsItsUnitAllows) {
    const auto filters = unitValues("SystemCallFilter");
    // The code below takes the first line as the calls allowed and the second as those refused, so
    // a third line or a missing one has to stop the test.
    ASSERT_EQ(filters.size(), 2u);
    ASSERT_EQ(unitValues("RestrictAddressFamilies"),
              std::vector<std::vector<std::string>>{{"none"}});
    std::set<std::string> seenAllowed;
    std::set<std::string> allowed;
    for (const std::string& set : filters[0])
        allowed.merge(syscallSet(set, seenAllowed));
    // A separate list of the sets seen. With a shared one, a set already expanded for the allowed
    // calls would come back empty here, and its calls would be missing from those refused.
    std::set<std::string> seenRefused;
    std::set<std::string> refused;
    // Taken by value, because the "~" that marks a refused list is cut off before the name is
    // looked up.
    for (std::string set : filters[1]) {
        if (set.starts_with("~"))
            set.erase(0, 1);
        refused.merge(syscallSet(set, seenRefused));
    }
    // One or two calls known to be in each list. Should systemd-analyze list nothing, the
    // comparisons at the end would otherwise mean little.
    ASSERT_TRUE(allowed.contains("read") && refused.contains("setuid") &&
                refused.contains("setpriority"));

    test::TempDir dir;
    const auto trace = dir / "trace";
    // -f follows threads and child processes as well, -qq leaves out strace's own messages, and -o
    // writes the calls to a file, apart from the program's error output.
    std::vector<std::string> argv = {"/usr/bin/strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     trace.string(),
                                     VEMRA_SOAK_PATH,
                                     "--port",
                                     (dir / "COM2").string(),
                                     "--name",
                                     "bay1",
                                     "--send",
                                     "HELP=0",
                                     "--wait-port",
                                     "1m",
                                     "--junit",
                                     (dir / "bay1.xml").string(),
                                     "--metrics",
                                     (dir / "bay1.prom").string(),
                                     "--log",
                                     (dir / "run.log").string()};
    // LeakSanitizer cannot work under ptrace: the asan build's leak check is left out here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept, with detect_leaks=0 added after a colon, the separator
    // ASAN_OPTIONS uses.
    test::ChildProcess run(argv, {{"ASAN_OPTIONS", std::string(asan ? asan : "") +
                                                       (asan ? ":" : "") + "detect_leaks=0"}});
    ASSERT_TRUE(
        test::waitFor([&] { return contains(test::readFile(dir / "run.log"), "waiting"); }, 30s))
        << run.errors();
    // Comes after the log says "waiting", so the trace also holds the calls made to watch for the
    // port.
    auto device = test::simulator(VEMRA_REPEATER_PATH, dir.path(), "COM2");
    ASSERT_TRUE(
        test::waitFor([&] { return contains(test::readFile(dir / "run.log"), " > HELP"); }, 30s));
    // The signals go to vemra-soak, strace's child (the first pid of the trace), not to strace.
    const pid_t traced = std::stoi(test::readFile(trace));
    std::filesystem::rename(dir / "run.log", dir / "run.log.1");
    ::kill(traced, SIGHUP);
    ASSERT_TRUE(
        test::waitFor([&] { return contains(test::readFile(dir / "run.log"), " > HELP"); }, 30s));
    ::kill(traced, SIGTERM);
    EXPECT_EQ(run.waitExit(30s), 0) << "strace ends with its child's code\n" << run.errors();

    std::set<std::string> made;
    // Takes the name between the process id and the opening bracket. Lines about signals, exits
    // and resumed calls do not fit, and a call that was interrupted is counted by its first line.
    const std::regex call("^[0-9]+ +([a-z0-9_]+)\\(");
    for (const std::string& line : linesOf(test::readFile(trace))) {
        std::smatch match;
        if (std::regex_search(line, match, call))
            made.insert(match[1].str());
    }
    // Two calls that stand for the wait for the port and the writing of files. Without them the
    // trace would be cut short, and a check of so few calls would prove little.
    ASSERT_TRUE(made.contains("inotify_add_watch") && made.contains("rename")) << "all it does";
    // Both checks are needed, as a call can be in the allowed sets and also in a refused one, and
    // the unit's second line then takes it away again.
    for (const std::string& name : made) {
        EXPECT_TRUE(allowed.contains(name)) << name << " is not in @system-service";
        EXPECT_FALSE(refused.contains(name)) << name << " is refused";
    }
    // Checked by itself, because @system-service includes the network calls and the loop above
    // would let a socket pass.
    EXPECT_FALSE(made.contains("socket")) << "RestrictAddressFamilies=none";
}

} // namespace
} // namespace vemra

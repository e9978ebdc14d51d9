// vemra-soak's reports built from a run's counts and events, without a port: the JUnit report's
// testcases and counts for each state of a run, its escaping, and the metrics' series, each file
// checked by the real xmllint (against tests/junit.xsd) or promtool.

#include "base/posix_fd.h"
#include "files.h"
#include "report_checks.h"
#include "soak/run_file_output.h"
#include "soak/soak_junit.h"
#include "soak/soak_metrics.h"
#include "table_names.h"
#include "temp_dir.h"
#include "texts.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/inotify.h>
#include <unistd.h>

namespace vemra::soak {
namespace {

using namespace std::chrono_literals;

using test::contains;
using test::occurrences;

// Started an hour back, to fit the 3600 s that stateOf() gives as the run's length. The commands
// decide which testcases a report holds besides the run's own: with the default of HELP alone
// there are 2, with INFO and HELP 3. Their order counts too, since some tests cut INFO's testcase
// out of the text up to where HELP's begins.
RunFileSetup setup(std::vector<Command> commands = {Command::Help}) {
    return {.name = "bay1",
            .port = "COM2",
            .device = "/dev/pts/7 (via COM2 in /srv/shelf)",
            .options = "--name bay1 --send HELP=4",
            .hostname = "rack1",
            .started = std::chrono::system_clock::now() - 1h,
            .commands = std::move(commands)};
}

// The text of how the run ended is fixed and says verdict 0 whatever the outcome is, so tests look
// for the verdict in the report's verdict property, not in this text.
RunState stateOf(const RunOutcome& outcome, bool ended) {
    return {.outcome = outcome,
            .ended = ended,
            .endedHow = ended ? "run end: SIGTERM; verdict 0" : "",
            .length = 3600s,
            .now = std::chrono::system_clock::now(),
            .prompt = false};
}

// `text` written to a file of `dir` and checked by the tool for its kind.
std::string checked(const test::TempDir& dir, const std::string& name, const std::string& text) {
    const auto path = dir / name;
    test::writeFile(path, text);
    // The name's ending picks the tool: .xml goes to the schema check and any other name to the
    // metrics check. An empty result means that the tool found nothing wrong.
    return name.ends_with(".xml") ? test::junitSchemaErrors(path) : test::metricsErrors(path);
}

// A row gives the outcome and what the report must make of it. The error and the failure are
// independent, so a row may expect both. "No error" is an empty string and never null, as the test
// reads its first character.
struct RunCase {
    const char* name;
    RunOutcome outcome;
    bool ended;
    const char* errorType;   // of the run's testcase; "" for none
    const char* failureType; // of the run's testcase; "" for none
    int verdict;
};

class RunTestcase : public testing::TestWithParam<RunCase> {};

// The counts are built from the same outcome as the state, with each reply good, so HELP's
// testcase has nothing to fail for and the totals in the report come from the run's testcase
// alone.
TEST_P(RunTestcase, SaysTheRunsOwnStateAndIsValid) {
    const RunCase& c = GetParam();
    RunCounts counts;
    counts.commands[Command::Help].sent = c.outcome.sent;
    for (std::uint64_t i = 0; i < c.outcome.answered; ++i)
        counts.commands[Command::Help].judged(ReplyOutcome::Good);
    const JunitSuite report(setup());
    const std::string xml = report.text(counts, stateOf(c.outcome, c.ended));
    test::TempDir dir;
    EXPECT_EQ(checked(dir, "report.xml", xml), "");

    // Only the run's testcase is searched, from its name to the first closing tag after it, so
    // that an element of a command's testcase can't satisfy or spoil the checks.
    const auto run = xml.substr(xml.find("name=\"run\""));
    const std::string runCase = run.substr(0, run.find("</testcase>"));
    // Compares two truths, so it checks presence and absence alike. For a row without an error it
    // looks for an empty type; an error of some other type shows in the totals checked below,
    // which must then be 0.
    EXPECT_EQ(contains(runCase, "<error type=\"" + std::string(c.errorType) + "\""),
              *c.errorType != 0)
        << runCase;
    EXPECT_EQ(contains(runCase, "<failure type=\"" + std::string(c.failureType) + "\""),
              *c.failureType != 0)
        << runCase;
    if (!c.ended) {
        // The time written is the current one, so just the start of its year can be fixed here.
        EXPECT_TRUE(contains(runCase, "message=\"not ended (written at 20")) << runCase;
    }
    // Each total is 0 or 1, because the run's is the one testcase that can go wrong here. The 2
    // tests are the run and HELP, and the time is stateOf()'s 3600 s.
    const int errors = *c.errorType ? 1 : 0;
    const int failures = *c.failureType ? 1 : 0;
    EXPECT_TRUE(contains(xml, "<testsuites name=\"vemra\" tests=\"2\" failures=\"" +
                                  std::to_string(failures) + "\" errors=\"" +
                                  std::to_string(errors) + "\" time=\"3600.000\">"))
        << xml;
    // The comma after the number ends it, so that a verdict of 1 can't be taken for one that
    // merely begins with 1.
    EXPECT_TRUE(
        contains(xml, "<property name=\"verdict\" value=\"" + std::to_string(c.verdict) + ", "))
        << xml;
    EXPECT_EQ(contains(xml, "(so far)\"/>"), !c.ended);
}

// Fields a row leaves out keep RunOutcome's defaults. A run still going has the not-ended error
// whatever its verdict. Once ended, verdicts 1 and 4 are errors, since there was nothing to judge,
// while 6, 7 and 8 are failures. The last row has both: a run still going already shows the
// failure it has earned.
INSTANTIATE_TEST_SUITE_P(
    States, RunTestcase,
    testing::Values(
        RunCase{"RunningAndAllAnswered", {.sent = 5, .answered = 5}, false, "not-ended", "", 0},
        RunCase{"RunningBeforeAnythingWentOut", {.sent = 0}, false, "not-ended", "", 4},
        RunCase{"EndedAndAllAnswered", {.sent = 5, .answered = 5}, true, "", "", 0},
        RunCase{
            "EndedWithThePortNotOpened", {.portOpenedAtStart = false}, true, "not-opened", "", 1},
        RunCase{"EndedWithNothingSent", {.sent = 0}, true, "nothing-sent", "", 4},
        RunCase{"EndedWithLineErrorsWhenStrict",
                {.sent = 5, .answered = 5, .lineErrors = 2, .strict = true},
                true,
                "",
                "line-errors",
                6},
        // Line errors fail nothing without --strict: CI must not show a run that ended 0 as
        // failed.
        RunCase{"EndedWithLineErrorsWhenNotStrict",
                {.sent = 5, .answered = 5, .lineErrors = 2},
                true,
                "",
                "",
                0},
        RunCase{"EndedWithCommandsNotSent",
                {.sent = 5, .answered = 5, .notSent = 2, .outages = 1, .away = 3s},
                true,
                "",
                "not-sent",
                7},
        RunCase{"EndedWithTheRecordNotWhole",
                {.sent = 5, .answered = 5, .recordLost = {"the log (cannot write x: y)"}},
                true,
                "",
                "record",
                8},
        RunCase{"RunningWithCommandsNotSent",
                {.sent = 5, .answered = 5, .notSent = 2, .outages = 1, .away = 3s},
                false,
                "not-ended",
                "not-sent",
                7}),
    test::ByName());

TEST(JunitSuite, ACommandFailsWithItsCountsAndTheFirstTwentySilencesAndBadReplies) {
    JunitSuite report(setup({Command::Info, Command::Help}));
    RunCounts counts;
    CommandCounts& help = counts.commands[Command::Help];
    const auto sentAt = std::chrono::system_clock::now();
    for (int i = 0; i < 25; ++i) {
        // Even numbers are silent: 0 to 24 gives 13 silences and 12 wrong replies. The first
        // twenty, 0 to 19, hold 10 of each, which leaves 5 for the "(5 more)" line.
        const bool silent = i % 2 == 0;
        // The report takes the events for its list, while the totals reach it through the counts
        // passed to text(). Each reply therefore has to be entered in both, or the list and the
        // message would disagree.
        report.replyClosed({.command = Command::Help,
                            .sentAt = sentAt + std::chrono::seconds(i),
                            .silent = silent,
                            .outcome = silent ? ReplyOutcome::Good : ReplyOutcome::Wrong,
                            .firstByte = 5ms,
                            .complete = {},
                            .detail = silent ? "no reply to HELP within 2.0 s" : "READY 42"});
        ++help.sent;
        if (silent)
            ++help.silent;
        else
            help.judged(ReplyOutcome::Wrong);
    }
    // INFO is the command with nothing wrong: its testcase must stay free of HELP's failure.
    counts.commands[Command::Info].sent = 3;
    for (int i = 0; i < 3; ++i)
        counts.commands[Command::Info].judged(ReplyOutcome::Good);
    // The run's sums over both commands: 25 + 3 sent, and 12 wrong + 3 good answered. A wrong
    // reply counts as answered as well as bad; a silence counts as neither.
    const RunOutcome outcome{
        .sent = 28, .silent = help.silent, .answered = 15, .bad = help.bad(), .judgesText = true};
    const std::string xml = report.text(counts, stateOf(outcome, true));
    test::TempDir dir;
    EXPECT_EQ(checked(dir, "report.xml", xml), "");

    const auto helpCase = xml.substr(xml.find("name=\"HELP\""));
    EXPECT_TRUE(contains(helpCase, "<failure type=\"silent\" message=\"13 silent, 12 bad (wrong "
                                   "12, garbled 0, incomplete 0) of 25 sent\">"))
        << helpCase;
    EXPECT_EQ(occurrences(helpCase, " no reply to HELP within 2.0 s\n"), 10u);
    EXPECT_EQ(occurrences(helpCase, " wrong reply to HELP: READY 42\n"), 10u);
    EXPECT_TRUE(contains(helpCase, "(5 more)\n</failure>")) << helpCase;
    EXPECT_TRUE(contains(helpCase, "<system-out>summary HELP sent 25 answered 12 silent 13 "))
        << helpCase;
    // The length is the distance between the two names, so INFO must come first in the report, as
    // it does in setup()'s list. The other way round the unsigned difference would wrap and the
    // slice would run on to the end.
    const auto infoCase = xml.substr(xml.find("name=\"INFO\""),
                                     xml.find("name=\"HELP\"") - xml.find("name=\"INFO\""));
    EXPECT_FALSE(contains(infoCase, "<failure")) << infoCase;
    // Three testcases, the run's, INFO's and HELP's, but one failure: what HELP did wrong is not
    // counted again as a failure of the run.
    EXPECT_TRUE(contains(xml, "tests=\"3\" failures=\"1\" errors=\"0\"")) << xml;
    EXPECT_TRUE(contains(xml, "<testcase classname=\"vemra.bay1\" name=\"INFO\">")) << xml;
    EXPECT_TRUE(contains(xml, "<testsuite name=\"vemra bay1\" ")) << xml;
    EXPECT_TRUE(contains(xml, " hostname=\"rack1\">")) << xml;
    // The clock sets the time, so its form alone is checked. The quote right after the seconds
    // rules out a fraction or a time zone.
    EXPECT_TRUE(std::regex_search(xml, std::regex(" timestamp=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:"
                                                  "\\d\\d\"")))
        << xml;
}

// A command not answered yet fails only as the verdict does: when nothing in the run was answered.
TEST(JunitSuite, ACommandStillAwaitedAtTheEndFailsOnlyWhenNoneWasAnswered) {
    struct Case {
        std::uint64_t helpAnswered;
        int verdict;
        std::size_t failures;
    };
    // With 3 HELP answered and INFO awaited, 3 of 4 were answered: verdict 0 and no failure. With
    // no HELP sent, INFO's is the only command and has no answer: verdict 3 and one failure, which
    // is INFO's. HELP, never sent, and the run itself add none.
    for (const Case& c : {Case{3, 0, 0}, Case{0, 3, 1}}) {
        SCOPED_TRACE(c.helpAnswered);
        JunitSuite report(setup({Command::Info, Command::Help}));
        RunCounts counts;
        counts.commands[Command::Help].sent = c.helpAnswered;
        for (std::uint64_t i = 0; i < c.helpAnswered; ++i)
            counts.commands[Command::Help].judged(ReplyOutcome::Good);
        counts.commands[Command::Info].sent = 1; // still awaited when the run ends
        // The awaited command is in sent but not in silent, which is why INFO's message says 0
        // silent of 1 sent.
        const RunOutcome outcome{.sent = c.helpAnswered + 1, .answered = c.helpAnswered};
        // Settles that the outcome itself has the expected verdict before the report is looked at,
        // so a mismatch further down lies in the report.
        ASSERT_EQ(exitCodeOf(verdictOf(outcome)), c.verdict);
        const std::string xml = report.text(counts, stateOf(outcome, true));
        test::TempDir dir;
        EXPECT_EQ(checked(dir, "report.xml", xml), "");
        EXPECT_TRUE(
            contains(xml, "<property name=\"verdict\" value=\"" + std::to_string(c.verdict) + ", "))
            << xml;
        EXPECT_EQ(occurrences(xml, "<failure "), c.failures) << xml;
        const auto infoCase = xml.substr(xml.find("name=\"INFO\""));
        EXPECT_EQ(contains(infoCase.substr(0, infoCase.find("</testcase>")),
                           "message=\"0 silent of 1 sent, not one answered\""),
                  c.failures == 1)
            << xml;
    }
}

// What fails the run as a whole is one failure that names every reason, worst first, with the
// first outages and their times and what of the record was lost; the time away is a property.
TEST(JunitSuite, TheRunFailsWithItsOutagesAndEveryReason) {
    JunitSuite report(setup());
    const auto start = std::chrono::system_clock::now() - 1h;
    // 25 outages of 2 s with 2 commands each make the 50 s and 50 commands entered again in the
    // counts and the outcome below. The events feed the list of outages, the other two the sums,
    // so the numbers must be changed together.
    for (int i = 0; i < 25; ++i)
        report.outageEnded({.port = "bay1",
                            .from = start + std::chrono::minutes(i),
                            .to = start + std::chrono::minutes(i) + 2s,
                            .length = 2s,
                            .notSent = 2});
    RunCounts counts;
    // The 50 that could not be sent are counted apart from the 10 sent. All 10 were answered well,
    // so HELP's own testcase passes and the failure is the run's alone.
    counts.commands[Command::Help].sent = 10;
    counts.commands[Command::Help].failed = 50;
    for (int i = 0; i < 10; ++i)
        counts.commands[Command::Help].judged(ReplyOutcome::Good);
    counts.away = {.outages = 25, .ended = 50s, .since = {}};
    const RunOutcome outcome{.sent = 10,
                             .answered = 10,
                             .lineErrors = 3,
                             .strict = true,
                             .notSent = 50,
                             .outages = 25,
                             .away = 50s,
                             .recordLost = {"the metrics (cannot write /m.prom: Read-only file "
                                            "system)"}};
    const std::string xml = report.text(counts, stateOf(outcome, true));
    test::TempDir dir;
    EXPECT_EQ(checked(dir, "report.xml", xml), "");
    const auto run = xml.substr(xml.find("name=\"run\""));
    const std::string runCase = run.substr(0, run.find("</testcase>"));
    // The first reason gives the failure its type, and the others follow after "also". The order
    // is not that of the verdict's numbers: commands not sent (7) come before line errors (6), and
    // the record (8) comes last.
    EXPECT_TRUE(contains(runCase, "<failure type=\"not-sent\" message=\"50 commands could not be "
                                  "sent (port away 50.0 s in 25 outages); also the device counted "
                                  "3 line errors (--strict); also the run&apos;s record is not "
                                  "whole: the metrics (cannot write /m.prom: Read-only file "
                                  "system)\">"))
        << runCase;
    // The list stops at kListed, and the "(5 more)" checked next is what remains of the 25
    // outages. Another limit needs another number there.
    EXPECT_EQ(occurrences(runCase, " bay1 away from "), JunitSuite::kListed) << runCase;
    EXPECT_TRUE(contains(runCase, "(5 more)\n")) << runCase;
    EXPECT_TRUE(contains(runCase, "), 2 commands not sent\n")) << runCase;
    EXPECT_TRUE(contains(runCase, "not whole: the metrics (cannot write /m.prom")) << runCase;
    EXPECT_TRUE(contains(xml, "<property name=\"port away\" value=\"50.0 s in 25 outages\"/>"))
        << xml;
    // The property gives the same reasons in the same order as the failure's message, after the
    // number of the first one, 7.
    EXPECT_TRUE(contains(xml, "<property name=\"verdict\" value=\"7, 50 commands could not be sent "
                              "(port away 50.0 s in 25 outages); also the device counted 3 line "
                              "errors (--strict); also the run&apos;s record is not whole: "))
        << xml;
    EXPECT_EQ(occurrences(xml, "<failure "), 1u) << "the commands were answered: only the run";
}

// A reply the run's end cut short is neither listed as bad nor makes its command fail, unless
// no reply of the run was judged whole.
TEST(JunitSuite, ACutReplyIsNoBadReply) {
    JunitSuite report(setup());
    report.replyClosed({.command = Command::Help,
                        .sentAt = std::chrono::system_clock::now(),
                        .silent = false,
                        .outcome = ReplyOutcome::Cut,
                        .firstByte = 5ms,
                        .complete = {},
                        .detail = {}});
    RunCounts counts;
    counts.commands[Command::Help].sent = 1;
    counts.commands[Command::Help].judged(ReplyOutcome::Cut);
    // One reply was answered and that one was cut, so none is left that was judged whole. That
    // makes verdict 3 although nothing was silent or bad.
    const RunOutcome outcome{.sent = 1, .answered = 1, .judgesText = true, .cut = 1};
    const std::string xml = report.text(counts, stateOf(outcome, true));
    test::TempDir dir;
    EXPECT_EQ(checked(dir, "report.xml", xml), "");
    EXPECT_TRUE(contains(xml, "message=\"0 silent, 0 bad (wrong 0, garbled 0, incomplete 0) of 1 "
                              "sent, not one judged whole (1 cut by the run&apos;s end)\""))
        << xml;
    // The searched text is the part that the lines for a silence ("no reply to HELP") and for a
    // bad reply ("wrong reply to HELP") have in common, so it rules out both.
    EXPECT_FALSE(contains(xml, " reply to HELP")) << "nothing listed as bad\n" << xml;
    EXPECT_TRUE(contains(xml, "<property name=\"verdict\" value=\"3, not one reply was judged "
                              "whole (1 was cut by the run&apos;s end)\"/>"))
        << xml;
}

// The order of the two escapings shows in the tab and the line feed: xmlText() alone would leave
// them, as its own table has it, but here they come out as \x09 and \x0A because the log's
// escaping went first. A reader of XML would otherwise turn them into spaces inside an attribute.
// Markup is untouched by the first step and becomes entities in the second.
TEST(JunitSuite, OutsideTextIsEscapedAsTheLogEscapesItAndThenForXml) {
    RunFileSetup odd = setup();
    odd.options = "--expect HELP=<a href=\"x\">&'\x01\x1b\x7f\xff\xc2\x85";
    odd.device = "/dev/tty\tUSB0\nx";
    const JunitSuite report(odd);
    const std::string xml = report.text(RunCounts{}, stateOf({}, true));
    test::TempDir dir;
    EXPECT_EQ(checked(dir, "report.xml", xml), "");
    EXPECT_TRUE(contains(xml, "value=\"--expect HELP=&lt;a href=&quot;x&quot;&gt;&amp;&apos;\\x01"
                              "\\x1B\\x7F\\xFF\\xC2\\x85\""))
        << xml;
    EXPECT_TRUE(contains(xml, "value=\"/dev/tty\\x09USB0\\x0Ax\"")) << xml;
}

struct XmlCase {
    const char* name;
    std::string text;
    std::string xml;
};

class XmlText : public testing::TestWithParam<XmlCase> {};

// An exact comparison, so it holds both ways: forbidden characters are replaced and allowed ones
// come through unchanged.
TEST_P(XmlText, LeavesNoCharacterXmlForbids) {
    EXPECT_EQ(xmlText(GetParam().text), GetParam().xml);
}

// ForbiddenControls gives its length, 4, because a string made from the bare literal would end at
// the zero byte. NonCharacters has two characters that XML forbids although they are valid UTF-8,
// followed by a neighbour that it allows and that must be kept. In NoUtf8 the last byte begins a
// character that never comes, so it is escaped like the byte before it.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlText,
    testing::Values(XmlCase{"Plain", "READY 42", "READY 42"},
                    XmlCase{"Markup", "<b>&\"'", "&lt;b&gt;&amp;&quot;&apos;"},
                    XmlCase{"AllowedControls", "a\tb\nc\rd", "a\tb\nc\rd"},
                    XmlCase{"ForbiddenControls", std::string("\x01\x1b\x00z", 4),
                            "\\x01\\x1B\\x00z"},
                    XmlCase{"Cyrillic", "привет", "привет"},
                    XmlCase{"NonCharacters", "\xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd",
                            "\\xEF\\xBF\\xBE\\xEF\\xBF\\xBF\xef\xbf\xbd"},
                    XmlCase{"NoUtf8", "\xff\xc3", "\\xFF\\xC3"}),
    test::ByName());

// A silent reply has the outcome Good here as well, so a series that went by the outcome without
// looking at the silent flag would count it as a reply.
ReplyEvent reply(bool silent, std::chrono::nanoseconds firstByte) {
    return {.command = Command::Help,
            .sentAt = std::chrono::system_clock::now(),
            .silent = silent,
            .outcome = ReplyOutcome::Good,
            .firstByte = firstByte,
            .complete = {},
            .detail = {}};
}

TEST(MetricsSeries, EverySeriesIsLabelledWithTheBayAndTheHistogramCountsEachReplyOnce) {
    MetricsSeries report(setup({Command::Info, Command::Help}));
    // Opened, closed and opened again: the port must read as open, 1, while its openings count 2.
    report.portOpened("bay1");
    report.portClosed("bay1");
    report.portOpened("bay1");
    RunCounts counts;
    // Two of the times lie exactly on a bucket's bound, which belongs to the bucket. Buckets are
    // cumulative: 1 ms gives 1 at 0.001, 3 ms makes it 2 at 0.005, it is still 2 at 5, 10 s makes
    // it 3 at 10, and 11 s is found in +Inf alone, 4.
    for (const std::chrono::nanoseconds time : {1ms, 3ms, 10000ms, 11000ms}) {
        report.replyClosed(reply(false, time));
        counts.commands[Command::Help].judged(ReplyOutcome::Good);
    }
    // A silence has no first byte. Were its 0 ms counted, the 0.001 bucket would hold 2 and the
    // histogram's count would be 5.
    report.replyClosed(reply(true, 0ms));
    counts.commands[Command::Help].sent = 5;
    counts.commands[Command::Help].silent = 1;
    counts.commands[Command::Info].failed = 2;
    // Entered in the counts but not given to the report as an event: the cut shows in the replies'
    // total, while the histogram, fed by events, stays at 4.
    counts.commands[Command::Help].judged(ReplyOutcome::Cut);
    counts.lineOf("bay1").counts.frame = 3;
    const std::string text = report.text(
        counts,
        stateOf({.sent = 5, .silent = 1, .answered = 5, .cut = 1, .outages = 2, .away = 2500ms},
                false),
        77);
    test::TempDir dir;
    EXPECT_EQ(checked(dir, "bay1.prom", text), "");

    const std::string help = "bay=\"bay1\",command=\"HELP\"";
    // Several series are expected at 0, such as INFO's sent and the parity errors. A counter that
    // first appears with its first event hides that event from Prometheus, which needs an earlier
    // sample to see a rise.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"vemra_commands_sent_total{" + help + "}", "5"},
        {"vemra_commands_sent_total{bay=\"bay1\",command=\"INFO\"}", "0"},
        {"vemra_replies_total{" + help + ",outcome=\"good\"}", "4"},
        {"vemra_replies_total{" + help + ",outcome=\"silent\"}", "1"},
        {"vemra_replies_total{" + help + ",outcome=\"cut\"}", "1"},
        {"vemra_replies_total{bay=\"bay1\",command=\"INFO\",outcome=\"cut\"}", "0"},
        {"vemra_port_outages_total{bay=\"bay1\"}", "2"},
        {"vemra_port_away_seconds_total{bay=\"bay1\"}", "2.5"},
        {"vemra_send_failures_total{bay=\"bay1\",command=\"INFO\"}", "2"},
        {"vemra_reply_first_byte_seconds_bucket{" + help + ",le=\"0.001\"}", "1"},
        {"vemra_reply_first_byte_seconds_bucket{" + help + ",le=\"0.005\"}", "2"},
        {"vemra_reply_first_byte_seconds_bucket{" + help + ",le=\"5\"}", "2"},
        {"vemra_reply_first_byte_seconds_bucket{" + help + ",le=\"10\"}", "3"},
        {"vemra_reply_first_byte_seconds_bucket{" + help + ",le=\"+Inf\"}", "4"},
        {"vemra_reply_first_byte_seconds_count{" + help + "}", "4"},
        {"vemra_reply_first_byte_seconds_count{bay=\"bay1\",command=\"INFO\"}", "0"},
        {"vemra_line_errors_total{bay=\"bay1\",kind=\"frame\"}", "3"},
        {"vemra_line_errors_total{bay=\"bay1\",kind=\"parity\"}", "0"},
        {"vemra_port_open{bay=\"bay1\"}", "1"},
        {"vemra_port_openings_total{bay=\"bay1\"}", "2"},
        {"vemra_run_verdict{bay=\"bay1\"}", "3"},
        {"vemra_log_dropped_bytes_total{bay=\"bay1\"}", "77"},
    };
    for (const auto& [series, value] : expected)
        EXPECT_EQ(test::sampleValue(text, series), value) << series << text;
    // 0.001 + 0.003 + 10 + 11 s, compared with a tolerance because such fractions have no exact
    // binary form.
    EXPECT_NEAR(
        std::stod(test::sampleValue(text, "vemra_reply_first_byte_seconds_sum{" + help + "}")),
        21.004, 1e-9);
    // The clock is read again here, later than in setup(), so the difference is the time the test
    // has taken since, promtool's run included. The 5 s allow for that.
    EXPECT_NEAR(
        std::stod(test::sampleValue(text, "vemra_run_start_time_seconds{bay=\"bay1\"}")),
        std::chrono::duration<double>((std::chrono::system_clock::now() - 1h).time_since_epoch())
            .count(),
        5);
    // Goes through every sample, so a series that the table above doesn't name must have the
    // prefix and the bay as its first label too. A timestamp would follow the value after a second
    // space.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#"))
            continue;
        EXPECT_TRUE(line.starts_with("vemra_") && contains(line, "{bay=\"bay1\"")) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 1)
            << "a value, no timestamp: " << line;
    }
}

// The time away and the outages are there from the start, at 0.
TEST(MetricsSeries, TheTimeAwayIsThereFromTheStart) {
    const MetricsSeries report(setup());
    const std::string text = report.text(RunCounts{}, stateOf({}, false), 0);
    test::TempDir dir;
    EXPECT_EQ(checked(dir, "bay1.prom", text), "");
    EXPECT_EQ(test::sampleValue(text, "vemra_port_away_seconds_total{bay=\"bay1\"}"), "0");
    EXPECT_EQ(test::sampleValue(text, "vemra_port_outages_total{bay=\"bay1\"}"), "0");
}

// The backslash, the quote and the line feed are what the Prometheus text format has escaped in a
// label's value. The backslash already in the text is doubled, but those added for the quote and
// the line feed are not doubled again.
TEST(MetricsSeries, LabelValuesAreEscaped) {
    EXPECT_EQ(labelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
}

// A report's temporary is made beside it, never in the temporary folder: under the unit's
// PrivateTmp and a read-only root a rename from there fails, and no report would ever appear.
TEST(RunFile, ItsTemporaryIsMadeBesideItAndRenamedIntoPlace) {
    test::TempDir dir;
    // Non-blocking, so that the reading loop below ends once the queue is empty. Otherwise its
    // last read would wait for an event that never comes.
    const sys::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // Set before the file is written, as inotify reports only what happens after the watch is
    // added. A creation gives the temporary's name, a move the name it is given.
    ASSERT_GE(::inotify_add_watch(watch.get(), dir.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const char* const before = std::getenv("TMPDIR");
    // Copied before the variable is changed, since setenv may invalidate the text that getenv
    // pointed to. From then on the pointer only tells whether TMPDIR was set at all.
    const std::string kept = before ? before : "";
    ::setenv("TMPDIR", (dir / "no-temporary-folder").c_str(), 1);
    // TMPDIR now names a folder that doesn't exist, so a temporary sought there could not be made
    // and the call would not succeed.
    const bool written = replaceRunFile((dir / "bay1.xml").string(), "<testsuites/>\n", 0644);
    // Put back before the result is asserted: a failed ASSERT leaves the test at once, and the
    // tests after it in this process would get the wrong TMPDIR.
    before ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR");
    ASSERT_TRUE(written);
    EXPECT_EQ(test::readFile(dir / "bay1.xml"), "<testsuites/>\n");
    std::vector<std::string> events;
    // Aligned for the inotify_event records that are read in place from it. It has ample room for
    // one event with the longest file name, without which read would fail.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len > 0 ? event->name : "";
            // The temporary's name varies after its prefix, so it is cut down to a fixed text that
            // can be compared.
            events.push_back(((event->mask & IN_CREATE) ? "made " : "renamed to ") +
                             (name.starts_with(".bay1.xml.tmp") ? ".bay1.xml.tmp*" : name));
            // Records differ in length: the header is followed by len bytes of name, padding
            // included, so the next one begins after both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // The whole list is compared. Writing straight to the report would show as "made bay1.xml", a
    // temporary from another folder would lack the "made" before the rename, and a second
    // temporary would add an entry.
    EXPECT_EQ(events, (std::vector<std::string>{"made .bay1.xml.tmp*", "renamed to bay1.xml"}));
}

} // namespace
} // namespace vemra::soak

// vemra-soak's verdict: the exit code is the first reason that applies, and the words name every
// one, worst first.

#include "logformat/log_format.h"
#include "logformat/soak_verdict.h"
#include "table_names.h"

#include <gtest/gtest.h>

namespace vemra::soak {
namespace {

using namespace std::chrono_literals;

// The exit code is the first that applies: 2, 1, 4, 3, 7, 5, 6, 8, 0; the words name every one
// that applies, in that order.
struct VerdictCase {
    // The test body doesn't read this. It is there to name the case in the test's output, so it
    // has to satisfy GoogleTest: unique within the table, not empty, and made of letters, digits
    // or underscores.
    const char* name;
    // Written with designated initializers, so fields must appear in the order RunOutcome declares
    // them, and any field left out keeps its default. The table leans on those defaults: a row
    // that doesn't mention the port, the reply check, the text judging or strictness expects a
    // port that opened, a check that is on, and the other two off.
    RunOutcome outcome;
    // Checked apart from the list below, so a row that fills the list must put this same verdict
    // first in it.
    Verdict verdict;
    // Compared in order as well as in content. Left empty, it demands that no second reason comes
    // back: BadOptionsOutrankAll expects BadOptions alone although its port didn't open, 3
    // commands weren't sent and the log was lost, while NotOpenedAndTheRecordLost does list both
    // of its reasons.
    std::vector<Verdict> all = {}; // every one that applies; empty: the verdict alone
    // Must not be null, since the test reads its first character to see whether there is anything
    // to compare.
    const char* words = "";        // the reasons as the run end line gives them; "": not checked
};

// Holds no state of its own; it ties the parameter type to the suite, and each row of the table
// runs as a separate test.
class VerdictTable : public testing::TestWithParam<VerdictCase> {};

// Puts one outcome through three functions that have to agree: the single verdict, the ordered
// list of verdicts, and the reasons that become words. The checks are EXPECTs, so one wrong row
// shows each disagreement at once instead of stopping at the first.
TEST_P(VerdictTable, GivesTheFirstCodeThatAppliesAndNamesEveryReason) {
    const VerdictCase& c = GetParam();
    EXPECT_EQ(verdictOf(c.outcome), c.verdict);
    // An empty list stands for a list of one: OneSilent expects {Silent}, and a passing run
    // expects {Answered}, not an empty vector.
    EXPECT_EQ(verdictsOf(c.outcome), c.all.empty() ? std::vector{c.verdict} : c.all);
    const auto reasons = reasonsOf(c.outcome);
    // There is one reason for each verdict, a pass included, so EveryReasonAtOnce needs 5 and
    // AllAnswered 1. This is the only check on the reasons in rows that give no words.
    EXPECT_EQ(reasons.size(), c.all.empty() ? 1u : c.all.size());
    if (*c.words) {
        // The first reason stands by itself and a second follows "; also ". With 1 silent command,
        // 7 not sent and 75 s away in 2 outages, the text is "1 silent command; also 7 commands
        // could not be sent (port away 1m 15s in 2 outages)".
        EXPECT_EQ(logformat::reasonsText(reasons), c.words);
    }
}

// One entry of recordLost, which the reason quotes word for word after "the run's record is not
// whole: ". The expected words below spell it out again, so a change here has to be made there
// too.
const std::string kLogLost = "the log (cannot write /dev/full: No space left on device, from "
                             "14:20:01.002)";

// Many rows come in pairs that differ in one switch: 1 bad reply gives BadReplies only if the text
// is judged, and 2 line errors count only when strict. With the reply check off, silent, bad and
// cut replies and line errors stop counting, but an unopened port, nothing sent, unsent commands
// and a lost record still fail the run. Cut replies are taken off the answered ones: 1 answered
// and 1 cut leaves none judged, hence Silent, while 3 answered and 1 cut leaves 2 and passes.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, VerdictTable,
    testing::Values(
        VerdictCase{"AllAnswered",
                    {.sent = 120, .answered = 120},
                    Verdict::Answered,
                    {},
                    "every command that went out was answered"},
        VerdictCase{"OneSilent",
                    {.sent = 120, .silent = 1, .answered = 119},
                    Verdict::Silent,
                    {},
                    "1 silent command"},
        VerdictCase{
            "AllSilent", {.sent = 5, .silent = 5}, Verdict::Silent, {}, "5 silent commands"},
        VerdictCase{"TheOnlyCommandStillOpenAtTheEnd",
                    {.sent = 1},
                    Verdict::Silent,
                    {},
                    "not one command that went out was answered"},
        VerdictCase{"BadRepliesWhenTheirTextIsJudged",
                    {.sent = 10, .answered = 10, .bad = 1, .judgesText = true},
                    Verdict::BadReplies,
                    {},
                    "1 reply was wrong, garbled or incomplete"},
        VerdictCase{"BadRepliesChangeNothingWhenTheirTextIsNotJudged",
                    {.sent = 10, .answered = 10, .bad = 1},
                    Verdict::Answered},
        VerdictCase{"SilentOutranksBadReplies",
                    {.sent = 10, .silent = 1, .answered = 9, .bad = 1, .judgesText = true},
                    Verdict::Silent,
                    {Verdict::Silent, Verdict::BadReplies}},
        VerdictCase{"LineErrorsWhenStrict",
                    {.sent = 10, .answered = 10, .lineErrors = 2, .strict = true},
                    Verdict::LineErrors,
                    {},
                    "the device counted 2 line errors (--strict)"},
        VerdictCase{"LineErrorsChangeNothingWhenNotStrict",
                    {.sent = 10, .answered = 10, .lineErrors = 2},
                    Verdict::Answered},
        VerdictCase{"BadRepliesOutrankLineErrors",
                    {.sent = 10,
                     .answered = 10,
                     .bad = 1,
                     .lineErrors = 2,
                     .judgesText = true,
                     .strict = true},
                    Verdict::BadReplies,
                    {Verdict::BadReplies, Verdict::LineErrors}},
        VerdictCase{"NothingSent", {.sent = 0}, Verdict::NothingSent},
        VerdictCase{"NotOpenedOutranksNothingSent",
                    {.portOpenedAtStart = false, .sent = 0},
                    Verdict::PortNotOpened},
        VerdictCase{"BadOptionsOutrankAll",
                    {.badOptions = true,
                     .portOpenedAtStart = false,
                     .sent = 0,
                     .notSent = 3,
                     .recordLost = {kLogLost}},
                    Verdict::BadOptions},
        VerdictCase{"CheckOffNeverSilent",
                    {.sent = 9, .silent = 3, .replyCheck = false},
                    Verdict::Answered,
                    {},
                    "commands went out (the reply check was off)"},
        VerdictCase{"CheckOffJudgesNothing",
                    {.sent = 9,
                     .bad = 3,
                     .lineErrors = 1,
                     .replyCheck = false,
                     .judgesText = true,
                     .strict = true,
                     .cut = 1},
                    Verdict::Answered},
        VerdictCase{"CheckOffNothingSent", {.sent = 0, .replyCheck = false}, Verdict::NothingSent},
        VerdictCase{"CheckOffNotOpened",
                    {.portOpenedAtStart = false, .replyCheck = false},
                    Verdict::PortNotOpened},
        // Commands that could not be sent fail the run, the reply check on or off.
        VerdictCase{"CommandsNotSentInAnOutage",
                    {.sent = 10, .answered = 10, .notSent = 7, .outages = 1, .away = 15200ms},
                    Verdict::NotSent,
                    {},
                    "7 commands could not be sent (port away 15.2 s in 1 outage)"},
        VerdictCase{"ARefusedWriteWithTheCheckOff",
                    {.sent = 9, .replyCheck = false, .notSent = 1},
                    Verdict::NotSent,
                    {},
                    "1 command could not be sent"},
        VerdictCase{
            "SilentOutranksNotSent",
            {.sent = 10, .silent = 1, .answered = 9, .notSent = 7, .outages = 2, .away = 75s},
            Verdict::Silent,
            {Verdict::Silent, Verdict::NotSent},
            "1 silent command; also 7 commands could not be sent (port away 1m 15s in 2 "
            "outages)"},
        VerdictCase{"NothingSentOutranksNotSent",
                    {.sent = 0, .notSent = 3, .outages = 1, .away = 3s},
                    Verdict::NothingSent,
                    {Verdict::NothingSent, Verdict::NotSent},
                    "not one command went out; also 3 commands could not be sent (port away 3.0 s "
                    "in 1 outage)"},
        VerdictCase{"NotSentOutranksBadReplies",
                    {.sent = 10, .answered = 10, .bad = 2, .judgesText = true, .notSent = 1},
                    Verdict::NotSent,
                    {Verdict::NotSent, Verdict::BadReplies},
                    "1 command could not be sent; also 2 replies were wrong, garbled or "
                    "incomplete"},
        // A record that is not whole never passes, and comes after every other code.
        VerdictCase{"RecordNotWhole",
                    {.sent = 10, .answered = 10, .recordLost = {kLogLost}},
                    Verdict::RecordNotWhole,
                    {},
                    "the run's record is not whole: the log (cannot write /dev/full: No space "
                    "left on device, from 14:20:01.002)"},
        VerdictCase{"RecordNotWholeWithTheCheckOff",
                    {.sent = 10, .replyCheck = false, .recordLost = {kLogLost, "the metrics"}},
                    Verdict::RecordNotWhole,
                    {},
                    "the run's record is not whole: the log (cannot write /dev/full: No space "
                    "left on device, from 14:20:01.002) and the metrics"},
        VerdictCase{
            "LineErrorsOutrankTheRecord",
            {.sent = 10, .answered = 10, .lineErrors = 1, .strict = true, .recordLost = {kLogLost}},
            Verdict::LineErrors,
            {Verdict::LineErrors, Verdict::RecordNotWhole}},
        VerdictCase{"NotOpenedAndTheRecordLost",
                    {.portOpenedAtStart = false, .recordLost = {kLogLost}},
                    Verdict::PortNotOpened,
                    {Verdict::PortNotOpened, Verdict::RecordNotWhole}},
        VerdictCase{"EveryReasonAtOnce",
                    {.sent = 10,
                     .silent = 1,
                     .answered = 9,
                     .bad = 1,
                     .lineErrors = 1,
                     .judgesText = true,
                     .strict = true,
                     .notSent = 1,
                     .recordLost = {kLogLost}},
                    Verdict::Silent,
                    {Verdict::Silent, Verdict::NotSent, Verdict::BadReplies, Verdict::LineErrors,
                     Verdict::RecordNotWhole}},
        // A reply the run's end cut short is answered but judged neither way.
        VerdictCase{"EveryReplyCut",
                    {.sent = 1, .answered = 1, .judgesText = true, .cut = 1},
                    Verdict::Silent,
                    {},
                    "not one reply was judged whole (1 was cut by the run's end)"},
        VerdictCase{"ACutReplyBesideJudgedOnes",
                    {.sent = 3, .answered = 3, .judgesText = true, .cut = 1},
                    Verdict::Answered,
                    {},
                    "every command that went out was answered, and every reply was as it should "
                    "be"},
        VerdictCase{"CutRepliesWithTheCheckOff",
                    {.sent = 1, .answered = 1, .replyCheck = false, .cut = 1},
                    Verdict::Answered}),
    test::ByName());

// Pins the numbers themselves, which callers of the program see as its exit status. They don't
// follow the order of precedence, so verdicts can't be ranked by comparing codes: a run with 3, 7,
// 5, 6 and 8 all applying exits with 3. Nothing here loops over the enum, so a new verdict needs
// its own line.
TEST(Verdict, CodesAreTheDocumentedOnes) {
    // With the reply check off, this says only that commands went out and none failed to be sent,
    // not that the device replied.
    EXPECT_EQ(exitCodeOf(Verdict::Answered), 0);
    EXPECT_EQ(exitCodeOf(Verdict::PortNotOpened), 1);
    EXPECT_EQ(exitCodeOf(Verdict::BadOptions), 2);
    // Covers more than counted silences: also a run where no command was answered, such as one
    // still open at the end, and one where every reply was cut short.
    EXPECT_EQ(exitCodeOf(Verdict::Silent), 3);
    EXPECT_EQ(exitCodeOf(Verdict::NothingSent), 4);
    EXPECT_EQ(exitCodeOf(Verdict::BadReplies), 5);
    EXPECT_EQ(exitCodeOf(Verdict::LineErrors), 6);
    // Outranks 5 and 6 despite the higher number, and applies whether or not the reply check is
    // on.
    EXPECT_EQ(exitCodeOf(Verdict::NotSent), 7);
    // Becomes the exit code only when no other failure applies; otherwise the lost record is named
    // after the others.
    EXPECT_EQ(exitCodeOf(Verdict::RecordNotWhole), 8);
}

} // namespace
} // namespace vemra::soak

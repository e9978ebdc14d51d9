// The reply check, as a table of event sequences: each step happens at a time in milliseconds,
// under the reply rules of its case, and the windows that close (how, the outcome, the times to
// the millisecond) are compared as a whole list.

#include "exercise/reply_check.h"
#include "table_names.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vemra {
namespace {

using namespace std::chrono_literals;

struct Step {
    enum Kind { Send, Receive, Expire, LineError, Typed, RunEnd } kind;
    int atMs = 0;
    Command command = Command::Info; // Send
    std::string bytes = {};          // Receive; LineError: why
};

Step send(int at, Command command) {
    return {.kind = Step::Send, .atMs = at, .command = command};
}
Step receive(int at, std::string bytes) {
    return {.kind = Step::Receive, .atMs = at, .bytes = std::move(bytes)};
}
Step expire(int at) {
    return {.kind = Step::Expire, .atMs = at};
}
Step lineError(std::string why) {
    return {.kind = Step::LineError, .bytes = std::move(why)};
}
Step typed() {
    return {.kind = Step::Typed};
}
Step runEnd(int at) {
    return {.kind = Step::RunEnd, .atMs = at};
}

struct ReplyCase {
    const char* name;
    std::vector<Step> steps;
    // "HELP timed out", "SETS next command", "HELP good first 150 complete 160",
    // "INFO garbled first 10: byte 0x01 at 3", with " typed" and " beyond N" where they apply.
    std::vector<std::string> closed;
    std::string openAtEnd = {}; // the command still waiting, or ""
    const char* prompt = nullptr;
    const char* infoPattern = nullptr;
};

std::string textOf(Command command) {
    return std::string(commandRow(command).text);
}

int ms(std::chrono::nanoseconds time) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(time).count());
}

std::string describe(const ClosedWindow& window) {
    std::string text = textOf(window.command) + " ";
    switch (window.how) {
    case ClosedWindow::How::TimedOut:
        return text + "timed out";
    case ClosedWindow::How::NextCommand:
        return text + "next command";
    case ClosedWindow::How::Answered:
        break;
    }
    text += std::string(outcomeName(window.judgement.outcome)) + " first " +
            std::to_string(ms(window.firstByte));
    if (window.complete)
        text += " complete " + std::to_string(ms(*window.complete));
    if (!window.judgement.why.empty())
        text += ": " + window.judgement.why;
    if (window.typedInto)
        text += " typed";
    if (window.beyond > 0)
        text += " beyond " + std::to_string(window.beyond);
    return text;
}

class ReplyWindow : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyWindow, ClosesAsTheRuleSays) {
    const ReplyCase& c = GetParam();
    ReplyRules rules;
    if (c.prompt)
        rules.prompt = c.prompt;
    if (c.infoPattern)
        rules.patterns[Command::Info] = std::get<ReplyPattern>(patternFromText(c.infoPattern));
    ReplyCheck check(2s, std::move(rules));
    const SteadyTime start{};
    std::vector<std::string> closed;
    for (const Step& step : c.steps) {
        const SteadyTime at = start + std::chrono::milliseconds(step.atMs);
        std::optional<ClosedWindow> window;
        switch (step.kind) {
        case Step::Send:
            window = check.commandSent(step.command, at);
            break;
        case Step::Receive:
            window =
                check.received(std::span(reinterpret_cast<const std::uint8_t*>(step.bytes.data()),
                                         step.bytes.size()),
                               at);
            break;
        case Step::Expire:
            window = check.expire(at);
            break;
        case Step::LineError:
            check.lineError(step.bytes);
            break;
        case Step::Typed:
            check.typed();
            break;
        case Step::RunEnd:
            window = check.runEnds(at);
            break;
        }
        if (window)
            closed.push_back(describe(*window));
    }
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(check.openCommand() ? textOf(*check.openCommand()) : "", c.openAtEnd);
}

const std::string kBig(70 * 1024, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyWindow,
    testing::Values(
        // Silences, as ever.
        ReplyCase{.name = "EchoOnlyIsSilent",
                  .steps = {send(0, Command::Help), receive(100, "HELP\r\n"), expire(2000)},
                  .closed = {"HELP timed out"}},
        ReplyCase{.name = "EchoSplitAcrossBatchesIsStillAnEcho",
                  .steps = {send(0, Command::Sets), receive(10, "SE"), receive(20, "TS\r"),
                            receive(40, "\n"), expire(2000)},
                  .closed = {"SETS timed out"}},
        ReplyCase{.name = "NothingByTheTimeoutIsSilent",
                  .steps = {send(0, Command::Help), expire(1999), expire(2000)},
                  .closed = {"HELP timed out"}},
        ReplyCase{.name = "BytesAfterTheTimeoutAnswerNothing",
                  .steps = {send(0, Command::Help), receive(2500, "late\r\n")},
                  .closed = {"HELP timed out"}},
        ReplyCase{.name = "TheNextSendClosesASilentWindow",
                  .steps = {send(0, Command::Help), send(500, Command::Info)},
                  .closed = {"HELP next command"},
                  .openAtEnd = "INFO"},
        ReplyCase{.name = "BytesBeforeAnySendAnswerNothing",
                  .steps = {receive(0, "boot\r\n"), send(100, Command::Help)},
                  .closed = {},
                  .openAtEnd = "HELP"},
        // Without a prompt a reply ends when the line has been quiet for the timeout.
        ReplyCase{.name = "AReplyEndsAfterItsQuiet",
                  .steps = {send(0, Command::Help), receive(300, "HELP: INFO\r\n"),
                            receive(400, "OK\r\n"), expire(2399), expire(2400)},
                  .closed = {"HELP good first 300"}},
        ReplyCase{
            .name = "TheFirstByteAfterTheEchoInTheSameBatchIsTimed",
            .steps = {send(0, Command::Errors), receive(100, "ERRORS\r\nCRC 0\r\n"), expire(2100)},
            .closed = {"ERRORS good first 100"}},
        ReplyCase{.name = "AByteOffTheEchoIsAReply",
                  .steps = {send(0, Command::Help), receive(10, "HELX"), send(50, Command::Sets)},
                  .closed = {"HELP good first 10"},
                  .openAtEnd = "SETS"},
        ReplyCase{.name = "AnEchoInAnotherLetterCaseIsStillAnEcho",
                  .steps = {send(0, Command::Help), receive(10, "help\r\n"), expire(2000)},
                  .closed = {"HELP timed out"}},
        ReplyCase{.name = "AnyRunOfCrAndLfEndsAnEcho",
                  .steps = {send(0, Command::Help), receive(10, "HELP\n\r"), receive(20, "\r\r\n"),
                            expire(2000)},
                  .closed = {"HELP timed out"}},
        ReplyCase{.name = "AnEchoRepeatedIsStillAnEcho",
                  .steps = {send(0, Command::Help), receive(10, "HELP\r\nhe"), receive(20, "lp\r"),
                            receive(30, "\nHelp\r\r\n"), expire(2000)},
                  .closed = {"HELP timed out"}},
        ReplyCase{.name = "AReplyAfterARepeatedEchoIsTimedAtItsFirstByte",
                  .steps = {send(0, Command::Help), receive(10, "HELP\r\nHELP\r\n"),
                            receive(40, "Commands\r\n> ")},
                  .closed = {"HELP good first 40 complete 40"},
                  .prompt = "> "},
        ReplyCase{
            .name = "AReplyThatBeginsWithTheCommandsLettersKeepsThem",
            .steps = {send(0, Command::Info), receive(10, "INF"), receive(20, "ORMATION\r\n> ")},
            .closed = {"INFO good first 20 complete 20"},
            .prompt = "> ",
            .infoPattern = "^INFORMATION$"},
        // With a prompt: it ends the reply, and the complete time is its last byte's.
        ReplyCase{.name = "ThePromptEndsTheReply",
                  .steps = {send(0, Command::Help), receive(100, "HELP\r\n"),
                            receive(150, "OK\r\n"), receive(160, "> ")},
                  .closed = {"HELP good first 150 complete 160"},
                  .prompt = "> "},
        ReplyCase{.name = "APromptSplitAcrossBatchesStillEndsIt",
                  .steps = {send(0, Command::Help), receive(150, "OK\r\n>"), receive(170, " ")},
                  .closed = {"HELP good first 150 complete 170"},
                  .prompt = "> "},
        ReplyCase{.name = "AReplyThatKeepsTricklingInGoesOnPastTheTimeoutFromItsSend",
                  .steps = {send(0, Command::Help), receive(100, "O"), receive(1900, "K"),
                            receive(3700, "\r\n"), expire(5600), receive(5650, "> ")},
                  .closed = {"HELP good first 100 complete 5650"},
                  .prompt = "> "},
        ReplyCase{.name = "APromptOfThreeBytesArrivingOneByteAReadEndsTheReply",
                  .steps = {send(0, Command::Help), receive(10, "OK"), receive(20, "\r"),
                            receive(30, "\n"), receive(40, ">")},
                  .closed = {"HELP good first 10 complete 40"},
                  .prompt = "\r\n>"},
        ReplyCase{.name = "ThePartOfASplitPromptAlreadyGatheredIsNoPartOfTheJudgedReply",
                  .steps = {send(0, Command::Info), receive(10, "MODEL VR-1\r"), receive(20, "\n"),
                            receive(30, "> ")},
                  .closed = {"INFO good first 10 complete 30"},
                  .prompt = "\r\n> ",
                  .infoPattern = "^MODEL VR-1\\z"},
        ReplyCase{.name = "NoPromptWithinTheQuietIsIncomplete",
                  .steps = {send(0, Command::Help), receive(150, "OK\r\n"), expire(2150)},
                  .closed = {"HELP incomplete first 150"},
                  .prompt = "> "},
        ReplyCase{
            .name = "NoPromptBeforeTheNextCommandIsIncomplete",
            .steps = {send(0, Command::Help), receive(150, "OK\r\n"), send(1000, Command::Info)},
            .closed = {"HELP incomplete first 150"},
            .openAtEnd = "INFO",
            .prompt = "> "},
        // Garbled: a byte no text holds, or a line error while the window was open.
        ReplyCase{.name = "AByteNoTextHoldsIsGarbled",
                  .steps = {send(0, Command::Info), receive(10, "MO\x01L\r\n> ")},
                  .closed = {"INFO garbled first 10 complete 10: byte 0x01 at 3"},
                  .prompt = "> ",
                  .infoPattern = "^MODEL"},
        ReplyCase{.name = "TextControlBytesAreNoGarble",
                  .steps = {send(0, Command::Help), receive(10, "\a\b\t\n\v\f\r\x1bok\r\n> ")},
                  .closed = {"HELP good first 10 complete 10"},
                  .prompt = "> "},
        ReplyCase{
            .name = "ALineErrorWhileTheWindowIsOpenGarblesTheReply",
            .steps = {send(0, Command::Help), lineError("2 frame errors"), receive(20, "OK\r\n> ")},
            .closed = {"HELP garbled first 20 complete 20: 2 frame errors"},
            .prompt = "> "},
        // Wrong: a pattern that the reply (echo and prompt left out) does not match.
        ReplyCase{.name = "AReplyThatIsNotThePatternIsWrong",
                  .steps = {send(0, Command::Info), receive(5, "INFO\r\n"),
                            receive(10, "?UNKNOWN COMMAND: INFO\r\n> ")},
                  .closed = {"INFO wrong first 10 complete 10"},
                  .prompt = "> ",
                  .infoPattern = "^MODEL "},
        ReplyCase{.name = "APatternAnchorsAtEveryLineEndCrLfCrOrLf",
                  .steps = {send(0, Command::Info), receive(10, "hello\rMODEL VR-1\r\n> ")},
                  .closed = {"INFO good first 10 complete 10"},
                  .prompt = "> ",
                  .infoPattern = "^MODEL VR-1$"},
        ReplyCase{.name = "ThePromptIsNoPartOfWhatThePatternSees",
                  .steps = {send(0, Command::Info), receive(10, "MODEL\r\n> ")},
                  .closed = {"INFO wrong first 10 complete 10"},
                  .prompt = "> ",
                  .infoPattern = "> $"},
        ReplyCase{.name = "APatternOfAnotherCommandJudgesNothing",
                  .steps = {send(0, Command::Help), receive(10, "anything\r\n> ")},
                  .closed = {"HELP good first 10 complete 10"},
                  .prompt = "> ",
                  .infoPattern = "^MODEL"},
        // What the judgement carries along.
        ReplyCase{.name = "KeysTypedIntoTheWindowAreNoted",
                  .steps = {send(0, Command::Help), typed(), receive(10, "HELP\r\n> ")},
                  .closed = {"HELP good first 10 complete 10 typed"},
                  .prompt = "> "},
        ReplyCase{.name = "AReplyPastItsLimitIsJudgedOnItsStartAndTheRestCounted",
                  .steps = {send(0, Command::Help), receive(10, kBig), receive(20, "> ")},
                  .closed = {"HELP good first 10 complete 20 beyond 6144"},
                  .prompt = "> "},
        // A reply the run's end cut short is neither good nor bad, whatever it holds so far.
        ReplyCase{.name = "TheRunEndCutsAReplyUnderWayWithoutBlame",
                  .steps = {send(0, Command::Info), receive(10, "?UNKNOWN"), runEnd(20)},
                  .closed = {"INFO cut first 10"},
                  .prompt = "> ",
                  .infoPattern = "^MODEL"},
        ReplyCase{.name = "ACutReplyIsCutAlsoWithAByteNoTextHolds",
                  .steps = {send(0, Command::Info), receive(10, "MODEL"),
                            lineError("1 frame error"), runEnd(20)},
                  .closed = {"INFO cut first 10"},
                  .prompt = "> "},
        ReplyCase{.name = "AWindowStillWaitingAtTheEndIsOpen",
                  .steps = {send(0, Command::Errors), receive(10, "ERR"), runEnd(20)},
                  .closed = {},
                  .openAtEnd = "ERRORS"}),
    test::ByName());

TEST(ReplyWindow, ATimeoutOfZeroOpensNoWindow) {
    ReplyCheck check(0s);
    EXPECT_FALSE(check.enabled());
    EXPECT_EQ(check.commandSent(Command::Help, SteadyTime{}), std::nullopt);
    EXPECT_EQ(check.openCommand(), std::nullopt);
    EXPECT_EQ(check.deadline(), std::nullopt);
    EXPECT_EQ(check.expire(SteadyTime{} + 10s), std::nullopt);
}

TEST(ReplyWindow, TheDeadlineIsTheTimeoutAfterTheClocksStartThenAfterTheLastByte) {
    ReplyCheck check(1500ms);
    check.commandSent(Command::Info, SteadyTime{} + 10s);
    EXPECT_EQ(check.deadline(), SteadyTime{} + 11500ms);
    EXPECT_TRUE(check.waiting());
    const std::string reply = "MODEL";
    check.received(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()),
                   SteadyTime{} + 10200ms);
    EXPECT_FALSE(check.waiting());
    EXPECT_EQ(check.deadline(), SteadyTime{} + 11700ms);
}

TEST(ReplyWindow, TheJudgedBytesLeaveOutTheEchoAndThePrompt) {
    ReplyRules rules;
    rules.prompt = "\r\n> ";
    ReplyCheck check(2s, std::move(rules));
    check.commandSent(Command::Sets, SteadyTime{});
    const std::string bytes = "SETS\r\nFREQ 145\r\n> more";
    const auto closed =
        check.received(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                       SteadyTime{} + 5ms);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->reply, "FREQ 145");
}

} // namespace
} // namespace vemra

// The reply-window rule, as a table of event sequences: each step happens at a time in
// milliseconds, and the windows that close are compared as a whole list.

#include "exercise/reply_check.h"
#include "table_names.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vemra {
namespace {

using namespace std::chrono_literals;

struct Step {
    enum Kind { Send, Receive, Expire } kind;
    int atMs;
    Command command = Command::Info; // Send
    std::string bytes = {};          // Receive
};

Step send(int at, Command command) {
    return {Step::Send, at, command};
}
Step receive(int at, std::string bytes) {
    return {Step::Receive, at, Command::Info, std::move(bytes)};
}
Step expire(int at) {
    return {Step::Expire, at};
}

struct ReplyCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> closed; // "HELP answered", "INFO timed out", "SETS next command"
    std::string openAtEnd;           // the row still open, or ""
};

std::string textOf(Command command) {
    return std::string(specOf(command).text);
}

std::string describe(const ClosedWindow& window) {
    const char* how = window.how == ClosedWindow::How::Answered   ? "answered"
                      : window.how == ClosedWindow::How::TimedOut ? "timed out"
                                                                  : "next command";
    return textOf(window.command) + " " + how;
}

class ReplyWindow : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyWindow, ClosesAsTheRuleSays) {
    const ReplyCase& c = GetParam();
    ReplyCheck check(2s);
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
        }
        if (window)
            closed.push_back(describe(*window));
    }
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(check.openCommand() ? textOf(*check.openCommand()) : "", c.openAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyWindow,
    testing::Values(ReplyCase{"ReplyAnswers",
                              {send(0, Command::Help), receive(300, "HELP: INFO ERRORS\r\n")},
                              {"HELP answered"},
                              ""},
                    ReplyCase{"EchoOnlyIsSilent",
                              {send(0, Command::Help), receive(100, "HELP\r\n"), expire(2000)},
                              {"HELP timed out"},
                              ""},
                    ReplyCase{"EchoWithoutLineFeedIsSilent",
                              {send(0, Command::Help), receive(100, "HELP\r"), expire(2000)},
                              {"HELP timed out"},
                              ""},
                    ReplyCase{
                        "EchoThenReplyAnswers",
                        {send(0, Command::Help), receive(100, "HELP\r\n"), receive(400, "> ")},
                        {"HELP answered"},
                        ""},
                    ReplyCase{"EchoAndReplyInOneBatchAnswer",
                              {send(0, Command::Errors), receive(100, "ERRORS\r\nCRC 0\r\n")},
                              {"ERRORS answered"},
                              ""},
                    ReplyCase{"EchoSplitAcrossBatchesIsStillAnEcho",
                              {send(0, Command::Sets), receive(10, "SE"), receive(20, "TS"),
                               receive(30, "\r"), receive(40, "\n"), expire(2000)},
                              {"SETS timed out"},
                              ""},
                    ReplyCase{"ReplySplitAcrossBatchesAnswersAtItsFirstByte",
                              {send(0, Command::Sets), receive(10, "SETS\r"), receive(20, "\nFREQ"),
                               receive(30, " 145\r\n")},
                              {"SETS answered"},
                              ""},
                    ReplyCase{"AnythingThatIsNoEchoAnswersEvenAnEarlierAnswersTail",
                              {send(0, Command::Info), receive(10, "ok\r\n")},
                              {"INFO answered"},
                              ""},
                    ReplyCase{"AByteOffTheEchoIsAReply",
                              {send(0, Command::Help), receive(10, "HELX")},
                              {"HELP answered"},
                              ""},
                    ReplyCase{"ASecondCarriageReturnInsteadOfTheLineFeedIsAReply",
                              {send(0, Command::Help), receive(10, "HELP\r\r")},
                              {"HELP answered"},
                              ""},
                    ReplyCase{"NothingByTheTimeoutIsSilent",
                              {send(0, Command::Help), expire(1999), expire(2000)},
                              {"HELP timed out"},
                              ""},
                    ReplyCase{"BytesAfterTheTimeoutAnswerNothing",
                              {send(0, Command::Help), receive(2500, "late\r\n")},
                              {"HELP timed out"},
                              ""},
                    ReplyCase{"TheNextSendClosesASilentWindow",
                              {send(0, Command::Help), send(500, Command::Info), receive(600, "x")},
                              {"HELP next command", "INFO answered"},
                              ""},
                    ReplyCase{"ASendAfterTheTimeoutFindsItTimedOut",
                              {send(0, Command::Help), send(2500, Command::Help)},
                              {"HELP timed out"},
                              "HELP"},
                    ReplyCase{"BytesBeforeAnySendAnswerNothing",
                              {receive(0, "boot\r\n"), send(100, Command::Help)},
                              {},
                              "HELP"},
                    ReplyCase{"AWindowStillWaitingAtTheEndIsOpen",
                              {send(0, Command::Errors), receive(10, "ERR")},
                              {},
                              "ERRORS"}),
    test::ByName());

TEST(ReplyWindow, ATimeoutOfZeroOpensNoWindow) {
    ReplyCheck check(0s);
    EXPECT_FALSE(check.enabled());
    EXPECT_EQ(check.commandSent(Command::Help, SteadyTime{}), std::nullopt);
    EXPECT_EQ(check.openCommand(), std::nullopt);
    EXPECT_EQ(check.deadline(), std::nullopt);
    EXPECT_EQ(check.expire(SteadyTime{} + 10s), std::nullopt);
}

TEST(ReplyWindow, TheDeadlineIsTheTimeoutAfterTheSend) {
    ReplyCheck check(1500ms);
    check.commandSent(Command::Info, SteadyTime{} + 10s);
    EXPECT_EQ(check.deadline(), SteadyTime{} + 11500ms);
}

} // namespace
} // namespace vemra

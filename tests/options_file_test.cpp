// vemra-soak's options file: its shell-like words, split as a shell splits them, and an open
// quote named by the line it opened on.

#include "soak/options_file.h"
#include "table_names.h"

#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace vemra::soak {
namespace {

// The name becomes the test's name through test::ByName(), text is what gets parsed, and words is
// the exact result, in order and with empty words counted.
struct WordsCase {
    const char* name;
    std::string text;
    std::vector<std::string> words;
};

class ShellWords : public testing::TestWithParam<WordsCase> {};

// shellWords gives a variant: the words when the text parses, or an error message as a string when
// it does not.
TEST_P(ShellWords, SplitAsAShellSplits) {
    const auto words = shellWords(GetParam().text);
    // Fatal, so that the std::get below cannot throw on the wrong alternative. The message is
    // streamed on failure, when the variant holds the string.
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(words))
        << std::get<std::string>(words);
    EXPECT_EQ(std::get<std::vector<std::string>>(words), GetParam().words);
}

// In QuotesInsideAWord, three pieces with no blank between them make one word: 'INFO=^MODEL '
// keeps its blank, \"x\" adds x, and a bare y follows, giving INFO=^MODEL xy.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShellWords,
    testing::Values(
        WordsCase{"BlanksTabsAndLines",
                  " --port\tCOM2\n\n--send HELP=4 ",
                  {"--port", "COM2", "--send", "HELP=4"}},
        WordsCase{"SingleQuotes",
                  "--log '/var/log/vemra/bay 1.log'",
                  {"--log", "/var/log/vemra/bay 1.log"}},
        WordsCase{"DoubleQuotesWithEscapes",
                  R"(--prompt "a \"b\" \\ \n$x")",
                  {"--prompt", R"(a "b" \ \n$x)"}},
        WordsCase{
            "BackslashOutsideQuotes", R"(--log bay\ 1.log \#x)", {"--log", "bay 1.log", "#x"}},
        WordsCase{"LinesJoinedByABackslash", "--send \\\nHELP=4", {"--send", "HELP=4"}},
        WordsCase{
            "Comments", "# bay 1\n--port COM2 # the port\n--x#y", {"--port", "COM2", "--x#y"}},
        WordsCase{
            "QuotesInsideAWord", "--expect 'INFO=^MODEL '\"x\"y", {"--expect", "INFO=^MODEL xy"}},
        WordsCase{"EmptyQuotesAreAWord", "--prompt ''", {"--prompt", ""}},
        WordsCase{"NothingIsExpanded", "~/x $HOME * `date`", {"~/x", "$HOME", "*", "`date`"}},
        WordsCase{"Empty", "", {}}),
    test::ByName());

TEST(ShellWords, AQuoteNotClosedIsNamedByItsLine) {
    const auto words = shellWords("--port COM2\n--log 'bay 1.log\n--send HELP=4\n");
    ASSERT_TRUE(std::holds_alternative<std::string>(words));
    EXPECT_EQ(std::get<std::string>(words),
              "line 2: the quote ' opened there is not closed; close it with another '");
}

} // namespace
} // namespace vemra::soak

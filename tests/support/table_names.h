#pragma once
// Readable names for the cases of a test table, so that a case shows as
// Rows/SetTable.FollowsTheRule/ComNumberNewWhileOpen rather than as .../1, in gtest's output, in
// its --gtest_filter and in ctest's list alike:
//   INSTANTIATE_TEST_SUITE_P(Rows, SetTable, testing::ValuesIn(kSetRows), test::ByName());
// - ByName() names each row by its `name` field, written as words ("step 0, ENOENT");
//   ByName(words) by what `words` makes of a row, for rows named by their values.
// - ByText(text) names each row by a text that is the case itself (a pause as typed, a value
//   in the settings file), spelled out so that texts differing only in signs and blanks keep
//   names of their own; ByText() for a table of plain texts.
// gtest refuses a table with two rows of one name, so a clash shows when the tests are listed.

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <utility>

namespace vemra::test {

// Words as a gtest name: each run of letters and digits with its first letter capitalised, the
// runs put together ("step 0, ENOENT" -> "Step0ENOENT", "CR-only line ends" ->
// "CROnlyLineEnds"). An apostrophe leaves the word whole ("init's" -> "Inits"); the signs that
// tell cases apart are spelled ("comment with #" -> "CommentWithHash"); blanks and the other
// punctuation only part the words.
std::string nameOfWords(std::string_view words);

// A text as a gtest name with every character told: letters and digits as they are, anything
// else spelled ("$A" -> "DollarA", " 7" -> "Blank7", "4\t" -> "4Tab", "" -> "Empty"), a run of
// more than eight of one character counted ("000000000000" + "5" -> "12Times0Then5").
std::string nameOfText(std::string_view text);

// The `name` field of a row.
struct NameField {
    template <class Row> std::string_view operator()(const Row& row) const { return row.name; }
};

// A name generator: what `projection` takes of a row, made a name by `spell`.
template <std::string (*spell)(std::string_view), class Projection> class RowNames {
public:
    RowNames() = default;
    explicit RowNames(Projection projection)
        : projection_(std::move(projection)) {}

    template <class Row> std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return spell(std::invoke(projection_, info.param));
    }

private:
    Projection projection_{};
};

template <class Words = NameField> struct ByName : RowNames<nameOfWords, Words> {
    using RowNames<nameOfWords, Words>::RowNames;
};
template <class Words> ByName(Words) -> ByName<Words>;

template <class Text = std::identity> struct ByText : RowNames<nameOfText, Text> {
    using RowNames<nameOfText, Text>::RowNames;
};
template <class Text> ByText(Text) -> ByText<Text>;

} // namespace vemra::test

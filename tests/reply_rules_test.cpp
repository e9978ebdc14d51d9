// The reply's rules as people give them (the prompt's escapes, a pattern and its faults), the
// judgement's edge cases, the histogram the times go into, and the watch on the line's counts.

#include "exercise/line_watch.h"
#include "exercise/reply_rules.h"
#include "logformat/latency_histogram.h"
#include "table_names.h"

#include <gtest/gtest.h>
#include <random>

namespace vemra {
namespace {

using namespace std::chrono_literals;

// Checks the reply rules, the latency histogram and the line watch by feeding them fixed inputs
// and comparing what comes back. Prompt and pattern texts parse to either a value or a RuleError,
// so the tests of faults settle which one they hold before reading it. A parsed pattern is stored
// in ReplyRules under its command, and judgeReply then applies it to raw bytes read in a given
// code page. Each test builds its own objects, but within a LineWatch test order matters: opened
// sets the baseline, and each reading is compared with what came before.
struct PromptCase {
    const char* name;
    const char* text;
    std::optional<std::string> bytes; // nothing: refused with `error`
    const char* error = "";
};

class PromptText : public testing::TestWithParam<PromptCase> {};

TEST_P(PromptText, GivesItsBytesOrSaysWhatIsWrong) {
    const PromptCase& c = GetParam();
    const auto prompt = promptFromText(c.text, CodePage::Cp1251);
    if (c.bytes) {
        // ASSERT leaves the test on a mismatch, so the std::get below cannot throw. The streamed
        // RuleError is read only on failure.
        ASSERT_TRUE(std::holds_alternative<std::string>(prompt))
            << std::get<RuleError>(prompt).message;
        EXPECT_EQ(std::get<std::string>(prompt), *c.bytes);
        // The round trip compares bytes rather than spelling, since one byte may be typed in more
        // than one way, such as \r and \x0D.
        EXPECT_EQ(std::get<std::string>(
                      promptFromText(promptText(*c.bytes, CodePage::Cp1251), CodePage::Cp1251)),
                  *c.bytes)
            << "the prompt as typed reads back";
    } else {
        ASSERT_TRUE(std::holds_alternative<RuleError>(prompt));
        EXPECT_EQ(std::get<RuleError>(prompt).message, c.error);
    }
}

// Hex passes the length 4 because a std::string made from the pointer alone would stop at the
// leading zero byte. In the Cyrillic case five letters become five bytes, with '>' as the sixth.
INSTANTIATE_TEST_SUITE_P(
    Texts, PromptText,
    testing::Values(
        PromptCase{"Plain", "> ", "> "}, PromptCase{"Escapes", "\\r\\n>\\t\\\\", "\r\n>\t\\"},
        PromptCase{"Hex", "\\x00\\x1b[?", std::string("\0\x1b[?", 4)},
        PromptCase{"CyrillicInTheCodePage", "Готов>", "\xC3\xEE\xF2\xEE\xE2>"},
        PromptCase{"Empty", "", std::nullopt,
                   "an empty prompt ends nothing; give the text the device ends each reply with, "
                   "such as '> '"},
        PromptCase{"UnknownEscape", "\\q", std::nullopt,
                   "there is no escape \\q; the escapes are \\r, \\n, \\t, \\xNN and \\\\"},
        PromptCase{"ShortHex", "\\x4", std::nullopt,
                   "\\x needs two hexadecimal digits, as in \\x0D"},
        PromptCase{"NotInTheCodePage", "→", std::nullopt,
                   "'→' is not in code page 1251; give it as \\xNN"}),
    test::ByName());

TEST(ReplyPattern, AFaultIsNamedWithItsPlaceInThePatternAsGiven) {
    const auto bad = patternFromText("MODEL (VR");
    ASSERT_TRUE(std::holds_alternative<RuleError>(bad));
    // The pattern is nine characters long, so the fault is placed at its end, where the
    // parenthesis is still open.
    EXPECT_EQ(std::get<RuleError>(bad).message, "missing closing parenthesis after 9 characters");
    const auto good = patternFromText("^MODEL");
    ASSERT_TRUE(std::holds_alternative<ReplyPattern>(good));
    EXPECT_EQ(std::get<ReplyPattern>(good).text, "^MODEL");
}

// The span only borrows the text, so the string behind it must outlive the span's use. The length
// travels with it, so zero bytes would be kept.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(ReplyJudgement, AMatchTheEngineGivesUpOnIsWrongAndSaysWhy) {
    ReplyRules rules;
    // The nested repeats can split 40 letters in 2^39 ways, and the final '!' keeps $ from
    // matching, so the engine would have to try them all.
    rules.patterns[Command::Info] = std::get<ReplyPattern>(patternFromText("^(\\w+\\s?)*$"));
    const std::string reply = std::string(40, 'a') + "!";
    const Judgement judgement =
        judgeReply(rules, Command::Info, bytesOf(reply), ReplyEnd::Quiet, {}, kDefaultCodePage);
    EXPECT_EQ(judgement.outcome, ReplyOutcome::Wrong);
    EXPECT_EQ(judgement.why, "the match gave up (the pattern backtracks too much)");
}

TEST(ReplyJudgement, GarbledBytesAreTheSameInEveryCodePage) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int byte = 0; byte < 256; ++byte) {
        // The order of the cases matters: 0x07 to 0x0D and 0x1B are accepted before the test below
        // 0x20 would reject them. So 0x09 is text, 0x00 and 0x7F are garbled, and everything from
        // 0x80 up is text.
        const bool text = byte >= 0x07 && byte <= 0x0D  ? true
                          : byte == 0x1B                ? true
                          : byte < 0x20 || byte == 0x7F ? false
                                                        : true;
        EXPECT_EQ(isGarbledByte(static_cast<std::uint8_t>(byte)), !text) << byte;
    }
}

TEST(ReplyJudgement, APatternSeesTheReplyInTheCodePage) {
    ReplyRules rules;
    rules.patterns[Command::Info] = std::get<ReplyPattern>(patternFromText("^МОДЕЛЬ"));
    const std::string cp866 = "\x8C\x8E\x84\x85\x8B\x9C";
    EXPECT_EQ(judgeReply(rules, Command::Info, bytesOf(cp866), ReplyEnd::Quiet, {}, CodePage::Cp866)
                  .outcome,
              ReplyOutcome::Good);
    // In 1251 the same six bytes stand for other letters, so the pattern finds no match.
    EXPECT_EQ(
        judgeReply(rules, Command::Info, bytesOf(cp866), ReplyEnd::Quiet, {}, CodePage::Cp1251)
            .outcome,
        ReplyOutcome::Wrong);
}

TEST(LatencyHistogram, QuantilesAreWithinOnePercentOrATenthOfAMillisecond) {
    LatencyHistogram histogram;
    EXPECT_EQ(histogram.quantile(0.5), std::nullopt);
    std::vector<std::int64_t> times;
    // The fixed seed makes the generator give the same sequence on every run.
    std::mt19937 random(7);
    // The first parameter is the logarithm of the median, here 20e6 ns.
    std::lognormal_distribution<double> spread(std::log(20e6), 1.5); // about 20 ms, wide
    for (int i = 0; i < 20000; ++i)
        times.push_back(static_cast<std::int64_t>(spread(random)));
    for (const std::int64_t time : times)
        histogram.add(std::chrono::nanoseconds(time));
    std::sort(times.begin(), times.end());
    for (const double fraction : {0.5, 0.95, 0.99}) {
        // Nearest rank: for 0.5 of 20000 times the rank is 10000, which is index 9999 of the
        // sorted list.
        const auto exact = static_cast<double>(
            times[static_cast<std::size_t>(std::ceil(fraction * times.size())) - 1]);
        const auto read = static_cast<double>(histogram.quantile(fraction)->count());
        // The two limits meet at 10 ms, where 1% is 0.1 ms (1e5 ns). Below that the fixed limit
        // applies, above it the relative one.
        EXPECT_LE(std::abs(read - exact), std::max(exact * 0.01, 1e5)) << fraction;
    }
    EXPECT_EQ(histogram.max(), std::chrono::nanoseconds(times.back()));
    EXPECT_EQ(histogram.count(), times.size());
}

// Under 10 ms a quantile is its bucket's middle, off by at most half a bucket (0.05 ms): times
// just below each tenth of a millisecond read from a bucket's lower edge would be off by 0.09.
TEST(LatencyHistogram, AFineQuantileIsItsBucketsMiddle) {
    LatencyHistogram histogram;
    for (int k = 0; k < 100; ++k)
        histogram.add(std::chrono::microseconds(k * 100 + 90)); // 0.09, 0.19, ... 9.99 ms
    // The median has rank 50, so k = 49 and the time is 4.99 ms. Its bucket's middle, 4.95 ms, is
    // 0.04 ms away and passes.
    for (const auto& [fraction, exact] :
         {std::pair{0.5, 4'990'000}, std::pair{0.95, 9'490'000}, std::pair{0.99, 9'890'000}})
        EXPECT_LE(std::abs(histogram.quantile(fraction)->count() - exact), 50'000) << fraction;
}

TEST(LatencyHistogram, FineTimesAndTheLongestAreKept) {
    LatencyHistogram histogram;
    histogram.add(250us);
    EXPECT_LE(std::abs(histogram.quantile(0.5)->count() - 250'000), 100'000);
    histogram.add(48h); // past the last bucket: counted in it, and the max is exact
    EXPECT_EQ(histogram.max(), 48h);
    EXPECT_EQ(histogram.quantile(1.0), 48h);
}

TEST(LineWatch, TellsNewErrorsAndChangedInputsBetweenReadings) {
    LineWatch watch;
    // Counts that are all zero still mean the device can count, unlike the nullopt used further
    // down.
    watch.opened(LineCounts{}, ModemInputs{.cts = true, .dsr = true});
    EXPECT_TRUE(watch.countsErrors());
    EXPECT_TRUE(watch.hasModemLines());
    LineChange quiet = watch.reading(LineCounts{}, ModemInputs{.cts = true, .dsr = true});
    EXPECT_FALSE(quiet.newErrors);
    EXPECT_FALSE(quiet.inputs);

    const LineChange errors =
        watch.reading(LineCounts{.frame = 2, .overrun = 1}, ModemInputs{.cts = true, .dsr = true});
    ASSERT_TRUE(errors.newErrors);
    // The baseline was zero, so the new errors equal the totals here.
    EXPECT_EQ(*errors.newErrors, (LineCounts{.frame = 2, .overrun = 1}));
    EXPECT_FALSE(errors.inputs);

    // CTS went off and came back between two readings: the same state, two transitions.
    const LineChange flicker = watch.reading(LineCounts{.frame = 5, .overrun = 1, .cts = 2},
                                             ModemInputs{.cts = true, .dsr = true});
    ASSERT_TRUE(flicker.newErrors);
    // 5 frame errors now less 2 at the last reading gives 3, while sinceOpen still counts from the
    // opening.
    EXPECT_EQ(flicker.newErrors->frame, 3u);
    EXPECT_EQ(flicker.sinceOpen.frame, 5u);
    ASSERT_TRUE(flicker.inputs);
    EXPECT_EQ(flicker.transitions.cts, 2u);

    const LineChange dropped = watch.reading(
        LineCounts{.frame = 5, .overrun = 1, .cts = 2, .dsr = 1}, ModemInputs{.cts = true});
    // Only the dsr count rose, and a modem line's transition is not an error.
    EXPECT_FALSE(dropped.newErrors);
    ASSERT_TRUE(dropped.inputs);
    EXPECT_FALSE(dropped.inputs->dsr);
}

TEST(LineWatch, InputsThatComeAfterTheOpeningAreToldAndWatched) {
    LineWatch watch;
    watch.opened(LineCounts{}, std::nullopt);
    EXPECT_FALSE(watch.hasModemLines());
    EXPECT_FALSE(watch.reading(LineCounts{}, std::nullopt).inputs);
    // Going from no inputs to some is itself reported as a change. The same state read again below
    // is not.
    const LineChange first = watch.reading(LineCounts{}, ModemInputs{.dsr = true});
    ASSERT_TRUE(first.inputs);
    EXPECT_TRUE(first.inputs->dsr);
    EXPECT_TRUE(watch.hasModemLines());
    EXPECT_FALSE(watch.reading(LineCounts{}, ModemInputs{.dsr = true}).inputs);
}

TEST(LineWatch, ADeviceThatCannotTellTellsNothing) {
    LineWatch watch;
    watch.opened(std::nullopt, std::nullopt);
    EXPECT_FALSE(watch.countsErrors());
    EXPECT_FALSE(watch.hasModemLines());
    const LineChange change = watch.reading(std::nullopt, std::nullopt);
    EXPECT_FALSE(change.newErrors);
    EXPECT_FALSE(change.inputs);
}

} // namespace
} // namespace vemra

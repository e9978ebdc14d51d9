// The charts' pieces as SVG and markup text: the value axis's rule and its ticks, clock faces
// along a time axis, and the escaping that keeps any text from making markup.

#include "charts/markup.h"
#include "charts/svg_chart.h"
#include "charts/value_range.h"
#include "table_names.h"

#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace vemra {
namespace {

// The values up a chart's side, and the y of each: "0@190 2@155.6 ...".
std::string valueTicks(const std::string& svg) {
    std::string ticks;
    const std::regex tick("<text class=\"tick\" x=\"[0-9.]+\" y=\"([0-9.]+)\" "
                          "text-anchor=\"end\">([0-9.]+)</text>");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator();
         ++it)
        ticks += (ticks.empty() ? "" : " ") + (*it)[2].str() + "@" +
                 std::to_string(static_cast<int>(std::stod((*it)[1].str()) - 4 + 0.5));
    return ticks;
}

TEST(ChartAxes, AValueAxisHasItsGridlineAndLabelAtItsTop) {
    charts::SvgChart chart("reply", 960, 214, {70, 18, 948, 190}, "times");
    chart.valueAxis(charts::Scale(0, 10, 190, 18), {10, 2}, "ms");
    const std::string svg = chart.finish();
    EXPECT_EQ(valueTicks(svg), "0@190 2@156 4@121 6@87 8@52 10@18");
    EXPECT_NE(svg.find("M70 18H948"), std::string::npos) << svg;
}

// A top that is already 1, 2 or 5 times a power of ten keeps the step that divides it into the
// ticks asked for, not the next coarser one.
TEST(ChartAxes, ARangeIsRoundedUpToOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double value;
        int ticks;
        double top;
        double step;
    };
    for (const Case& c : {Case{10, 5, 10, 2}, Case{1, 5, 1, 0.2}, Case{50, 5, 50, 10},
                          Case{5, 5, 5, 1}, Case{7, 5, 8, 2}, Case{0.2, 4, 0.2, 0.05},
                          Case{1000, 5, 1000, 200}, Case{1001, 5, 1500, 500}}) {
        const charts::ValueRange range = charts::niceRange(c.value, c.ticks);
        EXPECT_DOUBLE_EQ(range.top, c.top) << c.value << " in " << c.ticks;
        EXPECT_DOUBLE_EQ(range.step, c.step) << c.value << " in " << c.ticks;
    }
}

// A run of days reads its ticks month first, day second ("12-23 00:00"), as the log's own
// dates run: the 23rd shows which is which.
TEST(ChartAxes, AMultiDayTimeAxisReadsMonthThenDay) {
    using namespace std::chrono;
    const auto msOf = [](sys_days day) {
        return duration_cast<milliseconds>(day.time_since_epoch()).count();
    };
    const std::int64_t from = msOf(2026y / 12 / 22);
    const std::int64_t to = msOf(2026y / 12 / 25);
    charts::SvgChart chart("reply", 960, 214, {70, 18, 948, 190}, "times");
    chart.timeAxis(charts::Scale(static_cast<double>(from), static_cast<double>(to), 70, 948));
    const std::string svg = chart.finish();
    EXPECT_NE(svg.find(">12-23 00:00<"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">12-24 12:00<"), std::string::npos) << svg;
    EXPECT_EQ(svg.find(">23-12"), std::string::npos) << svg;
}

struct EscapeCase {
    const char* name;
    std::string text;
    std::string html;
};

class Escaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, LeavesNoMarkupAndOnlyUtf8) {
    EXPECT_EQ(charts::escaped(GetParam().text), GetParam().html);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Escaping,
    testing::Values(EscapeCase{"Markup", "<a href='x'>&amp;</a>",
                               "&lt;a href=&#39;x&#39;&gt;&amp;amp;&lt;/a&gt;"},
                    EscapeCase{"Quotes", "\"x\"", "&quot;x&quot;"},
                    EscapeCase{"Utf8", "привет ⍽", "привет ⍽"},
                    EscapeCase{"Not utf8",
                               "a\xff"
                               "b\xc3",
                               "a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD"},
                    EscapeCase{"Control bytes", std::string("a\0b\x1b\x7f\tc\n", 8),
                               "a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD\xEF\xBF\xBD\tc\n"}),
    test::ByName());

} // namespace
} // namespace vemra

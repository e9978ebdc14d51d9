// The terminal panel's size rule.

#include "table_names.h"
#include "terminal/terminal_size.h"

#include <gtest/gtest.h>

namespace vemra {
namespace {

struct SizeCase {
    const char* name;
    QSize given;
    QSize expected;
};

class PanelSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PanelSize, IsCutToThePageAndTrimmedToWholeCells) {
    const QSize cell(5, 12); // the design's cell
    // A page of 80 by 25 cells of 5 by 12 is 400 by 300, the most either side may reach. Below
    // that a side drops to whole cells: width 376 holds 75 cells and gives 375, height 131 holds
    // 10 rows and gives 120. The two sides differ at the bottom: a width of 4 gives 0, while a
    // height of 7 or 0 still gives one row, 12.
    EXPECT_EQ(integralPanelSize(GetParam().given, cell, 80, 25), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PanelSize,
    testing::Values(SizeCase{"DesignClientWidthLosesItsRemainder", {376, 300}, {375, 300}},
                    SizeCase{"WideWindowStopsAtEightyCells", {1000, 300}, {400, 300}},
                    SizeCase{"ExactlyEightyCells", {400, 300}, {400, 300}},
                    SizeCase{"NarrowWindowKeepsTheWholeCellsThatFit", {104, 300}, {100, 300}},
                    SizeCase{"NarrowerThanOneCell", {4, 300}, {0, 300}},
                    SizeCase{"TallerThanThePage", {375, 480}, {375, 300}},
                    SizeCase{"HeightTrimmedToWholeRows", {375, 131}, {375, 120}},
                    SizeCase{"NotEvenOneRowGivesOneRow", {375, 7}, {375, 12}},
                    SizeCase{"NoHeightGivesOneRow", {375, 0}, {375, 12}}),
    test::ByName());

} // namespace
} // namespace vemra

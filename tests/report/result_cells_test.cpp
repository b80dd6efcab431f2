/*
 * Pins the text of single table cells: their widths, padding, rounding and separators, and the
 * significance flag that effect_cells and interaction_cells return beside what they write. The
 * results are compared character by character, trailing blanks included, because columns line up
 * only if each cell fills its width. Text longer than its cell is kept whole, at the price of
 * alignment.
 */
#include "report/result_cells.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/settings.h"

namespace {

TEST(ResultCells, WidthsFollowTheLongestNameAndTheDecimals) {
    // The name widths fit twice the argument plus 5, with 12 as the least: 10 gives 25, 4 gives
    // 13, and 3 would give 11 but gets 12.
    EXPECT_EQ(ResultCells::name_width(10), 25);
    EXPECT_EQ(ResultCells::name_width(3), 12);
    EXPECT_EQ(ResultCells::name_width(4), 13);
    EXPECT_EQ(ResultCells::number_width(4), 12);
}

TEST(ResultCells, CellsPadOnTheRightAndNeverCut) {
    const struct {
        const char* name;
        std::string text;
        int width;
        const char* cell;
    } cases[] = {
        {"shorter", "1-1", 10, "1-1       "},
        {"exact", "abcde", 5, "abcde"},
        {"longer", "12-1234", 5, "12-1234"},
        {"empty", "", 3, "   "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResultCells::padded(c.text, c.width), c.cell);
    }
}

TEST(ResultCells, FixedRoundsToTheGivenDecimals) {
    EXPECT_EQ(ResultCells::fixed(0.123456, 4), "0.1235");
    EXPECT_EQ(ResultCells::fixed(0.0001234, 6), "0.000123");
    EXPECT_EQ(ResultCells::fixed(12.0, 1), "12.0");
    EXPECT_EQ(ResultCells::fixed(-3.14159, 2), "-3.14");
    // 1e20 takes 24 characters here, so the text must not depend on a short fixed buffer.
    EXPECT_EQ(ResultCells::fixed(1e20, 2), "100000000000000000000.00");
}

TEST(ResultCells, EffectCellsWriteThreeCellsAndTellSignificance) {
    std::ostringstream out;
    // Width 12 holds for all three cells, but the 4 decimals apply to the first two; the P-value
    // is written with six. 0.0001234 is below 0.05, hence true.
    EXPECT_TRUE(ResultCells::effect_cells(out, 12, 4, 0.123456, 0.5, 0.0001234, 0.05));
    EXPECT_EQ(out.str(), "0.1235      0.5000      0.000123    ");

    // The threshold is strict: a P-value equal to the level is not significant.
    std::ostringstream at_threshold;
    EXPECT_FALSE(ResultCells::effect_cells(at_threshold, 12, 4, 1.0, 1.0, 0.05, 0.05));
    EXPECT_EQ(at_threshold.str().size(), 36u);

    // The stream is left at the table's decimals, not at the P-value's six.
    std::ostringstream after;
    ResultCells::effect_cells(after, 12, 3, 1.0, 1.0, 0.5, 0.05);
    after << 2.0;
    EXPECT_EQ(after.str().substr(36), "2.000");
}

TEST(ResultCells, InteractionCellsCoverEveryEnvironment) {
    std::ostringstream out;
    // One environment below the level is enough: 0.5 is not below 0.05 but 0.01 is.
    EXPECT_TRUE(
        ResultCells::interaction_cells(out, {1.0, -2.0}, {0.1, 0.2}, {0.5, 0.01}, 2, 10, 0.05));
    // The level is the caller's: below it only when strictly below.
    std::ostringstream strict;
    EXPECT_FALSE(
        ResultCells::interaction_cells(strict, {1.0, -2.0}, {0.1, 0.2}, {0.5, 0.01}, 2, 10, 0.01));
    EXPECT_EQ(out.str(),
              "1.00      0.10      0.500000  "
              "-2.00     0.20      0.010000  ");
    std::ostringstream none;
    EXPECT_FALSE(ResultCells::interaction_cells(none, {}, {}, {}, 2, 10, 0.05));
    EXPECT_EQ(none.str(), "");
}

TEST(ResultCells, QtlCellsShowLabelNamesPositionAndRange) {
    // Both leading indices count from 0 and are printed from 1, so {0, 0} becomes 1-1. The range
    // cell depends on the flag; with false the last two numbers leave no trace.
    ResultCells::Locus first{0, 0, "m1-m2", 0.0};
    std::ostringstream out;
    ResultCells::qtl_cells(out, first, 12, true, 0.0, 12.34);
    EXPECT_EQ(out.str(), "1-1       m1-m2       0.0         0.0-12.3       ");

    // A long label keeps all its characters and shifts the rest of the line.
    ResultCells::Locus far{11, 1233, "a-b", 105.25};
    std::ostringstream wide;
    ResultCells::qtl_cells(wide, far, 12, false, 0.0, 0.0);
    // 105.25 is exact in binary, a true tie, and goes to the even digit: 105.2.
    EXPECT_EQ(wide.str(), "12-1234   a-b         105.2       ");
    ResultCells::Locus longer{11, 123456789, "a-b", 1.0};
    std::ostringstream longest;
    ResultCells::qtl_cells(longest, longer, 12, false, 0.0, 0.0);
    EXPECT_EQ(longest.str(), "12-123456790a-b         1.0         ");
}

TEST(ResultCells, ListSectionsEndEveryValueWithABlank) {
    std::ostringstream out;
    ResultCells::list_section(out, "_interval ", std::vector<int>{1, 2, 4});
    // 1.005 is stored slightly below its decimal value, so two decimals give 1.00, not 1.01.
    ResultCells::list_section(out, "", Vector{0.0, 1.005, 2.5}, 2);
    ResultCells::list_section(out, "_empty ", std::vector<int>{});
    EXPECT_EQ(out.str(), "_interval 1 2 4 ;0.00 1.00 2.50 ;_empty ;");
}

}  // namespace

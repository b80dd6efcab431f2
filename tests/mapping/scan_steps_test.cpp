/*
 * Exercises the steps of a scan on small hand-made inputs, from laying out offsets in an interval
 * to finding peaks and the ranges around them. Points are indices into a list of interval numbers,
 * and a jump of more than one between neighbouring numbers marks a gap that no window or range
 * crosses. Grid and F values reach the helpers through callables, so literals can stand in for
 * scan results.
 */
#include "mapping/scan_steps.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "numeric/stat_func.h"

TEST(ScanSteps, TestPointsStopBelowTheIntervalEnd) {
    Vector offsets;
    ScanSteps::test_offsets(2.5, 1.0, offsets);
    EXPECT_EQ(offsets, (Vector{0, 1, 2}));
    // The same vector is passed again, so this also shows that old entries are replaced, not
    // appended to.
    ScanSteps::test_offsets(0.5, 1.0, offsets);
    EXPECT_EQ(offsets, Vector{0});
    ScanSteps::test_offsets(0.0, 1.0, offsets);
    EXPECT_TRUE(offsets.empty());
    // A running sum, not multiples of the walk: the values carry its rounding.
    ScanSteps::test_offsets(1.0, 0.1, offsets);
    // Repeating the additions from zero gives the same rounding, which is why exact equality can
    // be asked for.
    double x = 0;
    for (double offset : offsets) {
        EXPECT_EQ(offset, x);
        x += 0.1;
    }
    EXPECT_EQ(offsets.size(), 11u);  // ten additions of 0.1 stay just below 1
}

TEST(ScanSteps, PeakWindowStopsAtStepsAndAtGaps) {
    // Intervals 1 1 2 2 | 4 4 4: a chromosome boundary between points 3 and 4.
    const std::vector<int> intervals = {1, 1, 2, 2, 4, 4, 4};
    const struct {
        const char* name;
        std::size_t e, steps, left, right;
    } cases[] = {
        {"wide window stops at the gap", 2, 10, 0, 3}, {"beyond the gap", 5, 10, 4, 6},
        {"two steps each side", 1, 2, 0, 3},           {"no steps", 2, 0, 2, 2},
        {"first of its chromosome", 4, 1, 4, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 lies outside the seven points, so a bound left unset would show.
        std::size_t left = 99, right = 99;
        ScanSteps::point_window(intervals, c.e, c.steps, left, right);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
    EXPECT_EQ(ScanSteps::window_steps(10, 1, 50), 10u);
    // Only whole steps count: 2.5 at step 1 gives 2. The last argument caps the result, as 4 does
    // below.
    EXPECT_EQ(ScanSteps::window_steps(2.5, 1, 50), 2u);
    EXPECT_EQ(ScanSteps::window_steps(10, 1, 4), 4u);
}

TEST(ScanSteps, WindowPeakOnAGrid) {
    const Matrix plateau(3, Vector(3, 2.0));
    const Matrix low(3, Vector(3, 0.5));
    Matrix ridge = plateau;
    // Every window spans the whole grid, so the other eight cells see this larger value and only
    // this one remains a peak.
    ridge[1][2] = 3.0;
    auto at = [](const Matrix& m) {
        return [&m](std::size_t r, std::size_t c) { return m[r][c]; };
    };
    int plateau_peaks = 0, low_peaks = 0, ridge_peaks = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            plateau_peaks += ScanSteps::is_window_peak(at(plateau), 0, 2, 0, 2, i, j);
            low_peaks += ScanSteps::is_window_peak(at(low), 0, 2, 0, 2, i, j);
            ridge_peaks += ScanSteps::is_window_peak(at(ridge), 0, 2, 0, 2, i, j);
        }
    }
    EXPECT_EQ(plateau_peaks, 9);  // equal neighbours do not disqualify
    EXPECT_EQ(low_peaks, 0);      // below 1 with neighbours
    EXPECT_EQ(ridge_peaks, 1);
    EXPECT_TRUE(ScanSteps::is_window_peak(at(low), 1, 1, 1, 1, 1, 1));  // alone: always
}

TEST(ScanSteps, RangeEndIncludesTheFirstPointBeyondTheLimit) {
    const std::vector<int> intervals = {1, 1, 1, 1, 1, 3, 3};
    const Vector F = {1.0, 2.0, 6.0, 5.5, 5.8, 30.0, 30.0};
    auto value = [&F](std::size_t j) { return F[j]; };
    const double df1 = 4, df2 = 40;
    // The tail probability rises as F falls, so the limit is passed where F has dropped far enough
    // below the 6.0 at point 2.
    const double limit = 10 * f_upper_tail(df1, df2, F[2]);
    // Confirms the premise of the expected ends: F = 2.0 is beyond the limit and 5.5 within it.
    ASSERT_GT(f_upper_tail(df1, df2, F[1]), limit);
    ASSERT_LT(f_upper_tail(df1, df2, F[3]), limit);
    EXPECT_EQ(ScanSteps::range_end(intervals, 2, false, df1, df2, limit, value), 1u);
    // Upward every point stays within the limit: the end of the run, never across the gap.
    EXPECT_EQ(ScanSteps::range_end(intervals, 2, true, df1, df2, limit, value), 4u);
    // Point 4 is across the gap and point 6 is the last, so both walks end where they start.
    EXPECT_EQ(ScanSteps::range_end(intervals, 5, false, df1, df2, limit, value), 5u);
    EXPECT_EQ(ScanSteps::range_end(intervals, 6, true, df1, df2, limit, value), 6u);
}

TEST(ScanSteps, ClosedRangesOverlapWhenTheyTouch) {
    const struct {
        double lo_a, hi_a, lo_b, hi_b;
        bool overlap;
    } cases[] = {
        {0, 10, 10, 20, true}, {0, 10, 11, 20, false}, {2, 3, 0, 10, true},
        {0, 10, 2, 3, true},   {5, 5, 5, 5, true},     {12, 20, 0, 11.9, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScanSteps::ranges_overlap(c.lo_a, c.hi_a, c.lo_b, c.hi_b), c.overlap);
        // Swapping the two ranges must not change the answer.
        EXPECT_EQ(ScanSteps::ranges_overlap(c.lo_b, c.hi_b, c.lo_a, c.hi_a), c.overlap);
    }
}

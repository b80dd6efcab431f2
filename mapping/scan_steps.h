#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "numeric/stat_func.h"
#include "numeric/vector.h"

class data;

// The building blocks of the genome scans, written once for the one-dimensional profile and for
// both directions of the two-dimensional grid. Test points are indexed in scan order from 0;
// intervals holds each test point's interval number (1-based global number of its left marker).
namespace ScanSteps {

// Length in cM of interval g: from its left marker to the next one.
double interval_length(const data& d, int interval);

// offsets = the test points of an interval of length cM: 0, walk, 2 walk, ... strictly below the
// length, each summed from the one before (so that the values are those of a running sum).
void test_offsets(double length, double walk, Vector& offsets);

// Position of a test point in cM from the start of its chromosome.
double point_position(const data& d, int interval, double offset);

// Test points i and i + 1 lie in one interval or in neighbouring intervals of one chromosome;
// across a chromosome boundary the interval numbers differ by at least 2.
inline bool adjacent(const std::vector<int>& intervals, std::size_t i) {
    return std::abs(intervals[i + 1] - intervals[i]) <= 1;
}

// Points on each side of a peak's window: the integer part of filter_window / walk, held to
// count (a window longer than all points is no window).
std::size_t window_steps(double filter_window, double walk, std::size_t count);

// [left, right] = the peak window of point e: at most steps points to each side, never across two
// points that are not adjacent.
void point_window(const std::vector<int>& intervals, std::size_t e, std::size_t steps,
                  std::size_t& left, std::size_t& right);

// Whether (row, column) is a peak of the window rectangle [row_lo, row_hi] x [column_lo,
// column_hi] of value(r, c): no cell of the window is larger, and when the window holds another
// cell the value is at least 1. Equal values do not disqualify; a lone cell is always a peak.
// A profile is one row: pass 0 for the row and its bounds.
template <class ValueAt>
bool is_window_peak(const ValueAt& value, std::size_t row_lo, std::size_t row_hi,
                    std::size_t column_lo, std::size_t column_hi, std::size_t row,
                    std::size_t column) {
    const double v = value(row, column);
    if ((row_hi > row_lo || column_hi > column_lo) && v < 1) return false;
    for (std::size_t r = row_lo; r <= row_hi; ++r) {
        for (std::size_t c = column_lo; c <= column_hi; ++c) {
            if (!(value(r, c) <= v)) return false;
        }
    }
    return true;
}

// One end of a support range: from point e, steps toward higher indices (upward) or lower ones
// while the points stay adjacent, and stops on the first point whose F (value(j)) has an upper
// tail above limit, that point included. Returns the index of the end point.
template <class ValueAt>
std::size_t range_end(const std::vector<int>& intervals, std::size_t e, bool upward, double df1,
                      double df2, double limit, const ValueAt& value) {
    std::size_t j = e;
    if (upward) {
        while (j + 1 < intervals.size() && adjacent(intervals, j)) {
            ++j;
            if (f_upper_tail(df1, df2, value(j)) > limit) break;
        }
    } else {
        while (j > 0 && adjacent(intervals, j - 1)) {
            --j;
            if (f_upper_tail(df1, df2, value(j)) > limit) break;
        }
    }
    return j;
}

// The closed ranges [lo_a, hi_a] and [lo_b, hi_b] share at least one point (touching ends do).
inline bool ranges_overlap(double lo_a, double hi_a, double lo_b, double hi_b) {
    return (lo_b <= lo_a && lo_a <= hi_b) || (lo_b <= hi_a && hi_a <= hi_b) ||
           (lo_a <= lo_b && lo_b <= hi_a) || (lo_a <= hi_b && hi_b <= hi_a);
}

}  // namespace ScanSteps

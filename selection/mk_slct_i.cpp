/*
 * Tests pairs of candidate intervals for interaction and keeps the strongest as peaks, which then
 * steer a two-dimensional scan. The scan fills a table of F values per trait, critical values are
 * taken from its results, local maxima that reach them become peaks, and stepwise selection thins
 * these. The passes share per-trait tables, two parallel peak lists and a matching list of pair
 * terms, so an index m means the same pair in all three. Later calls widen the peaks into
 * rectangles of neighbouring pairs and hand out the terms of peaks away from a tested pair.
 */
#include "selection/mk_slct_i.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <utility>

#include "app/settings.h"
#include "henderson/hend3_permu.h"
#include "input/data.h"
#include "numeric/mat_func.h"
#include "numeric/stat_func.h"

namespace {

// The selection sections are written with this many decimals whatever the caller asks.
constexpr int kSectionDecimals = 2;
// A rectangle side keeps growing while its new line has a p-value below this multiple of the
// peak's, or lies closer than kNearDistance cM to the peak.
constexpr double kPValueFactor = 10.0;
constexpr double kNearDistance = 10.0;

}  // namespace

mk_slct_I::~mk_slct_I() = default;

// Marker blocks count from 0 and intervals from 1, so interval g lies between blocks g - 1 and g:
// interval 3 uses blocks 2 and 3. The products come in twos, left markers then right markers; left
// is not multiplied with right.
void mk_slct_I::pair_term(int t, int g_i, int g_j, Matrix& X) const {
    const std::vector<Matrix>& A = _additive_blocks[t];
    const Matrix& left_i = A[g_i - 1];
    const Matrix& right_i = A[g_i];
    const Matrix& left_j = A[g_j - 1];
    const Matrix& right_j = A[g_j];
    X.resize(8);  // comp_product refills the columns in place
    MatFunc::comp_product(left_j[0], left_i[0], X[0]);
    MatFunc::comp_product(right_j[0], right_i[0], X[1]);
    MatFunc::comp_product(left_j[1], left_i[1], X[2]);
    MatFunc::comp_product(right_j[1], right_i[1], X[3]);
    MatFunc::comp_product(left_j[1], left_i[0], X[4]);
    MatFunc::comp_product(right_j[1], right_i[0], X[5]);
    MatFunc::comp_product(left_j[0], left_i[1], X[6]);
    MatFunc::comp_product(right_j[0], right_i[1], X[7]);
}

// The selected interval terms become part of the base, so the F of a pair measures what it adds
// beyond them. They have to be pushed before the caller runs FitBase.
std::unique_ptr<Hend3_ST> mk_slct_I::pair_base_test(int t, int T) const {
    std::unique_ptr<Hend3_ST> test = base_test(t, T);
    for (const Matrix& term : _selected_terms[t]) test->PushBackX(term);
    return test;
}

void mk_slct_I::pair_scan() {
    scan_pairs();
    pair_critical_values();
    pick_peak_pairs();
    select_pairs();
}

void mk_slct_I::scan_pairs() {
    const std::size_t L = _candidates.size();
    // Pair k of the scan order (i, j), i < j, row by row.
    std::vector<std::size_t> pair_i, pair_j;
    // Writing the bound as i + 1 < L keeps an empty candidate list from wrapping an unsigned L -
    // 1. Four candidates give six pairs: (0,1), (0,2), (0,3), (1,2), (1,3), (2,3).
    for (std::size_t i = 0; i + 1 < L; ++i) {
        for (std::size_t j = i + 1; j < L; ++j) {
            pair_i.push_back(i);
            pair_j.push_back(j);
        }
    }
    const std::size_t pairs = pair_i.size();
    Vector F(pairs, 0.0);
    for (int t = 0; t < _trait_count; ++t) {
        _pair_F[t].assign(L, Vector(L, 0.0));
        // With _T > 0 the p-value list stays empty and one slot per permutation is set up for the
        // maxima; otherwise there is one p-value per pair.
        Vector p_values(_T > 0 ? 0 : pairs, 0.0);
        if (_T > 0) _pair_perm_max[t].assign(static_cast<std::size_t>(_T), 0.0);
        std::unique_ptr<Hend3_ST> test = pair_base_test(t, _T);
        test->FitBase();
        scan_terms(
            *test, pairs, _T,
            [&](std::size_t k, Matrix& X) {
                pair_term(t, _candidates[pair_i[k]], _candidates[pair_j[k]], X);
            },
            F.data(), p_values.data(), _pair_perm_max[t], _pair_test_df[t], _pair_error_df[t]);
        // Only cells above the diagonal are written. The others keep the 0.0 of the assign, so
        // they cannot outrank a real cell in the neighbourhood test.
        for (std::size_t k = 0; k < pairs; ++k) _pair_F[t][pair_i[k]][pair_j[k]] = F[k];
        _pair_p[t] = p_values;
    }
}

void mk_slct_I::pair_critical_values() {
    for (int t = 0; t < _trait_count; ++t) {
        threshold(_pair_p[t], _pair_perm_max[t], _pair_test_df[t], _pair_error_df[t],
                  _pair_critical_p[t], _pair_critical_F[t]);
    }
}

void mk_slct_I::pick_peak_pairs() {
    const int L = candidate_count();
    for (int t = 0; t < _trait_count; ++t) {
        const Matrix& F = _pair_F[t];
        IntervalPairs& peaks = _peak_pairs[t];
        peaks.first.clear();
        peaks.second.clear();
        for (int i = 0; i + 1 < L; ++i) {
            int row_lo = 0, row_hi = 0;
            peak_window(i, row_lo, row_hi);
            // Neighbouring numbers such as 5 and 6 are skipped; 5 and 7 are the closest that can
            // pass.
            for (int k = i + 1; k < L; ++k) {
                // Intervals that share a marker are one locus, not a pair.
                if (std::abs(_candidates[i] - _candidates[k]) < 2) continue;
                // Written as a negated >= so that a NaN is passed over too.
                if (!(F[i][k] >= _pair_critical_F[t])) continue;
                int col_lo = 0, col_hi = 0;
                peak_window(k, col_lo, col_hi);
                // The cell loses only to a strictly larger neighbour, so equal maxima side by side
                // both become peaks.
                bool highest = true;
                for (int r = row_lo; r <= row_hi && highest; ++r) {
                    for (int s = col_lo; s <= col_hi && highest; ++s) {
                        highest = !(F[i][k] < F[r][s]);
                    }
                }
                if (!highest) continue;
                peaks.first.push_back(_candidates[i]);
                peaks.second.push_back(_candidates[k]);
            }
        }
        _pair_terms[t].assign(peaks.first.size(), Matrix());
        for (std::size_t m = 0; m < peaks.first.size(); ++m) {
            pair_term(t, peaks.first[m], peaks.second[m], _pair_terms[t][m]);
        }
    }
}

void mk_slct_I::select_pairs() {
    const double alpha = settings()._SL_marker;
    for (int t = 0; t < _trait_count; ++t) {
        IntervalPairs& peaks = _peak_pairs[t];
        const std::size_t v = peaks.first.size();
        if (v < 2) continue;
        // Splits the overall level over the v peaks: with alpha 0.05, five peaks give 1 -
        // 0.95^(1/5), about 0.0102. The early continue also keeps v = 0 away from this division.
        const double level = 1.0 - std::pow(1.0 - alpha, 1.0 / static_cast<double>(v));
        std::vector<int> kept;
        {
            std::unique_ptr<Hend3_ST> test = pair_base_test(t, 0);
            test->FitBase();
            kept = test->StepwiseSelect(_pair_terms[t], level, level);
        }
        // The same kept list has to go through all three, or peak m would no longer match its
        // terms.
        keep_only(kept, peaks.first);
        keep_only(kept, peaks.second);
        keep_only(kept, _pair_terms[t]);
    }
}

// Starts from the single peak cell and moves the four sides outward, at most one line per side and
// round. The sides are read through the output references, so the column sides already see rows
// added in the same round. A line that fails the test stays inside the rectangle; it only stops
// its side.
void mk_slct_I::grow_rectangle(int t, int k1, int k2, int& row_lo, int& row_hi, int& col_lo,
                               int& col_hi) const {
    const Matrix& F = _pair_F[t];
    const double df1 = _pair_test_df[t], df2 = _pair_error_df[t];
    const double P = f_upper_tail(df1, df2, F[k1][k2]);
    const auto left_marker_position = [this](int g) {
        return _data.markerPosition(_data.chromosomeOf(g), _data.indexInChromosome(g));
    };
    const double peak_position[2] = {left_marker_position(_candidates[k1]),
                                     left_marker_position(_candidates[k2])};
    // Axis 0 is the rows, axis 1 the columns.
    int* lo[2] = {&row_lo, &col_lo};
    int* hi[2] = {&row_hi, &col_hi};
    row_lo = row_hi = k1;
    col_lo = col_hi = k2;
    bool grow_lo[2] = {true, true}, grow_hi[2] = {true, true};
    // Whether the newest line k of the axis keeps its side growing.
    const auto qualifies = [&](int axis, int k) {
        const int across = 1 - axis;
        for (int j = *lo[across]; j <= *hi[across]; ++j) {
            const double f = axis == 0 ? F[k][j] : F[j][k];
            // One good cell is enough: with a peak p-value of 0.001, a cell at 0.009 passes and
            // one at 0.02 does not.
            if (f_upper_tail(df1, df2, f) < kPValueFactor * P) return true;
        }
        const double x = left_marker_position(_candidates[k]);
        return std::fabs(x - peak_position[axis]) < kNearDistance;
    };
    while (grow_lo[0] || grow_hi[0] || grow_lo[1] || grow_hi[1]) {
        for (int axis = 0; axis < 2; ++axis) {
            // The chromosome end is tested before the step, so a side that has reached it stops
            // without entering the previous chromosome.
            if (_data.isFirstMarker(_candidates[*lo[axis]])) {
                grow_lo[axis] = false;
            } else if (grow_lo[axis]) {
                --*lo[axis];
                grow_lo[axis] = qualifies(axis, *lo[axis]);
            }
            if (_data.isLastMarker(_candidates[*hi[axis]] + 1)) {
                grow_hi[axis] = false;
            } else if (grow_hi[axis]) {
                ++*hi[axis];
                grow_hi[axis] = qualifies(axis, *hi[axis]);
            }
        }
    }
}

void mk_slct_I::pair_select(std::vector<IntervalPairs>& pairs) const {
    pairs.assign(static_cast<std::size_t>(_trait_count), IntervalPairs());
    std::vector<std::pair<int, int>> visits;
    for (int t = 0; t < _trait_count; ++t) {
        const IntervalPairs& peaks = _peak_pairs[t];
        visits.clear();
        for (std::size_t m = 0; m < peaks.first.size(); ++m) {
            int row_lo = 0, row_hi = 0, col_lo = 0, col_hi = 0;
            grow_rectangle(t, candidate_index(peaks.first[m]), candidate_index(peaks.second[m]),
                           row_lo, row_hi, col_lo, col_hi);
            for (int r = row_lo; r <= row_hi; ++r) {
                for (int s = col_lo; s <= col_hi; ++s) {
                    // A rectangle near the diagonal can cover mirrored cells and intervals paired
                    // with themselves; these are left out.
                    if (_candidates[r] < _candidates[s]) {
                        visits.emplace_back(_candidates[r], _candidates[s]);
                    }
                }
            }
        }
        // Rectangles of nearby peaks can overlap. Since unique drops only adjacent repeats, the
        // sort has to come first.
        std::sort(visits.begin(), visits.end());
        visits.erase(std::unique(visits.begin(), visits.end()), visits.end());
        for (const auto& visit : visits) {
            pairs[t].first.push_back(visit.first);
            pairs[t].second.push_back(visit.second);
        }
    }
}

// Can return true with X still empty, when every peak is at or near the tested pair.
bool mk_slct_I::pair_cofactors(int t, int g_a, int g_b, Matrix& X) const {
    X.clear();
    const IntervalPairs& peaks = _peak_pairs[t];
    if (peaks.first.empty()) return false;
    const double window = settings()._test_window;
    const int A = _data.chromosomeOf(g_a), B = _data.chromosomeOf(g_b);
    for (std::size_t m = 0; m < peaks.first.size(); ++m) {
        const int g1 = peaks.first[m], g2 = peaks.second[m];
        bool cofactor = _data.chromosomeOf(g1) != A || _data.chromosomeOf(g2) != B;
        if (!cofactor) {
            double on_a[4], on_b[4];
            interval_distances(A, g1, g_a, on_a);
            interval_distances(B, g2, g_b, on_b);
            const auto any_of = [](const double* d, auto&& test) {
                return test(d[0]) || test(d[1]) || test(d[2]) || test(d[3]);
            };
            const auto zero = [](double d) { return nearly_equal(d, 0.0); };
            const auto near = [window](double d) { return d < window; };
            // Overlapping the tested pair on both sides, or close to it on both sides.
            const bool touches = any_of(on_a, zero) && any_of(on_b, zero);
            // The zero test is separate because near is strict: with a window of 0, a distance of
            // 0 is not below it. Closeness must hold on both sides, so with a window of 10,
            // nearest distances of 4 and 30 leave the peak a cofactor.
            const bool close = any_of(on_a, near) && any_of(on_b, near);
            cofactor = !touches && !close;
        }
        if (cofactor) X.insert(X.end(), _pair_terms[t][m].begin(), _pair_terms[t][m].end());
    }
    return true;
}

void mk_slct_I::output(int t, std::ostream& out, int /*decimals*/) const {
    mk_slct::output(t, out, kSectionDecimals);
    out << "_plot_interval_interaction" << '\n';
    out << "_critical_value_2D: " << _pair_critical_F[t] << '\n';
    out << "interval_i: ";
    for (int g : _peak_pairs[t].first) out << g << '\t';
    out << ";" << '\n';
    out << "interval_j: ";
    for (int g : _peak_pairs[t].second) out << g << '\t';
    out << ";" << '\n';
    // Without the pair passes (no two-dimensional scan) the table was never filled: it is all
    // zeros.
    const std::size_t L = _candidates.size();
    const Matrix& F = _pair_F[t];
    for (std::size_t i = 0; i < L; ++i) {
        for (std::size_t k = 0; k < L; ++k) out << (F.empty() ? 0.0 : F[i][k]) << '\t';
        out << ";" << '\n';
    }
    out << '\n';
}

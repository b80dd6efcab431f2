#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "henderson/hend3_mt.h"
#include "henderson/hend3_permu.h"
#include "henderson/hend3_st.h"
#include "input/data.h"
#include "mapping/mcim_i.h"
#include "numeric/stat_func.h"
#include "report/epistasis_sections.h"
#include "report/result_cells.h"

namespace {

// Offsets of the test points of interval g: 0, w, 2w, ... summed step by step, below its length.
void test_offsets(const data& d, int interval, double walk, Vector& offsets) {
    const double L = d.intervalLength(d.chromosomeOf(interval), d.indexInChromosome(interval) + 1);
    offsets.clear();
    for (double x = 0; x < L; x += walk) offsets.push_back(x);
}

// Points i and i + 1 of a run lie in one interval or in neighbouring intervals of one chromosome.
bool adjacent(const IntList& intervals, std::size_t i) {
    return std::abs(intervals[i + 1] - intervals[i]) <= 1;
}

// [lo, hi]: at most h points to each side of e that are reached through adjacent points.
void point_window(const IntList& intervals, std::size_t e, std::size_t h, std::size_t& lo,
                  std::size_t& hi) {
    lo = e;
    while (lo > 0 && lo - 1 + h >= e && adjacent(intervals, lo - 1)) --lo;
    hi = e;
    while (hi + 1 < intervals.size() && hi + 1 <= e + h && adjacent(intervals, hi)) ++hi;
}

// The end of a support range from point e: the first point beyond `limit` (that point included)
// or the last point of e's run of adjacent points; step -1 walks down, +1 up.
template <typename PValue>
std::size_t range_end(const IntList& intervals, std::size_t e, int step, double limit,
                      const PValue& p_value) {
    std::size_t j = e;
    while (step < 0 ? j > 0 && adjacent(intervals, j - 1)
                    : j + 1 < intervals.size() && adjacent(intervals, j)) {
        j = step < 0 ? j - 1 : j + 1;
        if (p_value(j) > limit) break;
    }
    return j;
}

// Distinct values of one side of the pairs, ascending.
IntList distinct_sorted(const IntList& values) {
    IntList v = values;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

}  // namespace

void MCIM_I::scan_2D() {
    grid_interval.assign(trait_count, IntLists(2));
    grid_offset.assign(trait_count, Matrix(2));
    grid_F.assign(trait_count, Matrix());
    grid_pairs.assign(trait_count, IntervalPairs());
    grid_p.assign(trait_count, Vector());
    df_2D.assign(trait_count, Vector(2, 0.0));
    perm_max_2D.assign(trait_count, Vector());
    selected_pairs.resize(trait_count);
    const double walk = settings()._walk_speed;
    Vector offsets;
    for (int t = 0; t < trait_count; ++t) {
        if (permutation_count > 0) perm_max_2D[t].assign(permutation_count, 0.0);
        const IntervalPairs& pairs = selected_pairs[t];
        if (pairs.first.empty()) continue;

        for (int side = 0; side < 2; ++side) {
            for (int g : distinct_sorted(side == 0 ? pairs.first : pairs.second)) {
                test_offsets(*data_set, g, walk, offsets);
                for (double x : offsets) {
                    grid_interval[t][side].push_back(g);
                    grid_offset[t][side].push_back(x);
                }
            }
        }
        grid_F[t].assign(grid_interval[t][0].size(), Vector(grid_interval[t][1].size(), 0.0));

        // A block runs while each first interval exceeds the one before by at most 1; all pairs
        // of one first interval fall into one block, so no interval pair is scanned twice.
        const std::size_t n = pairs.first.size();
        for (std::size_t begin = 0; begin < n;) {
            std::size_t end = begin + 1;
            while (end < n && pairs.first[end] - pairs.first[end - 1] <= 1) ++end;
            const IntList A =
                distinct_sorted(IntList(pairs.first.begin() + begin, pairs.first.begin() + end));
            const IntList B =
                distinct_sorted(IntList(pairs.second.begin() + begin, pairs.second.begin() + end));
            for (int E : A) {
                for (int D : B) {
                    if (D - E > 1) {
                        grid_pairs[t].first.push_back(E);
                        grid_pairs[t].second.push_back(D);
                        scan_interval_pair(t, E, D);
                    }
                }
            }
            begin = end;
        }
    }
    progress.clear();
}

void MCIM_I::scan_interval_pair(int trait, int interval_E, int interval_D) {
    progress.show("2D genome scan", trait, trait_count, 0.0);
    std::unique_ptr<Hend3_ST> test = new_scan_test(trait, permutation_count);
    for (const Matrix& term : qtl_design[trait]) test->PushBackX(term);
    // Kept alive until the test object is gone: it borrows the columns.
    Matrix cofactor_columns;
    if (selection->pair_cofactors(trait, interval_E, interval_D, cofactor_columns)) {
        test->PushBackX(cofactor_columns);
    }
    test->FitBase();

    const IntList& rows = grid_interval[trait][0];
    const IntList& columns = grid_interval[trait][1];
    const std::size_t r0 = std::find(rows.begin(), rows.end(), interval_E) - rows.begin();
    const std::size_t c0 = std::find(columns.begin(), columns.end(), interval_D) - columns.begin();
    const double walk = settings()._walk_speed;
    Vector x_offsets, y_offsets;
    test_offsets(*data_set, interval_E, walk, x_offsets);
    test_offsets(*data_set, interval_D, walk, y_offsets);
    // The column coefficients serve every row of the pair: computed once.
    if (column_additive.size() < y_offsets.size()) column_additive.resize(y_offsets.size());
    for (std::size_t v = 0; v < y_offsets.size(); ++v) {
        additive_columns(column_additive[v], trait, interval_D, y_offsets[v]);
    }

    // With permutations a row's cells go through the responses together: Hend3_Permu is a
    // Hend3_MT, whose TestEach reads the T + 1 responses once for all of them.
    Hend3_MT* const multi = permutation_count > 0 ? static_cast<Hend3_MT*>(test.get()) : nullptr;
    row_terms.resize(y_offsets.size());
    for (std::size_t u = 0; u < x_offsets.size(); ++u) {
        additive_columns(row_additive, trait, interval_E, x_offsets[u]);
        Vector& F_row = grid_F[trait][r0 + u];
        for (std::size_t v = 0; v < y_offsets.size(); ++v) {
            epistasis_design(trait, row_additive, column_additive[v], row_terms[v]);
        }
        if (!multi) {
            for (std::size_t v = 0; v < y_offsets.size(); ++v) {
                double F = 0.0;
                grid_p[trait].push_back(test->FTest(row_terms[v], F));
                F_row[c0 + v] = F;
            }
            continue;
        }
        multi->TestEach(row_terms, row_F);
        double* maxima = perm_max_2D[trait].data();
        for (std::size_t v = 0; v < y_offsets.size(); ++v) {
            F_row[c0 + v] = row_F[v][0];
            const double* null_F = row_F[v].data() + 1;
            for (int k = 0; k < permutation_count; ++k) {
                if (null_F[k] > maxima[k]) maxima[k] = null_F[k];
            }
        }
    }
    df_2D[trait][0] = test->test_df();
    df_2D[trait][1] = test->error_df();
}

void MCIM_I::critical_value_2D() {
    critical_p_2D.assign(trait_count, 0.0);
    critical_F_2D.assign(trait_count, 0.0);
    const double alpha = settings()._SL_QTL;
    for (int t = 0; t < trait_count; ++t) {
        if (selected_pairs[t].first.empty()) continue;
        const double df1 = df_2D[t][0], df2 = df_2D[t][1];
        if (permutation_count <= 0) {
            critical_p_2D[t] = StatFunc::ControlFDR(grid_p[t], alpha);
            critical_F_2D[t] = f_critical_value(df1, df2, critical_p_2D[t]);
        } else {
            critical_F_2D[t] = permutation_critical_F(perm_max_2D[t], alpha);
            critical_p_2D[t] = f_upper_tail(df1, df2, critical_F_2D[t]);
        }
    }
}

void MCIM_I::find_peaks_2D(bool significant) {
    std::vector<IntLists>& cells = significant ? epi_cell : all_peak_cell;
    std::vector<IntLists>& intervals = significant ? epi_interval : all_peak_interval;
    std::vector<Matrix>& offsets = significant ? epi_offset : all_peak_offset;
    cells.assign(trait_count, IntLists(2));
    intervals.assign(trait_count, IntLists(2));
    offsets.assign(trait_count, Matrix(2));

    const double steps = settings()._filter_window / settings()._walk_speed;
    for (int t = 0; t < trait_count; ++t) {
        if (selected_pairs[t].first.empty() || grid_F[t].empty()) continue;
        const Matrix& F = grid_F[t];
        const IntList& rows = grid_interval[t][0];
        const IntList& columns = grid_interval[t][1];
        // A window longer than the grid is the whole grid: the bound only keeps h + index exact.
        const std::size_t longest = std::max(rows.size(), columns.size());
        const std::size_t h =
            steps < static_cast<double>(longest) ? static_cast<std::size_t>(steps) : longest;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::size_t lo_r = 0, hi_r = 0;
            point_window(rows, i, h, lo_r, hi_r);
            for (std::size_t j = 0; j < columns.size(); ++j) {
                const double f = F[i][j];
                if (significant && critical_F_2D[t] > f) continue;
                std::size_t lo_c = 0, hi_c = 0;
                point_window(columns, j, h, lo_c, hi_c);
                const bool alone = lo_r == hi_r && lo_c == hi_c;
                bool peak = alone || f >= 1;
                for (std::size_t a = lo_r; peak && a <= hi_r; ++a) {
                    for (std::size_t b = lo_c; peak && b <= hi_c; ++b) peak = f >= F[a][b];
                }
                if (!peak) continue;
                cells[t][0].push_back(static_cast<int>(i));
                cells[t][1].push_back(static_cast<int>(j));
                intervals[t][0].push_back(rows[i]);
                intervals[t][1].push_back(columns[j]);
                offsets[t][0].push_back(grid_offset[t][0][i]);
                offsets[t][1].push_back(grid_offset[t][1][j]);
            }
        }
    }
}

void MCIM_I::epistasis_ranges() {
    epi_range.assign(trait_count, Matrix(4));
    for (int t = 0; t < trait_count; ++t) {
        const double df1 = df_2D[t][0], df2 = df_2D[t][1];
        const Matrix& F = grid_F[t];
        const IntList& rows = grid_interval[t][0];
        const IntList& columns = grid_interval[t][1];
        auto position = [&](int side, std::size_t index) {
            const int g = grid_interval[t][side][index];
            return data_set->markerPosition(data_set->chromosomeOf(g),
                                            data_set->indexInChromosome(g)) +
                   grid_offset[t][side][index];
        };
        for (std::size_t k = 0; k < epi_cell[t][0].size(); ++k) {
            const std::size_t i = epi_cell[t][0][k], j = epi_cell[t][1][k];
            const double limit = 10 * f_upper_tail(df1, df2, F[i][j]);
            auto along_rows = [&](std::size_t a) { return f_upper_tail(df1, df2, F[a][j]); };
            auto along_columns = [&](std::size_t b) { return f_upper_tail(df1, df2, F[i][b]); };
            epi_range[t][0].push_back(position(0, range_end(rows, i, -1, limit, along_rows)));
            epi_range[t][1].push_back(position(0, range_end(rows, i, +1, limit, along_rows)));
            epi_range[t][2].push_back(position(1, range_end(columns, j, -1, limit, along_columns)));
            epi_range[t][3].push_back(position(1, range_end(columns, j, +1, limit, along_columns)));
        }
    }
}

void MCIM_I::all_peaks_2D() {
    all_peaks_2D_text.assign(trait_count, std::string());
    const int name_width = ResultCells::name_width(data_set->longestMarkerName());
    for (int t = 0; t < trait_count; ++t) {
        std::vector<std::string> cells;
        Vector peak_F;
        for (std::size_t k = 0; k < all_peak_cell[t][0].size(); ++k) {
            std::ostringstream row;
            qtl_cells(row, all_peak_interval[t][0][k], name_width, false, all_peak_offset[t][0][k],
                      0.0, 0.0);
            qtl_cells(row, all_peak_interval[t][1][k], name_width, false, all_peak_offset[t][1][k],
                      0.0, 0.0);
            cells.push_back(row.str());
            peak_F.push_back(grid_F[t][all_peak_cell[t][0][k]][all_peak_cell[t][1][k]]);
        }
        all_peaks_2D_text[t] =
            EpistasisSections::all_peaks_2D_text(critical_F_2D[t], name_width, cells, peak_F);
    }
}

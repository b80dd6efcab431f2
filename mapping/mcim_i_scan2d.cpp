/*
 * Scans pairs of intervals for epistasis and locates the peaks of the resulting F surface. scan_2D
 * lays out a grid per trait whose rows are test points of the first intervals and whose columns
 * are those of the second, and scan_interval_pair fills one rectangle of it. The critical values
 * are then derived from the collected P-values or permutation maxima, the peaks are picked from
 * the grid, and a support range is found around each significant one. Those steps share the grid
 * and its cell indices, so they must run in that order.
 */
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
#include "mapping/scan_steps.h"
#include "numeric/stat_func.h"
#include "report/epistasis_sections.h"
#include "report/result_cells.h"

namespace {

// Distinct values of one side of the pairs, ascending.
IntList distinct_sorted(const IntList& values) {
    // Sorting comes first because std::unique drops only neighbouring duplicates.
    IntList v = values;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

}  // namespace

// Only selected_pairs is resized rather than reassigned, because it carries the input of the scan.
// A trait without pairs keeps an empty grid, which later steps test for.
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
        // One slot per permutation, handed to every pair scan of the trait, so the maxima can
        // build up over the whole 2D scan.
        if (permutation_count > 0) perm_max_2D[t].assign(permutation_count, 0.0);
        const IntervalPairs& pairs = selected_pairs[t];
        if (pairs.first.empty()) continue;

        // The grid spans the distinct intervals of both sides. First intervals 3, 3, 5 with second
        // intervals 8, 9, 8 give rows for 3 and 5 and columns for 8 and 9. Points of one interval
        // lie next to each other, which scan_interval_pair relies on.
        for (int side = 0; side < 2; ++side) {
            for (int g : distinct_sorted(side == 0 ? pairs.first : pairs.second)) {
                ScanSteps::test_offsets(ScanSteps::interval_length(*data_set, g), walk, offsets);
                for (double x : offsets) {
                    grid_interval[t][side].push_back(g);
                    grid_offset[t][side].push_back(x);
                }
            }
        }
        // Cells of interval combinations that are not scanned keep this zero.
        grid_F[t].assign(grid_interval[t][0].size(), Vector(grid_interval[t][1].size(), 0.0));

        // A block runs while each first interval exceeds the one before by at most 1; all pairs
        // of one first interval fall into one block, so no interval pair is scanned twice.
        const std::size_t n = pairs.first.size();
        // The pairs need to be in ascending order of their first interval for the blocks to be
        // disjoint. First intervals 3, 3, 4, 7 form the blocks 3, 3, 4 and 7.
        for (std::size_t begin = 0; begin < n;) {
            progress.show("2D genome scan", t, trait_count, static_cast<double>(begin) / n);
            std::size_t end = begin + 1;
            while (end < n && pairs.first[end] - pairs.first[end - 1] <= 1) ++end;
            // The block is widened to all combinations of its two sides. Pairs (3,9), (3,12) and
            // (4,9) give A = 3, 4 and B = 9, 12, so (4,12) is scanned as well.
            const IntList A =
                distinct_sorted(IntList(pairs.first.begin() + begin, pairs.first.begin() + end));
            const IntList B =
                distinct_sorted(IntList(pairs.second.begin() + begin, pairs.second.begin() + end));
            for (int E : A) {
                for (int D : B) {
                    // The second interval must lie at least two after the first, so equal,
                    // adjacent and reversed pairs are left out: 4 with 5 is skipped, 4 with 6 is
                    // scanned.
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

// Fits the base model once for the interval pair, then tests its cells against that fit. Both
// intervals must already be in the trait's grid, since the results are copied to their place in
// it.
void MCIM_I::scan_interval_pair(int trait, int interval_E, int interval_D) {
    std::unique_ptr<Hend3_ST> test = new_scan_test(trait, permutation_count);
    for (const Matrix& term : qtl_design[trait]) test->PushBackX(term);
    // Kept alive until the test object is gone: it borrows the columns.
    Matrix cofactor_columns;
    if (selection->pair_cofactors(trait, interval_E, interval_D, cofactor_columns)) {
        test->PushBackX(cofactor_columns);
    }
    // The QTL terms and cofactors have to be pushed before this fit, because they make up the
    // model that the epistasis terms are tested against.
    test->FitBase();

    const IntList& rows = grid_interval[trait][0];
    const IntList& columns = grid_interval[trait][1];
    // The first point of the interval marks the corner of its rectangle. The offsets below are
    // rebuilt from the same length and walk speed as in scan_2D, so their number matches the rows
    // and columns reserved there.
    const std::size_t r0 = std::find(rows.begin(), rows.end(), interval_E) - rows.begin();
    const std::size_t c0 = std::find(columns.begin(), columns.end(), interval_D) - columns.begin();
    const double walk = settings()._walk_speed;
    Vector x_offsets, y_offsets;
    ScanSteps::test_offsets(ScanSteps::interval_length(*data_set, interval_E), walk, x_offsets);
    ScanSteps::test_offsets(ScanSteps::interval_length(*data_set, interval_D), walk, y_offsets);
    // The column coefficients serve every row of the pair: computed once.
    if (column_additive.size() < y_offsets.size()) column_additive.resize(y_offsets.size());
    for (std::size_t v = 0; v < y_offsets.size(); ++v) {
        additive_columns(column_additive[v], trait, interval_D, y_offsets[v]);
    }

    // The row coefficients too; then every cell of the pair is tested on every thread against
    // the one fit, batches of cells passing through the T + 1 responses at once.
    const std::size_t nx = x_offsets.size(), ny = y_offsets.size();
    // These buffers grow but do not shrink between pairs, so they may hold leftovers beyond the
    // current points. Use nx and ny for the bounds, not their sizes.
    if (row_terms.size() < nx) row_terms.resize(nx);
    for (std::size_t u = 0; u < nx; ++u) {
        additive_columns(row_terms[u], trait, interval_E, x_offsets[u]);
    }
    cell_F.assign(nx * ny, 0.0);
    // Stays empty when permutations are run, so grid_p receives nothing then and the maxima in
    // perm_max_2D are used instead.
    cell_p.assign(permutation_count > 0 ? 0 : nx * ny, 0.0);
    // Cells are numbered row by row as k = u * ny + v; with ny = 4, cell 9 is row 2, column 1. The
    // callback runs on several threads, so it may only read the shared coefficients and write to
    // its own X.
    scan_terms(
        *test, nx * ny, permutation_count,
        [&](std::size_t k, Matrix& X) {
            epistasis_design(trait, row_terms[k / ny], column_additive[k % ny], X);
        },
        cell_F.data(), cell_p.data(), perm_max_2D[trait], df_2D[trait][0], df_2D[trait][1]);
    // Copies one row of the rectangle at a time, since a grid row also holds the columns of other
    // intervals.
    for (std::size_t u = 0; u < nx; ++u) {
        std::copy(cell_F.begin() + u * ny, cell_F.begin() + (u + 1) * ny,
                  grid_F[trait][r0 + u].begin() + c0);
    }
    grid_p[trait].insert(grid_p[trait].end(), cell_p.begin(), cell_p.end());
}

void MCIM_I::critical_value_2D() {
    critical_p_2D.assign(trait_count, 0.0);
    critical_F_2D.assign(trait_count, 0.0);
    for (int t = 0; t < trait_count; ++t) {
        // A trait without pairs has no distribution to work from and keeps 0 for both values.
        if (selected_pairs[t].first.empty()) continue;
        scan_critical_values(permutation_count, grid_p[t], perm_max_2D[t], df_2D[t][0], df_2D[t][1],
                             settings()._SL_QTL, critical_p_2D[t], critical_F_2D[t]);
    }
}

// One search fills either the significant peaks or the full peak list, depending on the flag.
// Peaks are stored by ascending row and then column, and for the significant ones that position
// becomes the pair index m used in estimation.
void MCIM_I::find_peaks_2D(bool significant) {
    std::vector<IntLists>& cells = significant ? epi_cell : all_peak_cell;
    std::vector<IntLists>& intervals = significant ? epi_interval : all_peak_interval;
    std::vector<Matrix>& offsets = significant ? epi_offset : all_peak_offset;
    // Every trait gets two lists even if it is skipped below, so later code can read the sizes of
    // both sides without a check.
    cells.assign(trait_count, IntLists(2));
    intervals.assign(trait_count, IntLists(2));
    offsets.assign(trait_count, Matrix(2));

    for (int t = 0; t < trait_count; ++t) {
        if (selected_pairs[t].first.empty() || grid_F[t].empty()) continue;
        const Matrix& F = grid_F[t];
        const IntList& rows = grid_interval[t][0];
        const IntList& columns = grid_interval[t][1];
        const std::size_t h =
            ScanSteps::window_steps(settings()._filter_window, settings()._walk_speed,
                                    std::max(rows.size(), columns.size()));
        auto value = [&F](std::size_t r, std::size_t c) { return F[r][c]; };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::size_t lo_r = 0, hi_r = 0;
            ScanSteps::point_window(rows, i, h, lo_r, hi_r);
            for (std::size_t j = 0; j < columns.size(); ++j) {
                // A cell whose F equals the critical value still passes.
                if (significant && critical_F_2D[t] > F[i][j]) continue;
                std::size_t lo_c = 0, hi_c = 0;
                ScanSteps::point_window(columns, j, h, lo_c, hi_c);
                if (!ScanSteps::is_window_peak(value, lo_r, hi_r, lo_c, hi_c, i, j)) continue;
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

// Needs the cells from find_peaks_2D(true), and must run before estimation writes the ranges into
// the rows. Values are appended in peak order, so entry m of each of the four lists belongs to
// pair m.
void MCIM_I::epistasis_ranges() {
    epi_range.assign(trait_count, Matrix(4));
    for (int t = 0; t < trait_count; ++t) {
        const double df1 = df_2D[t][0], df2 = df_2D[t][1];
        const Matrix& F = grid_F[t];
        for (std::size_t k = 0; k < epi_cell[t][0].size(); ++k) {
            const std::size_t i = epi_cell[t][0][k], j = epi_cell[t][1][k];
            // The range is bounded by ten times the peak's own P-value: a peak at 0.0001 gives a
            // limit of 0.001.
            const double limit = 10 * f_upper_tail(df1, df2, F[i][j]);
            // Along the rows with the peak's column fixed, then along the columns of its row.
            auto along_rows = [&F, j](std::size_t a) { return F[a][j]; };
            auto along_columns = [&F, i](std::size_t b) { return F[i][b]; };
            for (int side = 0; side < 2; ++side) {
                const IntList& points = grid_interval[t][side];
                for (const bool upward : {false, true}) {
                    const std::size_t end =
                        side == 0
                            ? ScanSteps::range_end(points, i, upward, df1, df2, limit, along_rows)
                            : ScanSteps::range_end(points, j, upward, df1, df2, limit,
                                                   along_columns);
                    // The index is 0 and 1 for the first QTL's lower and upper end, 2 and 3 for
                    // the second's, the layout pair_row_cells reads.
                    epi_range[t][2 * side + (upward ? 1 : 0)].push_back(ScanSteps::point_position(
                        *data_set, points[end], grid_offset[t][side][end]));
                }
            }
        }
    }
}

// Works on the peaks of find_peaks_2D(false) and also reads critical_F_2D, so both must be ready.
void MCIM_I::all_peaks_2D() {
    all_peaks_2D_text.assign(trait_count, std::string());
    const int name_width = ResultCells::name_width(data_set->longestMarkerName());
    for (int t = 0; t < trait_count; ++t) {
        std::vector<std::string> cells;
        Vector peak_F;
        for (std::size_t k = 0; k < all_peak_cell[t][0].size(); ++k) {
            std::ostringstream row;
            // Both QTLs go into the same stream and form one string per peak. The zeros only fill
            // the range arguments, as no range is requested.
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

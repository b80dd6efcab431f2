#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "henderson/hend3_permu.h"
#include "henderson/hend3_st.h"
#include "input/data.h"
#include "mapping/mcim.h"
#include "numeric/stat_func.h"
#include "report/result_cells.h"
#include "report/single_locus_sections.h"

namespace {

// Test points i and i + 1 lie in one interval or in neighbouring intervals of one chromosome;
// across a chromosome boundary the interval numbers differ by at least 2.
bool adjacent(const IntList& intervals, std::size_t i) {
    return std::abs(intervals[i + 1] - intervals[i]) <= 1;
}

// Position of test point j in cM from the start of its chromosome.
double point_position(const data& d, int interval, double offset) {
    return d.markerPosition(d.chromosomeOf(interval), d.indexInChromosome(interval)) + offset;
}

}  // namespace

std::unique_ptr<Hend3_ST> MCIM::new_scan_test(int trait, int permutations) const {
    std::unique_ptr<Hend3_ST> test;
    if (permutations <= 0) {
        test = std::make_unique<Hend3_ST>();
    } else {
        test = std::make_unique<Hend3_Permu>(permutations);
    }
    test->init(phenotypes[trait]);
    test->SumSquareY();
    test->PushBackX(mean_design[trait]);
    if (replication_count > 1) test->PushBackX(replication_design[trait]);
    if (environment_count > 1) test->PushBackX(environment_design[trait]);
    return test;
}

void MCIM::scan_all() {
    scan_F.assign(trait_count, Vector());
    scan_p.assign(trait_count, Vector());
    scan_interval.assign(trait_count, IntList());
    scan_offset.assign(trait_count, Vector());
    df_1D.assign(trait_count, Vector(2, 0.0));
    perm_max.assign(trait_count, Vector());

    // Every trait has the same test points; counting them first lets the profiles grow in place.
    const double walk = settings()._walk_speed;
    std::size_t points = 0;
    for (int g : candidate_intervals) {
        const int c = data_set->chromosomeOf(g);
        const double L = data_set->intervalLength(c, data_set->indexInChromosome(g) + 1);
        for (double x = 0; x < L; x += walk) ++points;
    }

    const std::size_t intervals = candidate_intervals.size();
    for (int t = 0; t < trait_count; ++t) {
        if (permutation_count > 0) {
            perm_max[t].assign(permutation_count, 0.0);
        } else {
            scan_p[t].reserve(points);
        }
        scan_F[t].reserve(points);
        scan_interval[t].reserve(points);
        scan_offset[t].reserve(points);
        for (std::size_t i = 0; i < intervals; ++i) {
            progress.show("1D genome scan", t, trait_count, static_cast<double>(i) / intervals);
            scan_one_interval(t, candidate_intervals[i]);
        }
    }
    progress.clear();
}

void MCIM::scan_one_interval(int trait, int interval) {
    const int c = data_set->chromosomeOf(interval);
    const double L = data_set->intervalLength(c, data_set->indexInChromosome(interval) + 1);
    std::unique_ptr<Hend3_ST> test = new_scan_test(trait, permutation_count);
    // Kept alive until the test object is gone: it borrows the columns.
    Matrix cofactor_columns;
    if (selection->cofactors(interval, trait, cofactor_columns)) test->PushBackX(cofactor_columns);
    test->FitBase();

    const double walk = settings()._walk_speed;
    Vector& F_profile = scan_F[trait];
    for (double x = 0; x < L; x += walk) {
        qtl_columns(trait, interval, x, point_columns);
        double F = 0;
        if (permutation_count < 1) {
            scan_p[trait].push_back(test->FTest(point_columns, F));
        } else {
            test->TestAll(point_columns, point_F);
            F = point_F[0];
            double* maxima = perm_max[trait].data();
            const double* null_F = point_F.data() + 1;
            for (int i = 0; i < permutation_count; ++i) {
                if (null_F[i] > maxima[i]) maxima[i] = null_F[i];
            }
        }
        F_profile.push_back(F);
        scan_interval[trait].push_back(interval);
        scan_offset[trait].push_back(x);
    }
    df_1D[trait][0] = test->test_df();
    df_1D[trait][1] = test->error_df();
}

void MCIM::critical_value_1D() {
    critical_p.assign(trait_count, 0.0);
    critical_F.assign(trait_count, 0.0);
    const double alpha = settings()._SL_QTL;
    for (int t = 0; t < trait_count; ++t) {
        const double df1 = df_1D[t][0], df2 = df_1D[t][1];
        if (permutation_count <= 0) {
            critical_p[t] = StatFunc::ControlFDR(scan_p[t], alpha);
            critical_F[t] = f_critical_value(df1, df2, critical_p[t]);
        } else {
            critical_F[t] = permutation_critical_F(perm_max[t], alpha);
            critical_p[t] = f_upper_tail(df1, df2, critical_F[t]);
        }
    }
}

void MCIM::find_peaks_1D(bool significant) {
    IntLists& points = significant ? qtl_point : all_peak_point_1D;
    IntLists& intervals = significant ? qtl_interval : all_peak_interval_1D;
    std::vector<Vector>& offsets = significant ? qtl_offset : all_peak_offset_1D;
    points.assign(trait_count, IntList());
    intervals.assign(trait_count, IntList());
    offsets.assign(trait_count, Vector());

    // Points on each side of a peak's window; a window longer than any profile is no window.
    const double steps = settings()._filter_window / settings()._walk_speed;
    for (int t = 0; t < trait_count; ++t) {
        const Vector& F = scan_F[t];
        const IntList& I = scan_interval[t];
        const std::size_t n = F.size();
        const std::size_t h = steps < static_cast<double>(n) ? static_cast<std::size_t>(steps) : n;
        for (std::size_t e = 0; e < n; ++e) {
            if (significant && F[e] < critical_F[t]) continue;
            std::size_t left = e;
            while (left > 0 && left - 1 + h >= e && adjacent(I, left - 1)) --left;
            std::size_t right = e;
            while (right + 1 < n && right + 1 <= e + h && adjacent(I, right)) ++right;
            bool peak = !(right > left && F[e] < 1);
            for (std::size_t j = left; peak && j <= right; ++j) peak = F[j] <= F[e];
            if (!peak) continue;
            points[t].push_back(static_cast<int>(e));
            intervals[t].push_back(I[e]);
            offsets[t].push_back(scan_offset[t][e]);
        }
    }
}

void MCIM::all_peaks_1D() {
    all_peaks_1D_text.assign(trait_count, std::string());
    const int name_width = ResultCells::name_width(data_set->longestMarkerName());
    const int number_width = ResultCells::number_width(settings()._max_decimal);
    for (int t = 0; t < trait_count; ++t) {
        std::vector<std::string> cells;
        Vector peak_F;
        for (std::size_t q = 0; q < all_peak_point_1D[t].size(); ++q) {
            std::ostringstream row;
            qtl_cells(row, all_peak_interval_1D[t][q], name_width, false, all_peak_offset_1D[t][q],
                      0.0, 0.0);
            cells.push_back(row.str());
            peak_F.push_back(scan_F[t][all_peak_point_1D[t][q]]);
        }
        all_peaks_1D_text[t] =
            ResultSections::all_peaks_text(critical_F[t], name_width, number_width, cells, peak_F);
    }
}

void MCIM::select_qtls() {
    qtl_design.assign(trait_count, std::vector<Matrix>());
    for (int t = 0; t < trait_count; ++t) {
        const std::size_t count = qtl_point[t].size();
        if (count == 0) continue;
        std::unique_ptr<Hend3_ST> test = new_scan_test(t, 0);
        test->FitBase();
        qtl_design[t].resize(count);
        for (std::size_t q = 0; q < count; ++q) {
            qtl_columns(t, qtl_interval[t][q], qtl_offset[t][q], qtl_design[t][q]);
        }
        const std::vector<int> kept =
            test->StepwiseSelect(qtl_design[t], critical_p[t], critical_p[t]);
        test.reset();
        for (std::size_t q = count; q-- > 0;) {
            if (std::find(kept.begin(), kept.end(), static_cast<int>(q)) == kept.end()) {
                remove_qtl(t, static_cast<int>(q));
            }
        }
    }
}

void MCIM::qtl_ranges() {
    qtl_range.assign(trait_count, Matrix(2));
    for (int t = 0; t < trait_count; ++t) {
        const double df1 = df_1D[t][0], df2 = df_1D[t][1];
        const Vector& F = scan_F[t];
        const IntList& I = scan_interval[t];
        const std::size_t n = F.size();
        for (int point : qtl_point[t]) {
            const std::size_t e = static_cast<std::size_t>(point);
            // The walk ends on the first point beyond ten times the peak's P-value, that point
            // included, or on the last point of the peak's run of adjacent points.
            const double limit = 10 * f_upper_tail(df1, df2, F[e]);
            std::size_t j = e;
            while (j > 0 && adjacent(I, j - 1)) {
                --j;
                if (f_upper_tail(df1, df2, F[j]) > limit) break;
            }
            qtl_range[t][0].push_back(point_position(*data_set, I[j], scan_offset[t][j]));
            j = e;
            while (j + 1 < n && adjacent(I, j)) {
                ++j;
                if (f_upper_tail(df1, df2, F[j]) > limit) break;
            }
            qtl_range[t][1].push_back(point_position(*data_set, I[j], scan_offset[t][j]));
        }
    }
}

void MCIM::merge_overlapping() {
    for (int t = 0; t < trait_count; ++t) {
        const Vector& F = scan_F[t];
        const Vector& L = qtl_range[t][0];
        const Vector& U = qtl_range[t][1];
        // Closed ranges: touching ends overlap.
        auto overlap = [&](std::size_t k, std::size_t l) {
            return (L[l] <= L[k] && L[k] <= U[l]) || (L[l] <= U[k] && U[k] <= U[l]) ||
                   (L[k] <= L[l] && L[l] <= U[k]) || (L[k] <= U[l] && U[l] <= U[k]);
        };
        for (std::size_t k = 0; k < qtl_point[t].size(); ++k) {
            std::size_t l = k + 1;
            while (l < qtl_point[t].size()) {
                const bool same_chromosome = data_set->chromosomeOf(qtl_interval[t][k]) ==
                                             data_set->chromosomeOf(qtl_interval[t][l]);
                if (!same_chromosome || !overlap(k, l)) {
                    ++l;
                } else if (F[qtl_point[t][k]] <= F[qtl_point[t][l]]) {
                    // On equal F the later QTL stays; the one now at k is compared afresh.
                    remove_qtl(t, static_cast<int>(k));
                    l = k + 1;
                } else {
                    remove_qtl(t, static_cast<int>(l));
                }
            }
        }
    }
}

void MCIM::remove_qtl(int trait, int q) {
    auto erase = [q](auto& list) {
        if (static_cast<std::size_t>(q) < list.size()) list.erase(list.begin() + q);
    };
    erase(qtl_point[trait]);
    erase(qtl_interval[trait]);
    erase(qtl_offset[trait]);
    if (static_cast<std::size_t>(trait) < qtl_range.size()) {
        for (Vector& ends : qtl_range[trait]) erase(ends);
    }
    if (static_cast<std::size_t>(trait) < qtl_design.size()) erase(qtl_design[trait]);
}

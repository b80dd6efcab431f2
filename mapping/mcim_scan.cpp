#include <algorithm>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "henderson/hend3_permu.h"
#include "henderson/hend3_st.h"
#include "input/data.h"
#include "mapping/mcim.h"
#include "mapping/parallel_lists.h"
#include "mapping/scan_steps.h"
#include "numeric/stat_func.h"
#include "report/result_cells.h"
#include "report/single_locus_sections.h"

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
    Vector offsets;
    for (int g : candidate_intervals) {
        ScanSteps::test_offsets(ScanSteps::interval_length(*data_set, g), walk, offsets);
        points += offsets.size();
    }

    // The count shows at once when a tiny _walk_speed makes the scan run away.
    const std::string note = std::to_string(points) + " test points per trait";
    const std::size_t intervals = candidate_intervals.size();
    const double steps = static_cast<double>(intervals) * trait_count;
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
            progress.show("1D genome scan", t, trait_count,
                          (static_cast<double>(t) * intervals + i) / steps, note);
            scan_one_interval(t, candidate_intervals[i]);
        }
    }
    progress.clear();
}

void MCIM::scan_one_interval(int trait, int interval) {
    Vector offsets;
    ScanSteps::test_offsets(ScanSteps::interval_length(*data_set, interval), settings()._walk_speed,
                            offsets);
    std::unique_ptr<Hend3_ST> test = new_scan_test(trait, permutation_count);
    // Kept alive until the test object is gone: it borrows the columns.
    Matrix cofactor_columns;
    if (selection->cofactors(interval, trait, cofactor_columns)) test->PushBackX(cofactor_columns);
    test->FitBase();

    for (double x : offsets) {
        qtl_columns(trait, interval, x, point_columns);
        scan_F[trait].push_back(scan_test(*test, point_columns, permutation_count, scan_p[trait],
                                          perm_max[trait], point_F));
        scan_interval[trait].push_back(interval);
        scan_offset[trait].push_back(x);
    }
    df_1D[trait][0] = test->test_df();
    df_1D[trait][1] = test->error_df();
}

void MCIM::critical_value_1D() {
    critical_p.assign(trait_count, 0.0);
    critical_F.assign(trait_count, 0.0);
    for (int t = 0; t < trait_count; ++t) {
        scan_critical_values(permutation_count, scan_p[t], perm_max[t], df_1D[t][0], df_1D[t][1],
                             settings()._SL_QTL, critical_p[t], critical_F[t]);
    }
}

void MCIM::find_peaks_1D(bool significant) {
    IntLists& points = significant ? qtl_point : all_peak_point_1D;
    IntLists& intervals = significant ? qtl_interval : all_peak_interval_1D;
    std::vector<Vector>& offsets = significant ? qtl_offset : all_peak_offset_1D;
    points.assign(trait_count, IntList());
    intervals.assign(trait_count, IntList());
    offsets.assign(trait_count, Vector());

    for (int t = 0; t < trait_count; ++t) {
        const Vector& F = scan_F[t];
        const IntList& I = scan_interval[t];
        const std::size_t n = F.size();
        const std::size_t h =
            ScanSteps::window_steps(settings()._filter_window, settings()._walk_speed, n);
        auto value = [&F](std::size_t, std::size_t j) { return F[j]; };
        for (std::size_t e = 0; e < n; ++e) {
            if (significant && F[e] < critical_F[t]) continue;
            std::size_t left = 0, right = 0;
            ScanSteps::point_window(I, e, h, left, right);
            if (!ScanSteps::is_window_peak(value, 0, 0, left, right, 0, e)) continue;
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
        auto value = [&F](std::size_t j) { return F[j]; };
        for (int point : qtl_point[t]) {
            const std::size_t e = static_cast<std::size_t>(point);
            // The walk ends on the first point beyond ten times the peak's P-value, that point
            // included, or on the last point of the peak's run of adjacent points.
            const double limit = 10 * f_upper_tail(df1, df2, F[e]);
            for (const bool upward : {false, true}) {
                const std::size_t j = ScanSteps::range_end(I, e, upward, df1, df2, limit, value);
                qtl_range[t][upward ? 1 : 0].push_back(
                    ScanSteps::point_position(*data_set, I[j], scan_offset[t][j]));
            }
        }
    }
}

void MCIM::merge_overlapping() {
    for (int t = 0; t < trait_count; ++t) {
        const Vector& F = scan_F[t];
        const Vector& L = qtl_range[t][0];
        const Vector& U = qtl_range[t][1];
        auto overlap = [&](std::size_t k, std::size_t l) {
            return ScanSteps::ranges_overlap(L[k], U[k], L[l], U[l]);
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
    // Ranges and designs join the list in later steps; until then the trait has none.
    Vector no_ends;
    std::vector<Matrix> no_designs;
    const std::size_t t = static_cast<std::size_t>(trait);
    const bool ranged = t < qtl_range.size() && qtl_range[t].size() == 2;
    erase_parallel(static_cast<std::size_t>(q), qtl_point[t], qtl_interval[t], qtl_offset[t],
                   ranged ? qtl_range[t][0] : no_ends, ranged ? qtl_range[t][1] : no_ends,
                   t < qtl_design.size() ? qtl_design[t] : no_designs);
}

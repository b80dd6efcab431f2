#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/threads.h"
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
    return new_base_test(phenotypes[trait], permutations, mean_design[trait],
                         replication_design[trait], environment_design[trait]);
}

void MCIM::prepare_scan_test(Hend3_ST& test, int trait) const {
    prepare_base_test(test, phenotypes[trait], mean_design[trait], replication_design[trait],
                      environment_design[trait]);
}

namespace {

// One worker's share of a trait's scan: its test object, fitted for the cofactor set it visited
// last, and its own maxima and scratch.
struct ScanWorker {
    std::unique_ptr<Hend3_ST> test;
    int cofactor_set = -1;
    std::vector<Matrix> terms;
    std::vector<Vector> null_F;
    Vector maxima;
    Vector p_values;
};

}  // namespace

void MCIM::scan_all() {
    scan_F.assign(trait_count, Vector());
    scan_p.assign(trait_count, Vector());
    scan_interval.assign(trait_count, IntList());
    scan_offset.assign(trait_count, Vector());
    df_1D.assign(trait_count, Vector(2, 0.0));
    perm_max.assign(trait_count, Vector());

    // Every trait has the same test points: interval i holds points first[i] .. first[i + 1] - 1.
    const double walk = settings()._walk_speed;
    const std::size_t intervals = candidate_intervals.size();
    std::vector<Vector> offsets(intervals);
    std::vector<std::size_t> first(intervals + 1, 0);
    for (std::size_t i = 0; i < intervals; ++i) {
        ScanSteps::test_offsets(ScanSteps::interval_length(*data_set, candidate_intervals[i]), walk,
                                offsets[i]);
        first[i + 1] = first[i] + offsets[i].size();
    }
    const std::size_t points = first[intervals];
    const int T = permutation_count;
    // The count shows at once when a tiny _walk_speed makes the scan run away.
    const std::string note = std::to_string(points) + " test points per trait";
    const double steps = static_cast<double>(intervals) * trait_count;

    for (int t = 0; t < trait_count; ++t) {
        scan_F[t].assign(points, 0.0);
        if (T > 0) {
            perm_max[t].assign(T, 0.0);
        } else {
            scan_p[t].assign(points, 0.0);
        }
        scan_interval[t].resize(points);
        scan_offset[t].resize(points);
        for (std::size_t i = 0; i < intervals; ++i) {
            for (std::size_t j = 0; j < offsets[i].size(); ++j) {
                scan_interval[t][first[i] + j] = candidate_intervals[i];
                scan_offset[t][first[i] + j] = offsets[i][j];
            }
        }

        // Intervals whose cofactor columns are equal have one base model: its fit and, with
        // permutations, its residual permutations are made once per worker and set, not once per
        // interval. The figures are those of a fit per interval: the same columns give the same.
        std::vector<Matrix> cofactor_sets;
        std::vector<int> set_of(intervals, 0);
        Matrix columns;
        for (std::size_t i = 0; i < intervals; ++i) {
            if (!selection->cofactors(candidate_intervals[i], t, columns)) columns.clear();
            const auto same = std::find(cofactor_sets.begin(), cofactor_sets.end(), columns);
            set_of[i] = static_cast<int>(same - cofactor_sets.begin());
            if (same == cofactor_sets.end()) cofactor_sets.push_back(columns);
        }
        // Drawn here, so that no worker draws a random number; a trait too short to permute
        // raises in its first fit, as it always has.
        std::shared_ptr<const PermutationOrders> orders;
        if (T > 0 && phenotypes[t].size() >= 2) {
            orders = permutation_orders(static_cast<int>(phenotypes[t].size()), T);
        }

        std::vector<ScanWorker> crew(static_cast<std::size_t>(Threads::workers_for(intervals)));
        for (ScanWorker& worker : crew) {
            if (T > 0) worker.maxima.assign(T, 0.0);
        }
        Matrix df(intervals, Vector(2, 0.0));
        std::atomic<std::size_t> done{0};
        // The calling thread (worker 0) keeps the line up to date; it may get no unit at all.
        progress.show("1D genome scan", t, trait_count, static_cast<double>(t) * intervals / steps,
                      note);
        ScanSteps::for_each_unit(intervals, [&](std::size_t i, int w) {
            if (w == 0) {
                progress.show("1D genome scan", t, trait_count,
                              (static_cast<double>(t) * intervals + done.load()) / steps, note);
            }
            ScanWorker& me = crew[static_cast<std::size_t>(w)];
            if (me.cofactor_set != set_of[i]) {
                me.cofactor_set = -1;
                open_scan_test(me.test, t, T, orders);
                me.test->PushBackX(cofactor_sets[set_of[i]]);
                me.test->FitBase();
                me.cofactor_set = set_of[i];
            }
            const int g = candidate_intervals[i];
            me.terms.resize(offsets[i].size());
            for (std::size_t j = 0; j < offsets[i].size(); ++j) {
                qtl_columns(t, g, offsets[i][j], me.terms[j]);
            }
            me.p_values.clear();
            scan_tests(*me.test, me.terms, T, me.p_values, me.maxima, me.null_F,
                       scan_F[t].data() + first[i]);
            if (T <= 0)
                std::copy(me.p_values.begin(), me.p_values.end(), scan_p[t].begin() + first[i]);
            df[i][0] = me.test->test_df();
            df[i][1] = me.test->error_df();
            ++done;
        });
        // Each maximum is the largest F of its permutation, whichever worker saw it.
        for (const ScanWorker& worker : crew) {
            for (int k = 0; k < T; ++k) {
                if (worker.maxima[k] > perm_max[t][k]) perm_max[t][k] = worker.maxima[k];
            }
        }
        if (intervals > 0) df_1D[t] = df[intervals - 1];
    }
    progress.clear();
}

void MCIM::open_scan_test(std::unique_ptr<Hend3_ST>& test, int trait, int permutations,
                          const std::shared_ptr<const PermutationOrders>& orders) const {
    auto* permu = dynamic_cast<Hend3_Permu*>(test.get());
    if (permutations > 0 && permu != nullptr && permu->permutation_count() == permutations) {
        permu->restart();  // keeps its block: no new allocation for the next base
        prepare_scan_test(*test, trait);
    } else {
        test = new_scan_test(trait, permutations);
        permu = dynamic_cast<Hend3_Permu*>(test.get());
    }
    if (permu != nullptr && orders) permu->use_orders(orders);
}

void MCIM::critical_value_1D() {
    critical_p.assign(trait_count, 0.0);
    critical_F.assign(trait_count, 0.0);
    // Only the member the threshold reads is touched: a scan without permutation may have no
    // maxima for the trait, one with permutation no p-values.
    const bool permuted = permutation_count > 0;
    Vector unused;
    for (int t = 0; t < trait_count; ++t) {
        scan_critical_values(permutation_count, permuted ? unused : scan_p[t],
                             permuted ? perm_max[t] : unused, df_1D[t][0], df_1D[t][1],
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

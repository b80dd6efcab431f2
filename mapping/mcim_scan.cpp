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
#include "input/genet_func.h"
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

        // Intervals with the same cofactors have one base model: it is fitted once, and its
        // points are tested on every thread against that one fit (with permutations: one block
        // of permuted residuals, shared). The figures are those of a fit per interval: the same
        // columns give the same fit.
        std::vector<std::vector<int>> cofactor_sets;       // indices of the selection's terms
        std::vector<int> set_interval;                     // an interval of each set
        std::vector<std::vector<std::size_t>> set_points;  // scan positions, ascending
        std::vector<int> kept;
        for (std::size_t i = 0; i < intervals; ++i) {
            selection->cofactor_terms(candidate_intervals[i], t, kept);
            const auto same = std::find(cofactor_sets.begin(), cofactor_sets.end(), kept);
            const std::size_t set = static_cast<std::size_t>(same - cofactor_sets.begin());
            if (same == cofactor_sets.end()) {
                cofactor_sets.push_back(kept);
                set_points.emplace_back();
            }
            for (std::size_t e = first[i]; e < first[i + 1]; ++e) set_points[set].push_back(e);
        }

        // Every base stacks the trait's designs and some of the selected terms: their X'X is
        // formed once, on every thread, and each base takes its block from it.
        const std::vector<Matrix>& terms = selection->selected_terms(t);
        ColumnProducts products;
        if (T > 0 && cofactor_sets.size() > 1) {
            std::vector<const Vector*> stacked;
            for (const Matrix* design :
                 {&mean_design[t], &replication_design[t], &environment_design[t]}) {
                for (const Vector& column : *design) stacked.push_back(&column);
            }
            for (const Matrix& term : terms) {
                for (const Vector& column : term) stacked.push_back(&column);
            }
            Hend3_Permu::form_products(stacked, static_cast<int>(phenotypes[t].size()), products);
        }
        const int map_function = mapFunctionCode;
        std::unique_ptr<Hend3_ST> test;
        Vector F, p;
        std::vector<std::size_t> runs;
        std::size_t done = 0;
        for (std::size_t set = 0; set < cofactor_sets.size(); ++set) {
            progress.show("1D genome scan", t, trait_count,
                          (static_cast<double>(t) * points + done) / (points * trait_count), note);
            open_scan_test(test, t, T);
            // The selection's own term columns (the cofactors are these in this order), so that
            // the fit finds them among the shared products.
            for (int k : cofactor_sets[set]) test->PushBackX(terms[static_cast<std::size_t>(k)]);
            if (auto* permu = dynamic_cast<Hend3_Permu*>(test.get()))
                permu->use_products(&products);
            test->FitBase();
            const std::vector<std::size_t>& at = set_points[set];
            // The points of one interval share the classes of its flanking genotypes.
            runs.clear();
            for (std::size_t k = 0; k < at.size(); ++k) {
                if (k == 0 || scan_interval[t][at[k]] != scan_interval[t][at[k - 1]])
                    runs.push_back(k);
            }
            F.assign(at.size(), 0.0);
            p.assign(T > 0 ? 0 : at.size(), 0.0);
            double test_df = 0.0, error_df = 0.0;
            scan_terms(
                *test, at.size(), T,
                [&](std::size_t k, Matrix& X) {
                    mapFunctionCode = map_function;  // a worker thread takes the map's code
                    qtl_columns(t, scan_interval[t][at[k]], scan_offset[t][at[k]], X);
                },
                F.data(), p.data(), perm_max[t], test_df, error_df, &runs);
            for (std::size_t k = 0; k < at.size(); ++k) {
                scan_F[t][at[k]] = F[k];
                if (T <= 0) scan_p[t][at[k]] = p[k];
            }
            // The trait's degrees of freedom: those of its last test point.
            if (!at.empty() && at.back() + 1 == points) df_1D[t] = {test_df, error_df};
            done += at.size();
        }
    }
    progress.clear();
}

void MCIM::open_scan_test(std::unique_ptr<Hend3_ST>& test, int trait, int permutations) const {
    auto* permu = dynamic_cast<Hend3_Permu*>(test.get());
    if (permutations > 0 && permu != nullptr && permu->permutation_count() == permutations) {
        permu->restart();  // keeps its block: no new allocation for the next base
        prepare_scan_test(*test, trait);
    } else {
        test = new_scan_test(trait, permutations);
    }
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

/*
 * Builds each trait's list of interacting locus pairs after the single-locus scan. With the 2D
 * scan on, grid peaks are joined with pairs found among the QTLs, re-tested together, and then
 * moved onto shared loci; with it off, only the pairs among the QTLs are kept. The list is spread
 * over parallel interval, offset, range and design lists that share one pair index, so adding or
 * removing a pair must touch them together. The steps read what earlier ones left in these
 * members, so their order in epistasis_scan matters.
 */
#include "mapping/mcim_i.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "henderson/hend3_st.h"
#include "input/data.h"
#include "mapping/parallel_lists.h"
#include "mapping/scan_steps.h"
#include "numeric/mat_func.h"

namespace {

// Per-pair level of a joint test of m terms at the experiment-wise level alpha.
double per_term_level(double alpha, std::size_t m) {
    // Solves 1 - (1 - level)^m = alpha. For alpha = 0.05 and m = 10 the level is about 0.0051; for
    // m = 1 it is alpha itself. Callers pass at least one term, as m = 0 would divide by zero.
    return 1.0 - std::pow(1.0 - alpha, 1.0 / static_cast<double>(m));
}

bool is_selected(const std::vector<int>& kept, std::size_t index) {
    return std::find(kept.begin(), kept.end(), static_cast<int>(index)) != kept.end();
}

}  // namespace

MCIM_I::MCIM_I(std::unique_ptr<mk_slct> selection_object, const data& data_set_in)
    : MCIM(std::move(selection_object), data_set_in) {}

MCIM_I::~MCIM_I() = default;

void MCIM_I::scan() {
    // The single-locus scan goes first because the pair search takes its QTL lists and designs as
    // given.
    MCIM::scan();
    epistasis_scan();
}

void MCIM_I::epistasis_design(int /*trait*/, const Matrix& a, const Matrix& c, Matrix& M) const {
    M.resize(kEpistasisKinds);
    // The first part of a kind's name belongs to QTL_i (a), the second to QTL_j (c). AmAe and AeAm
    // are thus mirror images: swapping the two loci swaps these columns and leaves AmAm and AeAe
    // as they were.
    MatFunc::comp_product(c[0], a[0], M[kAmAm]);
    MatFunc::comp_product(c[1], a[1], M[kAeAe]);
    MatFunc::comp_product(c[1], a[0], M[kAmAe]);
    MatFunc::comp_product(c[0], a[1], M[kAeAm]);
}

void MCIM_I::epistasis_scan() {
    if (settings()._2D_scan) {
        stage_message(progress, messages, "Marker interval interaction analysis......");
        selection->pair_scan();
        selection->pair_select(selected_pairs);
        stage_message(progress, messages, "Marker interval interaction analysis complete!");
        stage_message(progress, messages, "Partial 2D genome scan for epistasis ......");
        scan_2D();
        // Must precede find_peaks_2D(true), which keeps the peaks that reach critical_F_2D.
        critical_value_2D();
        find_peaks_2D(true);
        if (settings()._show_all_peaks) {
            find_peaks_2D(false);
            all_peaks_2D();
        }
        // Ranges are set while the list holds just the 2D peaks; merge_qtl_pairs then puts the QTL
        // pairs in front together with their own ranges.
        epistasis_ranges();
        search_qtl_pairs();
        merge_qtl_pairs();
        // The joint re-test uses the positions as found; only the surviving pairs are then moved
        // onto shared loci.
        refine_epistasis();
        harmonise_epistasis();
        stage_message(progress, messages, "Partial 2D genome scan complete!");
    } else {
        stage_message(progress, messages,
                      "searching for epistasis among single-locus effect QTLs......");
        search_qtl_pairs();
        // Emptied so that the merge below leaves just the QTL pairs. These have passed their joint
        // test and already sit on QTL positions, so no refining or harmonising follows.
        epi_interval.assign(trait_count, IntLists(2));
        epi_offset.assign(trait_count, Matrix(2));
        epi_range.assign(trait_count, Matrix(4));
        epi_design.assign(trait_count, std::vector<Matrix>());
        merge_qtl_pairs();
        stage_message(progress, messages, "searching for epistasis complete......");
    }
}

void MCIM_I::search_qtl_pairs() {
    qtl_pair_interval.assign(trait_count, IntLists(2));
    qtl_pair_offset.assign(trait_count, Matrix(2));
    qtl_pair_range.assign(trait_count, Matrix(4));
    qtl_pair_design.assign(trait_count, std::vector<Matrix>());
    const double alpha = settings()._SL_QTL;
    for (int t = 0; t < trait_count; ++t) {
        const std::size_t n = qtl_interval[t].size();
        // A trait with fewer than two QTLs has no pair; its lists stay empty but keep their two or
        // four inner lists, which the merge indexes.
        if (n < 2) continue;
        std::unique_ptr<Hend3_ST> test = new_scan_test(t, 0);
        // The single-locus terms are in the model before selection, so a pair has to explain
        // something beyond the effects of its own QTLs.
        for (const Matrix& term : qtl_design[t]) test->PushBackX(term);

        // Each QTL's additive block is built once and reused in all its pairs.
        std::vector<Matrix> additive(n);
        for (std::size_t q = 0; q < n; ++q) {
            additive_columns(additive[q], t, qtl_interval[t][q], qtl_offset[t][q]);
        }
        std::vector<Matrix> candidates;
        std::vector<std::pair<std::size_t, std::size_t>> sides;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                candidates.emplace_back();
                epistasis_design(t, additive[i], additive[j], candidates.back());
                sides.emplace_back(i, j);
            }
        }
        // Four QTLs give 6 candidates, and alpha = 0.05 then becomes a level of about 0.0085 per
        // pair.
        const double level = per_term_level(alpha, candidates.size());
        const std::vector<int> kept = test->StepwiseSelect(candidates, level, level);
        test.reset();

        const Matrix& range = qtl_range[t];
        // Goes through the candidates, not through kept, so the pairs are stored in i, j order
        // whatever order the selection returned.
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (!is_selected(kept, k)) continue;
            const std::size_t i = sides[k].first, j = sides[k].second;
            qtl_pair_interval[t][0].push_back(qtl_interval[t][i]);
            qtl_pair_interval[t][1].push_back(qtl_interval[t][j]);
            qtl_pair_offset[t][0].push_back(qtl_offset[t][i]);
            qtl_pair_offset[t][1].push_back(qtl_offset[t][j]);
            qtl_pair_range[t][0].push_back(range[0][i]);
            qtl_pair_range[t][1].push_back(range[1][i]);
            qtl_pair_range[t][2].push_back(range[0][j]);
            qtl_pair_range[t][3].push_back(range[1][j]);
            // The design is moved, not copied; the candidate is not used again.
            qtl_pair_design[t].push_back(std::move(candidates[k]));
        }
    }
}

void MCIM_I::merge_qtl_pairs() {
    auto in_front = [](auto& list, const auto& front) {
        list.insert(list.begin(), front.begin(), front.end());
    };
    // resize, unlike assign, keeps the 2D peaks already listed and only adds traits that have no
    // entry yet.
    epi_interval.resize(trait_count, IntLists(2));
    epi_offset.resize(trait_count, Matrix(2));
    epi_range.resize(trait_count, Matrix(4));
    epi_design.resize(trait_count);
    for (int t = 0; t < trait_count; ++t) {
        for (int s = 0; s < 2; ++s) {
            // Each list gets its new entries at the front in the same order, which keeps the pair
            // index common to them: 2 QTL pairs and 3 peaks end up at 0 to 1 and 2 to 4. A second
            // call would insert the QTL pairs again.
            in_front(epi_interval[t][s], qtl_pair_interval[t][s]);
            in_front(epi_offset[t][s], qtl_pair_offset[t][s]);
        }
        for (int e = 0; e < 4; ++e) in_front(epi_range[t][e], qtl_pair_range[t][e]);
        in_front(epi_design[t], qtl_pair_design[t]);
    }
}

void MCIM_I::refine_epistasis() {
    const double alpha = settings()._SL_QTL;
    for (int t = 0; t < trait_count; ++t) {
        // The QTL list by its key texts: default formatting (six significant digits), sorted as
        // text, repeated keys once. The list is rebuilt from the keys, rounding included.
        std::vector<std::pair<std::string, int>> keys;
        for (std::size_t q = 0; q < qtl_interval[t].size(); ++q) {
            std::ostringstream key;
            // Interval 3 at offset 4.25 with range 10 to 18.5 gives 3+4.25+10+18.5. Sorting as
            // text puts interval 10 before interval 2, and 123.4567 is rounded to 123.457.
            key << qtl_interval[t][q] << '+' << qtl_offset[t][q] << '+' << qtl_range[t][0][q] << '+'
                << qtl_range[t][1][q];
            keys.emplace_back(key.str(), qtl_point[t][q]);
        }
        // The sort is stable, so among equal keys the first QTL in the old order survives and its
        // point is the one kept.
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   keys.end());
        qtl_point[t].clear();
        qtl_interval[t].clear();
        qtl_offset[t].clear();
        qtl_range[t].assign(2, Vector());
        qtl_design[t].assign(keys.size(), Matrix());
        for (std::size_t q = 0; q < keys.size(); ++q) {
            // strtod reads a whole number, exponent sign included, before the next separator.
            const char* text = keys[q].first.c_str();
            char* end = nullptr;
            const int interval = static_cast<int>(std::strtol(text, &end, 10));
            // end stands on the separator after each number, so end + 1 starts the next field.
            const double offset = std::strtod(end + 1, &end);
            const double lower = std::strtod(end + 1, &end);
            const double upper = std::strtod(end + 1, &end);
            qtl_point[t].push_back(keys[q].second);
            qtl_interval[t].push_back(interval);
            qtl_offset[t].push_back(offset);
            qtl_range[t][0].push_back(lower);
            qtl_range[t][1].push_back(upper);
            // The design is rebuilt from the rounded offset, so that it belongs to the position
            // now stored.
            qtl_columns(t, interval, offset, qtl_design[t][q]);
        }

        const std::size_t m = epi_interval[t][0].size();
        // Pair terms are computed afresh from the stored positions, for 2D peaks and QTL pairs
        // alike, so that all are tested on the same footing.
        epi_design[t].assign(m, Matrix());
        Matrix a, c;
        for (std::size_t k = 0; k < m; ++k) {
            additive_columns(a, t, epi_interval[t][0][k], epi_offset[t][0][k]);
            additive_columns(c, t, epi_interval[t][1][k], epi_offset[t][1][k]);
            epistasis_design(t, a, c, epi_design[t][k]);
        }
        // A lone pair is kept without a re-test, since there is no other pair to test it jointly
        // with.
        if (m < 2) continue;
        std::unique_ptr<Hend3_ST> test = new_scan_test(t, 0);
        for (const Matrix& term : qtl_design[t]) test->PushBackX(term);
        const double level = per_term_level(alpha, m);
        const std::vector<int> kept = test->StepwiseSelect(epi_design[t], level, level);
        test.reset();
        // Runs backwards because kept refers to the original indexes: with 4 pairs and 0 and 2
        // kept, removing 3 and then 1 shifts no index still to be checked.
        for (std::size_t k = m; k-- > 0;) {
            if (!is_selected(kept, k)) remove_pair(t, static_cast<int>(k));
        }
    }
}

void MCIM_I::harmonise_epistasis() {
    for (int t = 0; t < trait_count; ++t) {
        IntLists& interval = epi_interval[t];
        Matrix& offset = epi_offset[t];
        Matrix& range = epi_range[t];
        const std::size_t pairs = interval[0].size();
        for (std::size_t k = 0; k < pairs; ++k) {
            for (int s = 0; s < 2; ++s) {
                const int chromosome = data_set->chromosomeOf(interval[s][k]);
                // References into the range list: a move below is stored at once, and sides
                // handled later compare against the moved range.
                double& lo = range[2 * s][k];
                double& hi = range[2 * s + 1][k];
                bool found = false;
                // The first overlapping QTL in list order wins, not the nearest or narrowest, and
                // the side takes over its interval, offset and range as a whole.
                for (std::size_t q = 0; q < qtl_interval[t].size() && !found; ++q) {
                    const double lo2 = qtl_range[t][0][q], hi2 = qtl_range[t][1][q];
                    if (data_set->chromosomeOf(qtl_interval[t][q]) != chromosome ||
                        !ScanSteps::ranges_overlap(lo, hi, lo2, hi2)) {
                        continue;
                    }
                    interval[s][k] = qtl_interval[t][q];
                    offset[s][k] = qtl_offset[t][q];
                    lo = lo2;
                    hi = hi2;
                    found = true;
                }
                if (found || pairs < 2) continue;
                // No QTL: the narrowest overlapping side of any pair on the chromosome, reached
                // by narrowing step by step along the list.
                for (std::size_t l = 0; l < pairs; ++l) {
                    for (int s2 = 0; s2 < 2; ++s2) {
                        const double lo2 = range[2 * s2][l], hi2 = range[2 * s2 + 1][l];
                        if (data_set->chromosomeOf(interval[s2][l]) != chromosome ||
                            !ScanSteps::ranges_overlap(lo, hi, lo2, hi2) ||
                            !(hi2 - lo2 < hi - lo)) {
                            continue;
                        }
                        interval[s][k] = interval[s2][l];
                        offset[s][k] = offset[s2][l];
                        lo = lo2;
                        hi = hi2;
                    }
                }
            }
        }

        // A pair whose sides became one locus holds squares of that locus's coefficients, no
        // interaction: it is dropped.
        for (std::size_t k = interval[0].size(); k-- > 0;) {
            if (interval[0][k] == interval[1][k] && nearly_equal(offset[0][k], offset[1][k])) {
                remove_pair(t, static_cast<int>(k));
            }
        }

        // Of two pairs on the same two loci, either way round, the later one stays.
        std::size_t k = 0;
        // After a removal k stays, because the next pair has moved into its place. For pairs
        // (A,B), (C,D), (B,A) the first is dropped as a swapped duplicate and (C,D) is checked
        // next at index 0.
        while (k + 1 < interval[0].size()) {
            bool duplicate = false;
            for (std::size_t l = k + 1; l < interval[0].size() && !duplicate; ++l) {
                const bool same = interval[0][k] == interval[0][l] &&
                                  interval[1][k] == interval[1][l] &&
                                  nearly_equal(offset[0][k], offset[0][l]) &&
                                  nearly_equal(offset[1][k], offset[1][l]);
                const bool swapped = interval[0][k] == interval[1][l] &&
                                     interval[1][k] == interval[0][l] &&
                                     nearly_equal(offset[0][k], offset[1][l]) &&
                                     nearly_equal(offset[1][k], offset[0][l]);
                duplicate = same || swapped;
            }
            if (duplicate) {
                remove_pair(t, static_cast<int>(k));
            } else {
                ++k;
            }
        }
    }
}

void MCIM_I::remove_pair(int trait, int k) {
    const std::size_t t = static_cast<std::size_t>(trait);
    // Nine lists lose the same index in one call; a new per-pair list has to be added here, or its
    // entries would drift away from their pairs.
    erase_parallel(static_cast<std::size_t>(k), epi_interval[t][0], epi_interval[t][1],
                   epi_offset[t][0], epi_offset[t][1], epi_range[t][0], epi_range[t][1],
                   epi_range[t][2], epi_range[t][3], epi_design[t]);
}

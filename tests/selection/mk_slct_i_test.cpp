/*
 * Tests the search for interacting interval pairs in mk_slct_I. Two routes lead in: the whole
 * chain runs on generated populations and is compared with independent least-squares fits, while
 * PairProbe writes F tables and peak pairs directly into the object to test picking, reducing and
 * widening alone. Data flow from the scan's F table through the critical value to the peak pairs
 * and their design terms, which stay parallel lists. Two numberings are in use: F tables are
 * addressed by candidate index, pairs by interval number.
 */
#include "selection/mk_slct_i.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "app/threads.h"
#include "henderson/hend3_st.h"
#include "input/data.h"
#include "numeric/mat_func.h"
#include "numeric/stat_func.h"
#include "tests/selection/selection_population.h"
#include "tests/support/least_squares.h"
#include "tests/support/test_support.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Zips the two parallel lists into pairs so that they can be compared at once; second must be at
// least as long as first.
Pairs pairs_of(const IntervalPairs& lists) {
    Pairs pairs;
    for (std::size_t m = 0; m < lists.first.size(); ++m) {
        pairs.emplace_back(lists.first[m], lists.second[m]);
    }
    return pairs;
}

// Reaches the per-trait pair results, to pose cases the passes rarely produce.
class PairProbe : public mk_slct_I {
public:
    // The most derived class builds the shared base.
    explicit PairProbe(const data& d) : mk_slct(d), mk_slct_I(d) {}
    // Pair F table of trait t from its cells (candidate indices, F); all others 0.
    void set_pair_F(int t, const std::vector<std::pair<std::pair<int, int>, double>>& cells,
                    double critical_F, double df1 = 8, double df2 = 100) {
        // Needs load_designs before it, since the table is sized by the candidate list.
        const std::size_t L = _candidates.size();
        for (Matrix& table : _pair_F) {
            if (table.empty()) table.assign(L, Vector(L, 0.0));  // as scan_pairs leaves it
        }
        // The whole table is cleared, so no cell of an earlier case remains.
        _pair_F[t].assign(L, Vector(L, 0.0));
        for (const auto& cell : cells)
            _pair_F[t][cell.first.first][cell.first.second] = cell.second;
        _pair_critical_F[t] = critical_F;
        // The degrees of freedom are what turns an F into a p-value; the default 8 matches the
        // columns of a pair term.
        _pair_test_df[t] = df1;
        _pair_error_df[t] = df2;
    }
    void set_peak_pairs(int t, const Pairs& pairs) {
        _peak_pairs[t] = IntervalPairs();
        // Terms are rebuilt with the pairs, index by index, because select_pairs and
        // pair_cofactors work with the terms of the peaks.
        _pair_terms[t].assign(pairs.size(), Matrix());
        for (std::size_t m = 0; m < pairs.size(); ++m) {
            _peak_pairs[t].first.push_back(pairs[m].first);
            _peak_pairs[t].second.push_back(pairs[m].second);
            pair_term(t, pairs[m].first, pairs[m].second, _pair_terms[t][m]);
        }
    }
};

class MkSlctI : public ::testing::Test {
protected:
    void SetUp() override { mapFunctionCode = 0; }

    ScopedSettings overrides;
};

// Two chromosomes of six markers: 10 cM apart on the first (intervals 1-5), 5 cM apart on the
// second (intervals 7-11).
Population six_and_six() {
    Population p;
    p.markers = {6, 6};
    // Each list starts with 0 for the first marker. Interval 6 would run from marker 6 to marker
    // 7, across the chromosomes, and so is no candidate.
    p.distances = {{0, 10, 10, 10, 10, 10}, {0, 5, 5, 5, 5, 5}};
    p.n = 60;
    return p;
}

}  // namespace

TEST_F(MkSlctI, PairTermPairsLeftWithLeftAndRightWithRight) {
    const auto d = Population().load();
    mk_slct_I selection(*d);
    selection.load_designs(0);
    std::vector<Matrix> A;
    d->markerAdditiveCoefficients(0, A);
    Matrix X;
    selection.pair_term(0, 2, 5, X);  // markers 2, 3 and 5, 6
    // Column: marker and coefficient (0 maternal, 1 offspring) of interval j, then of interval i.
    const int factors[8][4] = {{5, 0, 2, 0}, {6, 0, 3, 0}, {5, 1, 2, 1}, {6, 1, 3, 1},
                               {5, 1, 2, 0}, {6, 1, 3, 0}, {5, 0, 2, 1}, {6, 0, 3, 1}};
    ASSERT_EQ(X.size(), 8u);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        // The table counts markers from 1, A from 0: {5, 0, 2, 0} is A[4][0] times A[1][0]. Mixed
        // products such as marker 5 with marker 3 do not occur.
        const Vector& a = A[factors[c][0] - 1][factors[c][1]];
        const Vector& b = A[factors[c][2] - 1][factors[c][3]];
        ASSERT_EQ(X[c].size(), a.size());
        for (std::size_t m = 0; m < a.size(); ++m) EXPECT_EQ(X[c][m], a[m] * b[m]);
    }
}

class MkSlctIPaths : public MkSlctI, public ::testing::WithParamInterface<int> {};

// Trait "pair" interacts between markers 2 and 6 without main effects: the pair scan finds it
// among the intervals around those markers, and every pair F agrees with a least-squares refit
// over the mean and the selected intervals (with permutations: the pair columns alone on the
// base residuals, and per permutation the largest F over all pairs).
TEST_P(MkSlctIPaths, InteractingIntervalsAreFoundAndEveryPairIsRefitted) {
    const int T = GetParam();
    Population p;
    p.pair_markers = {2, 6};
    const auto d = p.load();
    mk_slct_I selection(*d);
    // Must precede the pair scan: the selected intervals become part of the base over which pairs
    // are tested.
    run_interval_passes(selection, T);
    selection.pair_scan();

    const std::vector<int>& candidates = selection.candidate_list();
    const std::size_t L = candidates.size();
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(selection.pair_F(t).size(), L);
        Vector y;
        d->observedValues(t, y);
        Matrix mean(1, Vector(y.size(), 1.0));
        std::vector<const Matrix*> base_designs = {&mean};
        for (const Matrix& term : selection.selected_terms(t)) base_designs.push_back(&term);
        const std::vector<const Vector*> base = columns_of(base_designs);
        const Vector r = residual(orthonormal_basis(base), y);
        Matrix permuted;
        // Comparable only because ShuffleVec yields the same permutations for the same residuals
        // here and in the scan.
        if (T > 0) MatFunc::ShuffleVec(r, T, permuted);
        Vector maxima(T, 0.0);
        // Overwritten by each refit and compared after the loops, which presumes that every pair
        // has the same degrees of freedom.
        double df_t = 0, df_e = 0;
        for (std::size_t i = 0; i < L; ++i) {
            for (std::size_t k = 0; k < L; ++k) {
                const double F = selection.pair_F(t)[i][k];
                // Each pair is stored once, in the upper triangle with i < k; the rest, diagonal
                // included, is 0.
                if (k <= i) {
                    EXPECT_EQ(F, 0.0);
                    continue;
                }
                // Adjacent intervals are refitted as well: the scan gives them an F although they
                // cannot become a peak pair.
                Matrix term;
                selection.pair_term(t, candidates[i], candidates[k], term);
                const std::vector<const Vector*> columns = columns_of({&term});
                const double expected = T == 0 ? least_squares_F(base, columns, y, df_t, df_e)
                                               : least_squares_F({}, columns, r, df_t, df_e);
                EXPECT_NEAR(F, expected, 1e-7 * expected + 1e-12) << i << ", " << k;
                for (int j = 0; j < T; ++j) {
                    double df1 = 0, df2 = 0;
                    maxima[j] =
                        std::max(maxima[j], least_squares_F({}, columns, permuted[j], df1, df2));
                }
            }
        }
        EXPECT_EQ(selection.pair_test_df(t), df_t);
        EXPECT_EQ(selection.pair_error_df(t), df_e);
        if (T == 0) {
            EXPECT_EQ(selection.pair_p_values(t).size(), L * (L - 1) / 2);
        } else {
            // The selection keeps its maxima in ascending order, so these are sorted before
            // comparing; the critical F is then the mean of the 95th and 96th of the 100.
            std::sort(maxima.begin(), maxima.end());
            const Vector& found = selection.pair_permutation_maxima(t);
            ASSERT_EQ(found.size(), maxima.size());
            for (int j = 0; j < T; ++j) EXPECT_NEAR(found[j], maxima[j], 1e-7 * maxima[j]) << j;
            EXPECT_EQ(selection.pair_critical_F(t), (found[94] + found[95]) / 2);
        }
        // Critical F and critical p must name one threshold under these degrees of freedom,
        // whichever way it was found.
        EXPECT_NEAR(f_upper_tail(df_t, df_e, selection.pair_critical_F(t)),
                    selection.pair_critical_p(t), 1e-6 * selection.pair_critical_p(t));
    }
    const Pairs peaks = pairs_of(selection.peak_pairs(2));
    // Marker 2 is the right marker of interval 1 and the left of interval 2, marker 6 the right of
    // interval 5 and the left of interval 6: right pairs with right, left with left.
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_TRUE(peaks[0] == std::make_pair(1, 5) || peaks[0] == std::make_pair(2, 6));
    ASSERT_EQ(selection.pair_terms(2).size(), 1u);
    Matrix term;
    selection.pair_term(2, peaks[0].first, peaks[0].second, term);
    EXPECT_EQ(selection.pair_terms(2)[0], term);
    EXPECT_TRUE(selection.peak_pairs(1).first.empty()) << "the noise trait has no pair";
}

TEST_P(MkSlctIPaths, ThreadsChangeNoFigureOfThePairScan) {
    const int T = GetParam();
    Population p;
    p.pair_markers = {2, 6};
    const auto d = p.load();
    const auto scan = [&](int threads) {
        Threads::set_count(threads);
        auto selection = std::make_unique<mk_slct_I>(*d);
        run_interval_passes(*selection, T);
        selection->scan_pairs();
        // Reset so that later tests do not run with this count.
        Threads::set_count(0);
        return selection;
    };
    const auto one = scan(1), four = scan(4);
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        // Exact equality, without tolerance: the order in which sums are formed must not depend on
        // how work is split among threads.
        EXPECT_EQ(one->pair_F(t), four->pair_F(t));
        EXPECT_EQ(one->pair_p_values(t), four->pair_p_values(t));
        EXPECT_EQ(one->pair_permutation_maxima(t), four->pair_permutation_maxima(t));
        EXPECT_EQ(one->pair_test_df(t), four->pair_test_df(t));
        EXPECT_EQ(one->pair_error_df(t), four->pair_error_df(t));
    }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, MkSlctIPaths, ::testing::Values(0, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // T = 0 takes its threshold from false discovery rate control, T =
                             // 100 from the permutation maxima.
                             return info.param == 0 ? std::string("Fdr")
                                                    : std::string("Permutation");
                         });

TEST_F(MkSlctI, PeakPairsAreHighestInTheirNeighbourhoodAndShareNoMarker) {
    const auto d = Population().load();  // candidates 1, 2 | 4, 5, 6 at indices 0 ... 4
    PairProbe selection(*d);
    selection.load_designs(0);
    const struct {
        const char* name;
        // Addressed by candidate index: {1, 3} stands for intervals 2 and 5.
        std::vector<std::pair<std::pair<int, int>, double>> cells;
        // Given as interval numbers. In the case of the higher neighbour, (1, 4) with F 5 yields
        // to (2, 6) with F 6, one row and two columns away, so the neighbourhood reaches past the
        // adjacent cells. Equal values do not suppress each other, and an adjacent pair such as
        // (4, 5) is refused itself yet still suppresses (4, 6).
        Pairs peaks;
    } cases[] = {
        {"one cell above the critical F", {{{1, 3}, 6}, {{0, 2}, 2}}, {{2, 5}}},
        {"F equal to the critical F counts", {{{0, 2}, 3}}, {{1, 4}}},
        {"adjacent intervals never pair", {{{2, 3}, 9}, {{0, 1}, 9}}, {}},
        {"two intervals apart on one chromosome pair", {{{2, 4}, 9}}, {{4, 6}}},
        {"a higher neighbour wins", {{{0, 2}, 5}, {{1, 4}, 6}}, {{2, 6}}},
        {"equal neighbours are both peaks", {{{0, 2}, 5}, {{1, 3}, 5}}, {{1, 4}, {2, 5}}},
        // Rows 1 and 2 (intervals 2 and 4) lie on different chromosomes.
        {"neighbourhoods stop at chromosome ends", {{{1, 2}, 5}, {{2, 4}, 7}}, {{2, 4}, {4, 6}}},
        {"a high adjacent pair still outshines its neighbours", {{{2, 3}, 20}, {{2, 4}, 9}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        selection.set_pair_F(0, c.cells, 3);
        selection.pick_peak_pairs();
        EXPECT_EQ(pairs_of(selection.peak_pairs(0)), c.peaks);
        EXPECT_EQ(selection.pair_terms(0).size(), c.peaks.size());
    }
}

TEST_F(MkSlctI, SeveralPeakPairsAreReducedAtThePerPairLevel) {
    Population p;
    p.pair_markers = {2, 6};
    const auto d = p.load();
    PairProbe selection(*d);
    selection.load_designs(0);
    const struct {
        const char* name;
        // (1, 4) leaves when tested beside (2, 6) but stays when it is the sole peak, since there
        // is nothing to reduce.
        Pairs peaks, kept;
    } cases[] = {
        {"pairs without effect leave", {{1, 4}, {2, 6}, {1, 6}}, {{2, 6}}},
        {"one pair stays untested", {{1, 4}}, {{1, 4}}},
        {"none stays none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        selection.set_peak_pairs(2, c.peaks);
        selection.select_pairs();
        EXPECT_EQ(pairs_of(selection.peak_pairs(2)), c.kept);
        ASSERT_EQ(selection.pair_terms(2).size(), c.kept.size());
        for (std::size_t m = 0; m < c.kept.size(); ++m) {
            Matrix term;
            selection.pair_term(2, c.kept[m].first, c.kept[m].second, term);
            EXPECT_EQ(selection.pair_terms(2)[m], term);
        }
    }
}

// Of two peak pairs, the second enters only below 1 - (1 - a)^(1/2) given the first, a being the
// _SL_marker level: a pair whose p-value lies between that and a leaves. _SL_QTL is set high so
// that taking it for the level keeps the pair as well.
TEST_F(MkSlctI, APairBetweenThePerPairLevelAndTheMarkerLevelLeaves) {
    overrides->_SL_marker = 0.1;
    overrides->_SL_QTL = 0.5;
    // About 0.0513; the search below wants a p-value from there up to 0.1.
    const double level = 1.0 - std::pow(1.0 - 0.1, 1.0 / 2.0);
    Population p = six_and_six();
    p.pair_markers = {2, 6};
    const auto d = p.load();
    PairProbe selection(*d);
    selection.load_designs(0);
    const std::vector<int>& candidates = selection.candidate_list();
    Vector y;
    d->observedValues(2, y);
    const Matrix mean(1, Vector(y.size(), 1.0));
    Pairs pairs;
    std::vector<Matrix> terms;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (std::size_t k = i + 1; k < candidates.size(); ++k) {
            // Neighbouring intervals share a marker and cannot be a pair; the last interval of
            // chromosome 1 and the first of chromosome 2, 5 and 7, pass.
            if (candidates[k] - candidates[i] < 2) continue;
            pairs.emplace_back(candidates[i], candidates[k]);
            terms.emplace_back();
            selection.pair_term(2, candidates[i], candidates[k], terms.back());
        }
    }
    // p-value of every pair over the mean and, when given, one more pair.
    const auto p_values = [&](const Matrix* also) {
        // The base is complete before FitBase, and each FTest then measures its term against that
        // same base, so one fit serves all pairs.
        Hend3_ST test;
        test.init(y);
        test.SumSquareY();
        test.PushBackX(mean);
        if (also) test.PushBackX(*also);
        test.FitBase();
        Vector p_of;
        for (const Matrix& term : terms) {
            double F = 0;
            p_of.push_back(test.FTest(term, F));
        }
        return p_of;
    };
    const Vector alone = p_values(nullptr);
    const std::size_t strong = std::min_element(alone.begin(), alone.end()) - alone.begin();
    ASSERT_LT(alone[strong], level);
    // Pairs that overlap the strongest one explain less once it is in the base, so a p-value
    // between the levels has to be looked for here and not in alone.
    const Vector given = p_values(&terms[strong]);
    std::size_t between = 0;
    while (between < terms.size() && !(given[between] >= level && given[between] < 0.1)) ++between;
    ASSERT_LT(between, terms.size()) << "no pair lies between the two levels";

    Pairs peaks = {pairs[strong], pairs[between]};
    // Sorted by interval numbers, so the stronger pair may stand second and has to be found by its
    // test.
    std::sort(peaks.begin(), peaks.end());
    selection.set_peak_pairs(2, peaks);
    selection.select_pairs();
    EXPECT_EQ(pairs_of(selection.peak_pairs(2)), Pairs{pairs[strong]});
}

TEST_F(MkSlctI, PairSelectGrowsRectanglesUpToChromosomeEnds) {
    const auto d = six_and_six().load();
    PairProbe selection(*d);
    selection.load_designs(0);
    // Candidates 1 ... 5 at indices 0 ... 4, 7 ... 11 at indices 5 ... 9. Peaks have F 20; every
    // other cell is 0 (p-value 1) unless a case says otherwise.
    const struct {
        const char* name;
        Pairs peaks;
        // By candidate index, beside the peaks: {2, 3} is intervals 3 and 4. Its F 20 equals the
        // peak's, so row 4 joins, and of its columns (4, 5) remains.
        std::vector<std::pair<std::pair<int, int>, double>> extra;
        // Pairs keep the lower interval first. Around (2, 4), rows 1 to 3 and columns 3 to 5 make
        // nine cells, less (3, 3). Around (7, 9), rows 7 to 9 and columns 7 to 11 make 15, of
        // which 4 + 3 + 2 = 9 have row below column.
        Pairs visits;
    } cases[] = {
        {"3 x 3 around an inner peak, first not below second left out",
         {{2, 4}},
         {},
         {{1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {2, 5}, {3, 4}, {3, 5}}},
        {"chromosome ends stop rows and columns; 5 cM markers within 10 cM of the peak grow",
         {{1, 11}},
         {},
         {{1, 9}, {1, 10}, {1, 11}, {2, 9}, {2, 10}, {2, 11}}},
        {"a neighbour cell as significant as the peak grows its row on",
         {{2, 4}},
         {{{2, 3}, 20}},
         {{1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {2, 5}, {3, 4}, {3, 5}, {4, 5}}},
        {"overlapping rectangles visit each pair once",
         {{1, 3}, {3, 5}},
         {},
         {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {2, 5}, {3, 4}, {3, 5}, {4, 5}}},
        {"rows and columns on one chromosome keep one side of each pair",
         {{7, 9}},
         {},
         {{7, 8}, {7, 9}, {7, 10}, {7, 11}, {8, 9}, {8, 10}, {8, 11}, {9, 10}, {9, 11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::pair<int, int>, double>> cells = c.extra;
        for (const auto& peak : c.peaks) {
            // From interval number to table index: interval 9 is found at index 7.
            const auto index = [&](int g) {
                const std::vector<int>& list = selection.candidate_list();
                return static_cast<int>(std::find(list.begin(), list.end(), g) - list.begin());
            };
            cells.push_back({{index(peak.first), index(peak.second)}, 20});
        }
        selection.set_pair_F(0, cells, 3);
        selection.set_peak_pairs(0, c.peaks);
        // Longer than the number of traits, so the result shows that pair_select sets the size
        // itself.
        std::vector<IntervalPairs> pairs(5);
        selection.pair_select(pairs);
        ASSERT_EQ(pairs.size(), 2u) << "one list per trait";
        EXPECT_EQ(pairs_of(pairs[0]), c.visits);
        EXPECT_TRUE(pairs[1].first.empty() && pairs[1].second.empty());
    }
}

TEST_F(MkSlctI, PairCofactorsLeaveOutPairsCloseToTheTestedOneOnBothSides) {
    const auto d = six_and_six().load();
    PairProbe selection(*d);
    selection.load_designs(0);
    Matrix X;
    // Without peak pairs there is no cofactor: false, and X stays empty.
    EXPECT_FALSE(selection.pair_cofactors(0, 3, 9, X));
    EXPECT_TRUE(X.empty());

    selection.set_peak_pairs(0, {{2, 8}, {1, 4}});
    // References into the stored terms; another set_peak_pairs would invalidate them.
    const Matrix& across = selection.pair_terms(0)[0];  // chromosomes 1 and 2
    const Matrix& within = selection.pair_terms(0)[1];  // both on chromosome 1
    const struct {
        const char* name;
        // A peak pair is left out when both its intervals are close to the tested ones. For (3,
        // 10), (2, 8) shares marker 3 and lies 5 cM off on the other side, so it goes; for (5, 9)
        // it stays, since interval 5 starts 20 cM past the end of interval 2.
        int g_a, g_b;
        std::vector<const Matrix*> cofactors;
    } cases[] = {
        {"sharing a marker on both sides; other chromosomes", 3, 9, {&within}},
        {"within the window on one side only", 4, 10, {&across, &within}},
        {"sharing a marker on one side, within the window on the other", 3, 10, {&within}},
        {"sharing a marker on one side, far on the other", 5, 9, {&across, &within}},
        {"the tested pair itself", 1, 4, {&across}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix expected;
        for (const Matrix* term : c.cofactors)
            expected.insert(expected.end(), term->begin(), term->end());
        // X still holds the previous case's columns, so equality also shows that the call replaces
        // them.
        EXPECT_TRUE(selection.pair_cofactors(0, c.g_a, c.g_b, X));
        EXPECT_EQ(X, expected);
    }
}

TEST_F(MkSlctI, OutputAddsTheInteractionSectionsWithTwoDecimals) {
    const auto d = Population().load();  // candidates 1, 2, 4, 5, 6
    PairProbe selection(*d);
    selection.load_designs(0);
    const std::string interval_sections =
        "_selected_interval \n_plot_interval\n_critical_value 0.00\n_interval 1 2 4 5 6 ;\n;\n\n";
    const std::string zero_row = "0.00\t0.00\t0.00\t0.00\t0.00\t;\n";
    {
        SCOPED_TRACE("the pair passes never ran");
        std::ostringstream out;
        // The table is written at full size even before the scan, with 0 in all cells.
        selection.output(0, out, 4);
        EXPECT_EQ(out.str(), interval_sections +
                                 "_plot_interval_interaction\n"
                                 "_critical_value_2D: 0.00\ninterval_i: ;\n"
                                 "interval_j: ;\n" +
                                 zero_row + zero_row + zero_row + zero_row + zero_row + "\n");
    }
    {
        SCOPED_TRACE("after the pair passes");
        // 7.125 is exact in binary and its tie goes to the even digit, 7.12. The 4 passed to
        // output leaves these sections at two decimals. 3.14 lies below the critical 4.26 and is
        // still written.
        selection.set_pair_F(0, {{{0, 2}, 7.125}, {{1, 3}, 12.5}, {{2, 4}, 3.14159}}, 4.256);
        selection.set_peak_pairs(0, {{1, 4}, {2, 5}});
        std::ostringstream out;
        selection.output(0, out, 4);
        EXPECT_EQ(out.str(), interval_sections +
                                 "_plot_interval_interaction\n_critical_value_2D: 4.26\n"
                                 "interval_i: 1\t2\t;\ninterval_j: 4\t5\t;\n"
                                 "0.00\t0.00\t7.12\t0.00\t0.00\t;\n"
                                 "0.00\t0.00\t0.00\t12.50\t0.00\t;\n"
                                 "0.00\t0.00\t0.00\t0.00\t3.14\t;\n" +
                                 zero_row + zero_row + "\n");
    }
}

TEST_F(MkSlctI, TooFewPairsForFdrControlPassTheFailureThrough) {
    Population p;
    p.markers = {3};  // intervals 1 and 2: one pair
    p.distances = {{0, 10, 10}};
    const auto d = p.load();
    mk_slct_I selection(*d);
    selection.load_designs(0);
    // The scan accepts a single pair; the failure comes from the FDR step and must reach the
    // caller with its text unchanged.
    selection.scan_pairs();
    EXPECT_EQ(selection.pair_p_values(0).size(), 1u);
    EXPECT_EQ(failure_text([&] { selection.pair_critical_values(); }),
              "Invalid size! StatFunc::ControlFDR");
}

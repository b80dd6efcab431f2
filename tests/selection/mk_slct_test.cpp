/*
 * Tests the one-dimensional interval selection pass by pass: candidates, F scan, critical values,
 * peaks, stepwise selection, cofactors and printed output. Some tests run the whole chain through
 * run_interval_passes on simulated data, where interval 5 carries the effect of trait 0 and trait
 * 1 is noise. Others use Probe to write chosen F values or selections into the per-trait results
 * and then run a single pass on them. Either way load_designs has to come first, and results are
 * read per trait with F values in candidate order.
 */
#include "selection/mk_slct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "numeric/random.h"
#include "numeric/stat_func.h"
#include "tests/selection/selection_population.h"
#include "tests/support/test_support.h"

namespace {

// Reaches the per-trait results, to pose cases the passes rarely produce.
class Probe : public mk_slct {
public:
    using mk_slct::mk_slct;
    // F holds one value per candidate interval, in candidate order. Only trait t changes; the
    // other trait keeps what the passes gave it.
    void set_F(int t, const Vector& F, double critical_F) {
        _F_values[t] = F;
        _critical_F[t] = critical_F;
    }
    // Keeps intervals and terms parallel: entry i of the terms is built for entry i of the
    // intervals, replacing the old selection entirely. Call it after load_designs, as the terms
    // come from interval_term.
    void set_selected(int t, const std::vector<int>& intervals, double critical_p) {
        _selected_intervals[t] = intervals;
        _selected_terms[t].assign(intervals.size(), Matrix());
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            interval_term(t, intervals[i], _selected_terms[t][i]);
        }
        _critical_p[t] = critical_p;
    }
};

class MkSlct : public ::testing::Test {
protected:
    void SetUp() override { mapFunctionCode = 0; }

    ScopedSettings overrides;
};

}  // namespace

TEST_F(MkSlct, CandidatesAreAllIntervalsInGenomeOrder) {
    const auto d = Population().load();
    mk_slct selection(*d);
    selection.load_designs(0);
    // Interval g joins markers g and g + 1. With 3 and 4 markers per chromosome, 3 is left out
    // because it would join the two chromosomes, and 7 because no marker 8 exists.
    EXPECT_EQ(selection.candidate_list(), (std::vector<int>{1, 2, 4, 5, 6}));
    EXPECT_EQ(selection.trait_count(), 2);
}

TEST_F(MkSlct, StrongIntervalIsAPeakAndIsSelected) {
    const auto d = Population().load();
    // T is the number of permutations. With 0 the critical values rest on the p-values of the
    // scan, with 100 on the sorted maxima, and only the list belonging to the chosen way is
    // filled.
    for (int T : {0, 100}) {
        SCOPED_TRACE(T);
        mk_slct selection(*d);
        run_interval_passes(selection, T);
        const Vector& F = selection.F_values(0);
        ASSERT_EQ(F.size(), 5u);
        // Position 3 in the candidates 1, 2, 4, 5, 6 is interval 5.
        EXPECT_EQ(std::max_element(F.begin(), F.end()) - F.begin(), 3) << "interval 5";
        EXPECT_EQ(selection.selected_intervals(0), (std::vector<int>{5}));
        ASSERT_EQ(selection.selected_terms(0).size(), 1u);
        EXPECT_EQ(selection.selected_terms(0)[0].size(), 8u);
        EXPECT_TRUE(selection.selected_intervals(1).empty()) << "the noise trait keeps nothing";

        for (int t = 0; t < 2; ++t) {
            const double cF = selection.critical_F(t), cp = selection.critical_p(t);
            EXPECT_GT(cF, 1.0);
            EXPECT_LT(cF, F[3]);
            EXPECT_GT(cp, 0.0);
            EXPECT_LE(cp, 0.05);
            // The two limits must describe the same point of the F distribution: the upper tail
            // beyond the critical F is the critical p.
            EXPECT_NEAR(f_upper_tail(selection.test_df(t), selection.error_df(t), cF), cp, 1e-6);
        }
        if (T == 0) {
            EXPECT_EQ(selection.p_values(0).size(), 5u);
            EXPECT_TRUE(selection.permutation_maxima(0).empty());
        } else {
            const Vector& maxima = selection.permutation_maxima(0);
            ASSERT_EQ(maxima.size(), 100u);
            EXPECT_TRUE(std::is_sorted(maxima.begin(), maxima.end()));
            // Of the 100 ascending maxima, indices 0 to 94 lie at or below the limit and 95 to 99
            // at or above it, which leaves five percent in the upper tail.
            EXPECT_EQ(selection.critical_F(0), (maxima[94] + maxima[95]) / 2);
            EXPECT_TRUE(selection.p_values(0).empty());
        }
    }
}

TEST_F(MkSlct, PeaksAreLocalMaximaWithinTheChromosome) {
    const auto d = Population().load();
    Probe selection(*d);
    selection.load_designs(0);
    // pick_peaks handles all traits in one call, so the scan first gives trait 1 values of its
    // own; the cases overwrite trait 0 only.
    selection.scan_intervals();
    selection.critical_values();
    // In the chromosome-end case, interval 2 with F 4 stays a peak beside interval 4 with F 9,
    // because they lie on different chromosomes. On one chromosome the window reaches two
    // candidates: interval 4 with F 4 loses to interval 6 with F 5.
    const struct {
        const char* name;
        Vector F;  // candidates 1, 2 | 4, 5, 6
        double critical_F;
        std::vector<int> peaks;
    } cases[] = {
        {"one interval above the critical F", {1, 2, 1, 6, 1}, 3, {5}},
        {"equal neighbours are both peaks", {1, 1, 5, 5, 1}, 3, {4, 5}},
        {"F equal to the critical F counts", {3, 1, 1, 1, 1}, 3, {1}},
        {"the window stops at the chromosome end", {1, 4, 9, 2, 1}, 3, {2, 4}},
        {"a higher value two candidates away wins", {1, 1, 4, 1, 5}, 3, {6}},
        {"nothing above the critical F", {1, 2, 1, 2, 1}, 3, {}},
    };
    // One selection serves all cases, so each pick_peaks call must replace the previous peaks; the
    // last case has to clear the 6 left by the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        selection.set_F(0, c.F, c.critical_F);
        selection.pick_peaks();
        EXPECT_EQ(selection.selected_intervals(0), c.peaks);
        EXPECT_EQ(selection.selected_terms(0).size(), c.peaks.size());
    }
}

TEST_F(MkSlct, StepwiseSelectionDropsPeaksWithoutEffect) {
    const auto d = Population().load();
    Probe selection(*d);
    selection.load_designs(0);
    // Interval 1 lies on the chromosome without effects. Interval 6 shares marker 6 with interval
    // 5, so once 5 is in the model it has only the effectless marker 7 to add.
    selection.set_selected(0, {1, 5, 6}, 0.01);
    selection.select_intervals();
    EXPECT_EQ(selection.selected_intervals(0), (std::vector<int>{5}));
    ASSERT_EQ(selection.selected_terms(0).size(), 1u);
    Matrix expected;
    selection.interval_term(0, 5, expected);
    EXPECT_EQ(selection.selected_terms(0)[0], expected);
}

TEST_F(MkSlct, CofactorsKeepTheirDistanceFromTheTestedInterval) {
    // Chromosome 2 has markers at 0, 5, 5 + d, 10 + d: the tested interval 4 (markers 4, 5) and
    // the selected interval 6 (markers 6, 7) are d apart at their nearest markers.
    const struct {
        double d;
        bool is_cofactor;
    } cases[] = {{9.9, false}, {10, true}};
    // The limit is inclusive: at 9.9 cM interval 6 is left out, at exactly 10 cM it is used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        Population population;
        population.distances[1] = {0, 5, c.d, 5};
        const auto d = population.load();
        Probe selection(*d);
        selection.load_designs(0);
        Matrix X;
        // Without any selected interval there are no cofactors: the call returns false and X stays
        // empty.
        EXPECT_FALSE(selection.cofactors(4, 0, X));
        EXPECT_TRUE(X.empty());

        selection.set_selected(0, {1, 4, 6}, 0.05);
        EXPECT_TRUE(selection.cofactors(4, 0, X));
        Matrix expected = selection.selected_terms(0)[0];  // another chromosome: always
        if (c.is_cofactor) {
            const Matrix& term = selection.selected_terms(0)[2];
            // Cofactor columns are joined in selection order, interval 1 before interval 6.
            expected.insert(expected.end(), term.begin(), term.end());
        }
        EXPECT_EQ(X, expected) << "interval 4 itself is never its own cofactor";
    }
}

TEST_F(MkSlct, OutputWritesTheFiveLines) {
    const auto d = Population().load();
    Probe selection(*d);
    selection.load_designs(0);
    // 7.125 is exact in binary and so a true tie at two decimals; rounding to even prints 7.12,
    // not 7.13.
    selection.set_F(0, {1, 2.5, 0, 7.125, 3}, 3.14159);
    selection.set_selected(0, {2, 5}, 0.05);
    std::ostringstream out;
    selection.output(0, out, 2);
    EXPECT_EQ(out.str(),
              "_selected_interval 2 5 \n_plot_interval\n_critical_value 3.14\n"
              "_interval 1 2 4 5 6 ;\n1.00 2.50 0.00 7.12 3.00 ;\n\n");
    // The stream keeps the format that output set, and later writers see it: 1.0 in width 6
    // becomes "1.00" and two blanks.
    out << std::setw(6) << 1.0 << ";";
    EXPECT_EQ(out.str().substr(out.str().size() - 7), "1.00  ;") << "fixed, left-adjusted";

    std::ostringstream none;
    selection.output(1, none, 2);
    EXPECT_EQ(none.str().substr(0, 20), "_selected_interval \n");
}

TEST_F(MkSlct, FailuresOfTheTestsPassThrough) {
    {
        // A trait without observed values does not get this far: the data file is refused.
        Population population;
        population.empty_trait = true;
        EXPECT_EQ(failure_text([&] { population.load(); }),
                  "No observed value of trait \"empty\" in data file!");
    }
    {
        Population population;
        population.markers = {2};
        population.distances = {{0, 10}};
        const auto d = population.load();
        mk_slct selection(*d);
        selection.load_designs(0);
        // Two markers on one chromosome give a single interval and so a single p-value, a size
        // ControlFDR refuses.
        selection.scan_intervals();
        EXPECT_EQ(failure_text([&] { selection.critical_values(); }),
                  "Invalid size! StatFunc::ControlFDR");
    }
}

namespace {

// A variant in the style of the environment variants: shares mk_slct virtually and only changes
// the interval term (here to the additive columns of the two markers).
class AdditiveOnly : public virtual mk_slct {
public:
    explicit AdditiveOnly(const data& d) : mk_slct(d) {}
    void interval_term(int t, int g, Matrix& X) const override {
        mk_slct::interval_term(t, g, X);
        // Keeps the first 4 of the 8 columns, so the test degrees of freedom show whether the
        // passes called this override.
        X.resize(4);
    }
};

}  // namespace

TEST_F(MkSlct, PassesUseTheVariantsIntervalTerm) {
    const auto d = Population().load();
    AdditiveOnly selection(*d);
    run_interval_passes(selection, 0);
    EXPECT_EQ(selection.test_df(0), 4.0);
    EXPECT_EQ(selection.selected_intervals(0), (std::vector<int>{5}));
    ASSERT_EQ(selection.selected_terms(0).size(), 1u);
    EXPECT_EQ(selection.selected_terms(0)[0].size(), 4u);
}

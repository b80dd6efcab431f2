/*
 * Checks that mk_slct_IE repeats its terms for every environment and finds a simulated
 * interaction. Both tests simulate a Population with several environments, load it into one data
 * object and build the selections on that object. load_designs runs before any term is requested,
 * and the interval passes run before pair_scan, whose F is then compared with an independent
 * refit. Trait numbers follow the simulated columns: 0 strong, 1 noise, 2 pair.
 */
#include "selection/mk_slct_ie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "numeric/mat_func.h"
#include "selection/mk_slct_e.h"
#include "selection/mk_slct_i.h"
#include "tests/selection/selection_population.h"
#include "tests/support/least_squares.h"

namespace {

class MkSlctIe : public ::testing::Test {
protected:
    void SetUp() override { mapFunctionCode = 0; }

    // Built with the fixture object, so it exists before SetUp assigns the global mapFunctionCode
    // and is destroyed after the test body.
    ScopedSettings overrides;
};

// X holds every column of columns once per environment, column c * E + e being column c times
// environment indicator e.
void expect_expanded(const Matrix& X, const Matrix& columns, const Matrix& environments) {
    // With E = 3, column 2 in environment 1 is found at 2 * 3 + 1 = 7. Multiplying by an indicator
    // of 0 or 1 needs no rounding, so exact comparison works.
    const std::size_t E = environments.size();
    ASSERT_EQ(X.size(), columns.size() * E);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        for (std::size_t e = 0; e < E; ++e) {
            ASSERT_EQ(X[c * E + e].size(), columns[c].size());
            for (std::size_t i = 0; i < columns[c].size(); ++i) {
                EXPECT_EQ(X[c * E + e][i], columns[c][i] * environments[e][i])
                    << "column " << c << ", environment " << e << ", row " << i;
            }
        }
    }
}

}  // namespace

TEST_F(MkSlctIe, PairAndIntervalTermsCarryEveryEnvironment) {
    Population p;
    p.environments = 3;
    const auto d = p.load();
    mk_slct_IE both(*d);
    mk_slct_I pairs(*d);
    mk_slct_E intervals(*d);
    for (mk_slct* selection : std::vector<mk_slct*>{&both, &pairs, &intervals}) {
        selection->load_designs(0);
    }
    Matrix environments;
    MatFunc::coeff_X(d->environmentLabels(0), environments);
    ASSERT_EQ(environments.size(), 3u);

    Matrix expanded, plain;
    both.pair_term(0, 1, 5, expanded);
    pairs.pair_term(0, 1, 5, plain);
    ASSERT_EQ(plain.size(), 8u);
    expect_expanded(expanded, plain, environments);

    Matrix from_both, from_e;
    both.interval_term(0, 4, from_both);
    intervals.interval_term(0, 4, from_e);
    EXPECT_EQ(from_both.size(), 24u);
    EXPECT_EQ(from_both, from_e);
}

// Through the base class, as the mapping object holds it: the pair passes find the interaction
// of markers 2 and 6 in two environments, the peak pair's F agrees with a least-squares refit
// over the mean, the environments and the selected intervals, and its pair term has 16 columns.
TEST_F(MkSlctIe, PairPassesFindTheInteractionInTwoEnvironments) {
    Population p;
    p.pair_markers = {2, 6};
    p.environments = 2;
    const auto d = p.load();
    std::unique_ptr<mk_slct> owned = std::make_unique<mk_slct_IE>(*d);
    run_interval_passes(*owned, 0);
    owned->pair_scan();
    const mk_slct_I& selection = dynamic_cast<const mk_slct_I&>(*owned);

    // Interval g lies between markers g and g + 1. Marker 2 ends interval 1 and starts interval 2,
    // marker 6 ends 5 and starts 6, so both accepted pairs hold the two markers at matching ends.
    const std::vector<std::pair<int, int>> true_pairs = {{1, 5}, {2, 6}};
    const IntervalPairs& peaks = selection.peak_pairs(2);
    ASSERT_EQ(peaks.first.size(), 1u);
    const std::pair<int, int> peak(peaks.first[0], peaks.second[0]);
    EXPECT_TRUE(peak == true_pairs[0] || peak == true_pairs[1])
        << peak.first << ", " << peak.second;
    ASSERT_EQ(selection.pair_terms(2).size(), 1u);
    EXPECT_EQ(selection.pair_terms(2)[0].size(), 16u);
    for (const Matrix& term : selection.selected_terms(2)) EXPECT_EQ(term.size(), 16u);

    Vector y;
    d->observedValues(2, y);
    Matrix mean(1, Vector(y.size(), 1.0)), environments;
    MatFunc::coeff_X(d->environmentLabels(2), environments);
    std::vector<const Matrix*> base_designs = {&mean, &environments};
    // The selected intervals belong to the base model; without them the refit would credit the
    // pair with their effects and give another F.
    for (const Matrix& term : selection.selected_terms(2)) base_designs.push_back(&term);
    double df_t = 0, df_e = 0;
    const double F = least_squares_F(columns_of(base_designs),
                                     columns_of({&selection.pair_terms(2)[0]}), y, df_t, df_e);
    const std::vector<int>& candidates = selection.candidate_list();
    // pair_F is indexed by position in the candidate list, not by interval number: no interval 3
    // spans the chromosomes, so interval 5 sits at position 3.
    const auto index = [&](int g) {
        return static_cast<std::size_t>(std::find(candidates.begin(), candidates.end(), g) -
                                        candidates.begin());
    };
    EXPECT_NEAR(selection.pair_F(2)[index(peak.first)][index(peak.second)], F, 1e-7 * F);
    EXPECT_EQ(selection.pair_test_df(2), df_t);
    EXPECT_EQ(selection.pair_error_df(2), df_e);

    std::vector<IntervalPairs> visits;
    owned->pair_select(visits);
    // One entry per trait, so index 2 is again the trait with the interaction.
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_FALSE(visits[2].first.empty());
}

/*
 * Tests mk_slct_E, whose interval terms multiply each marker column of mk_slct by each environment
 * column. The first test rebuilds that product from a mk_slct over the same data; the second runs
 * the passes from load_designs to select_intervals in order and looks at the intervals that
 * remain. The fixture writes a generated population to temporary files, loads it and keeps the
 * data object alive while the selections work on it.
 */
#include "selection/mk_slct_e.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "numeric/mat_func.h"
#include "tests/mapping/population_fixture.h"
#include "tests/support/test_support.h"

namespace {

class MkSlctE : public ::testing::Test {
protected:
    // A global: set before each test, so none inherits it from an earlier one.
    void SetUp() override { mapFunctionCode = 0; }

    void load(const PopulationFixture& population) {
        d = std::make_unique<data>();
        loadDataSet(dir.write("map.txt", population.map_text()), *d,
                    dir.write("data.txt", population.data_text()));
    }

    ScopedSettings overrides;
    TempDir dir;
    std::unique_ptr<data> d;
};

}  // namespace

TEST_F(MkSlctE, IntervalTermHoldsEveryMarkerColumnInEveryEnvironment) {
    PopulationFixture population;
    population.markers = {3, 3};
    population.environments = 3;
    population.replications = 2;
    load(population);
    mk_slct base(*d);
    mk_slct_E expanded(*d);
    base.load_designs(0);
    expanded.load_designs(0);

    Matrix environments;
    MatFunc::coeff_X(d->environmentLabels(0), environments);
    ASSERT_EQ(environments.size(), 3u);
    // Interval g lies between markers g and g + 1, so with 3 + 3 markers 1 is the first and 5 the
    // last; 3 would cross the chromosomes.
    for (int g : {1, 5}) {
        SCOPED_TRACE(g);
        Matrix markers, X;
        base.interval_term(0, g, markers);
        expanded.interval_term(0, g, X);
        ASSERT_EQ(markers.size(), 8u);
        ASSERT_EQ(X.size(), 24u);
        // The environment runs fastest: marker column c = 2 in environment e = 1 is X[7].
        for (std::size_t c = 0; c < 8; ++c) {
            for (std::size_t e = 0; e < 3; ++e) {
                ASSERT_EQ(X[c * 3 + e].size(), markers[c].size());
                for (std::size_t i = 0; i < markers[c].size(); ++i) {
                    EXPECT_EQ(X[c * 3 + e][i], markers[c][i] * environments[e][i])
                        << "column " << c << ", environment " << e << ", row " << i;
                }
            }
        }
    }
}

TEST_F(MkSlctE, PassesTestAndSelectTheExpandedTerms) {
    PopulationFixture population;
    population.markers = {5};
    population.environments = 2;
    population.qtl_marker = 2;
    population.maternal_effect = 1.5;
    load(population);
    // T is the number of permutations; with 0 the threshold is found without them.
    for (int T : {0, 100}) {
        SCOPED_TRACE(T);
        mk_slct_E selection(*d);
        selection.load_designs(T);
        selection.scan_intervals();
        selection.critical_values();
        selection.pick_peaks();
        selection.select_intervals();
        // Intervals 2 and 3 share the effect's marker; one of them carries it.
        const std::vector<int>& selected = selection.selected_intervals(0);
        ASSERT_FALSE(selected.empty());
        EXPECT_TRUE(selected[0] == 2 || selected[0] == 3) << selected[0];
        // 8 marker columns times 2 environments.
        for (const Matrix& term : selection.selected_terms(0)) EXPECT_EQ(term.size(), 16u);
    }
}

#include "mapping/mcim_e.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "mixed/mixed_model.h"
#include "numeric/mat_func.h"
#include "report/result_cells.h"
#include "selection/mk_slct_e.h"
#include "tests/mapping/population_fixture.h"
#include "tests/mapping/prepared_mapping.h"
#include "tests/support/test_support.h"

namespace {

// A trait line whose value (the last word before ";") becomes ".".
std::string missing_value(const std::string& line) {
    const std::size_t end = line.rfind(';');
    const std::size_t start = line.rfind(' ', end) + 1;
    return line.substr(0, start) + "." + line.substr(end);
}

class McimE : public PreparedMapping<MCIM_E, mk_slct_E> {};

}  // namespace

TEST_F(McimE, QtlColumnsAreTheFourKindsInEveryEnvironment) {
    PopulationFixture population;
    population.environments = 3;
    load(population);
    const MCIM& m = *mapping;
    Matrix kinds, M;
    m.MCIM::qtl_columns(0, 2, 3.0, kinds);
    m.qtl_columns(0, 2, 3.0, M);
    ASSERT_EQ(kinds.size(), 4u);
    ASSERT_EQ(M.size(), 12u);
    const Matrix& environments = m.environment_design[0];
    for (std::size_t kind = 0; kind < 4; ++kind) {
        for (std::size_t e = 0; e < 3; ++e) {
            for (std::size_t i = 0; i < kinds[kind].size(); ++i) {
                ASSERT_EQ(M[kind * 3 + e][i], kinds[kind][i] * environments[e][i]);
            }
        }
    }
}

// The blocks of the estimation model are named here by their place from the front: replication,
// environment, then AmE, AeE, DmE, DeE of each QTL. Every main effect and every interaction
// prediction must come from its own column or block, on both inference paths: Gibbs sampling,
// and the jackknife with random effects that leaves out a block of E observations at a time.
TEST_F(McimE, EstimationReadsEachQtlsOwnBlocksInKindOrder) {
    const struct {
        const char* name;
        int gibbs_samples;  // 0: the jackknife
        int mothers;
    } cases[] = {
        {"Gibbs sampling", 50, 40},
        {"jackknife", 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overrides->_Gibbs_sample_size = c.gibbs_samples;
        PopulationFixture population;
        population.markers = {4, 3};
        population.environments = 2;
        population.replications = 2;
        population.mothers = c.mothers;
        population.maternal_effect = 0.0;
        population.maternal_by_environment = {1.5, -1.5};
        load(population);
        add_qtl(2, 0.0);
        add_qtl(5, 4.0);
        mapping->estimate(4);

        MCIM& m = *mapping;
        mixed_model reference;
        reference.import(m.phenotypes[0]);
        reference.push_back_X(m.mean_design[0]);
        reference.push_back_U(m.replication_design[0]);
        reference.push_back_U(m.environment_design[0]);
        push_reference_qtls_by_environment(reference, m);
        if (c.gibbs_samples > 0) {
            estimate_gibbs(reference, c.gibbs_samples);
        } else {
            reference.variance_method = kMinque1;
            reference.fixed_effect_switch = 1;
            reference.prediction_method = kPredictPrior;
            estimate_jackknife(reference, true, 2);
        }

        expect_qtls_from_their_own_blocks(m, reference, 2);
        EXPECT_EQ(m.population_mean[0], reference._b[0]);
        // The planted interaction: the maternal effect of the first QTL up in environment 1,
        // down in environment 2.
        EXPECT_GT(m.qe_effect[kAm][0][0][0], 0.0);
        EXPECT_LT(m.qe_effect[kAm][0][0][1], 0.0);

        // Header and rows: four QTL cells, then per kind 3 + 3 E cells of width 12.
        ASSERT_EQ(m.qtl_rows[0].size(), 3u);
        for (const std::string& row : m.qtl_rows[0]) EXPECT_EQ(row.size(), 49u + 4u * 9u * 12u);
        std::string names;
        std::istringstream header(m.qtl_rows[0][0].substr(49));
        for (std::string word; header >> word;) {
            if (word != "SE" && word != "P-Value") names += word + " ";
        }
        EXPECT_EQ(names, "A_m A_mE1 A_mE2 A_Em A_EmE1 A_EmE2 D_m D_mE1 D_mE2 D_Em D_EmE1 D_EmE2 ");
        EXPECT_NE(m.qtl_rows[0][1].find(ResultCells::fixed(m.qe_effect[kAe][0][0][1], 4)),
                  std::string::npos);
    }
}

TEST_F(McimE, JackknifeGivesErrorsToTheInteractionPredictions) {
    overrides->_Gibbs_sample_size = 0;
    PopulationFixture population;
    population.mothers = 20;
    population.environments = 2;
    population.maternal_by_environment = {1.5, -1.5};
    load(population);
    add_qtl(2, 0.0);
    mapping->estimate(4);
    const MCIM& m = *mapping;
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        ASSERT_EQ(m.qe_effect[kind][0][0].size(), 2u);
        ASSERT_EQ(m.qe_p[kind][0][0].size(), 2u);
    }
    EXPECT_GT(m.qe_effect[kAm][0][0][0], 0.0);
    EXPECT_LT(m.qe_effect[kAm][0][0][1], 0.0);
    EXPECT_LT(m.qe_p[kAm][0][0][0], 1.0);
    EXPECT_GT(m.qe_p[kAm][0][0][0], 0.0);
}

// The trait's first observed values come from the second environment of the data set, so its
// environment design starts with that environment; each interaction heritability must use the
// share of the environment whose prediction it squares.
TEST_F(McimE, InteractionHeritabilitiesPairEachShareWithItsOwnEnvironment) {
    PopulationFixture population;
    population.mothers = 10;
    population.seeds_per_mother = 3;
    population.environments = 2;
    load(population, [](std::vector<std::string>& lines) {
        // 30 lines of E1, then 30 of E2. The first E1 line goes first with its value missing, so
        // E1 is the data set's first environment; 10 more E1 values are missing.
        const std::size_t half = lines.size() / 2;
        std::vector<std::string> reordered = {missing_value(lines[0])};
        reordered.insert(reordered.end(), lines.begin() + half, lines.end());
        for (std::size_t i = 1; i < half; ++i) {
            reordered.push_back(i <= 10 ? missing_value(lines[i]) : lines[i]);
        }
        lines = reordered;
    });
    ASSERT_EQ(d->environmentLevels, (std::vector<std::string>{"E1", "E2"}));
    const double share_E1 = 19.0 / 49.0, share_E2 = 30.0 / 49.0;
    ASSERT_DOUBLE_EQ(d->environmentShares[0][0], share_E1);
    MCIM& m = *mapping;
    ASSERT_EQ(m.environment_design[0][0][0], 1.0) << "first column: E2";
    ASSERT_EQ(m.environment_design[0][0][m.phenotypes[0].size() - 1], 0.0);

    m.qtl_count = {1};
    m.phenotypic_variance = {10.0};
    m.genotype_frequencies = {0.25, 0.5, 0.25};
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        m.qtl_effect[kind] = {Vector{0.0}};
        m.qtl_p[kind] = {Vector{1.0}};
        m.qtl_h2[kind] = {Vector()};
        m.qe_effect[kind] = {Matrix{Vector{2.0, 1.0}}};  // E2, then E1
        m.qe_p[kind] = {Matrix{Vector{0.01, 0.01}}};
    }
    m.qtl_variances(0);
    // With frequencies 1/4, 1/2, 1/4: c(Am) = s / 2.
    EXPECT_DOUBLE_EQ(m.qe_h2[kAm][0][0][1], share_E2 / 2 * 4.0);
    EXPECT_DOUBLE_EQ(m.qe_h2[kAm][0][0][2], share_E1 / 2 * 1.0);
}

TEST_F(McimE, EnvironmentWithoutObservedValuesIsRefused) {
    overrides->_Gibbs_sample_size = 20;
    PopulationFixture population;
    population.mothers = 10;
    population.environments = 3;
    load(population, [](std::vector<std::string>& lines) {
        for (std::string& line : lines) {
            if (line.rfind("E2 ", 0) == 0) line = missing_value(line);
        }
    });
    ASSERT_EQ(d->environmentCount(), 3);
    add_qtl(2, 0.0);
    EXPECT_EQ(failure_text([&] { mapping->estimate(4); }), "Invalid sample ratio!");
}

#include "mapping/mcim_ie.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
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
#include "selection/mk_slct_ie.h"
#include "tests/mapping/population_fixture.h"
#include "tests/mapping/prepared_mapping.h"
#include "tests/support/test_support.h"

namespace {

// The prepared population; the tests also set the epistasis list.
class McimIE : public PreparedMapping<MCIM_IE, mk_slct_IE> {
protected:
    void add_pair(int interval_i, double offset_i, int interval_j, double offset_j) {
        MCIM& m = *mapping;
        m.epi_interval[0][0].push_back(interval_i);
        m.epi_interval[0][1].push_back(interval_j);
        m.epi_offset[0][0].push_back(offset_i);
        m.epi_offset[0][1].push_back(offset_j);
        for (Vector& end : m.epi_range[0]) end.push_back(0.0);
    }

    // The four epistasis columns of pair m: QTL_j's additive coefficient times QTL_i's.
    Matrix pair_columns(int m) const {
        const MCIM& map = *mapping;
        Matrix a, c;
        map.MCIM::qtl_columns(0, map.epi_interval[0][0][m], map.epi_offset[0][0][m], a);
        map.MCIM::qtl_columns(0, map.epi_interval[0][1][m], map.epi_offset[0][1][m], c);
        Matrix kinds(4);
        MatFunc::comp_product(c[0], a[0], kinds[0]);
        MatFunc::comp_product(c[1], a[1], kinds[1]);
        MatFunc::comp_product(c[1], a[0], kinds[2]);
        MatFunc::comp_product(c[0], a[1], kinds[3]);
        return kinds;
    }
};

// Whether one of the main P-values p[kind][0][item] or of the environment P-values
// e_p[kind][0][item] of trait 0 is below level.
bool some_p_below(const std::array<std::vector<Vector>, 4>& p,
                  const std::array<std::vector<Matrix>, 4>& e_p, int item, double level) {
    bool below = false;
    for (int kind = 0; kind < 4; ++kind) {
        below = below || p[kind][0][item] < level;
        for (double v : e_p[kind][0][item]) below = below || v < level;
    }
    return below;
}

Matrix by_environment(const Matrix& environments, const Vector& column) {
    Matrix block;
    MatFunc::interact_coeff(environments, Matrix{column}, block);
    return block;
}

}  // namespace

TEST_F(McimIE, ScanColumnsAreExpandedByEnvironment) {
    PopulationFixture population;
    population.markers = {4, 3};
    population.environments = 2;
    load(population);
    const MCIM_IE& m = *mapping;
    Matrix kinds, M;
    m.MCIM::qtl_columns(0, 2, 3.0, kinds);
    m.qtl_columns(0, 2, 3.0, M);
    ASSERT_EQ(M.size(), 8u);
    Matrix a, c, pair, expanded;
    m.MCIM::qtl_columns(0, 1, 0.0, a);
    m.MCIM::qtl_columns(0, 5, 2.0, c);
    m.MCIM_I::epistasis_design(0, a, c, pair);
    m.epistasis_design(0, a, c, expanded);
    ASSERT_EQ(pair.size(), 4u);
    ASSERT_EQ(expanded.size(), 8u);
    const Matrix& environments = m.environment_design[0];
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t e = 0; e < 2; ++e) {
            for (std::size_t i = 0; i < environments[e].size(); ++i) {
                ASSERT_EQ(M[2 * k + e][i], kinds[k][i] * environments[e][i]);
                ASSERT_EQ(expanded[2 * k + e][i], pair[k][i] * environments[e][i]);
            }
        }
    }
    // The two mixed kinds differ between different loci.
    EXPECT_NE(pair[kAmAe], pair[kAeAm]);
}

// Two QTLs and two pairs with E = 2 and two replications. The blocks of the model are named here
// by their place from the front: replication, environment, AmE AeE DmE DeE of each QTL, then the
// AmAm blocks of both pairs, the AeAe, AmAe and AeAm blocks.
TEST_F(McimIE, EstimationReadsEveryQtlsAndPairsOwnBlocks) {
    overrides->_Gibbs_sample_size = 50;
    overrides->_SL_QTL = 1.5;  // every line is kept
    PopulationFixture population;
    population.markers = {4, 3};
    population.mothers = 40;
    population.environments = 2;
    population.replications = 2;
    load(population);
    add_qtl(2, 0.0);
    add_qtl(5, 4.0);
    add_pair(1, 0.0, 5, 4.0);
    add_pair(2, 0.0, 6, 0.0);
    mapping->estimate(4);

    MCIM& m = *mapping;
    const Matrix& environments = m.environment_design[0];
    mixed_model reference;
    reference.import(m.phenotypes[0]);
    reference.push_back_X(m.mean_design[0]);
    reference.push_back_U(m.replication_design[0]);
    reference.push_back_U(environments);
    push_reference_qtls_by_environment(reference, m);
    const Matrix pairs[2] = {pair_columns(0), pair_columns(1)};
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        for (const Matrix& pair : pairs) {
            reference.push_back_X(pair[kind]);
            reference.push_back_U(by_environment(environments, pair[kind]));
        }
    }
    estimate_gibbs(reference, 50);

    expect_qtls_from_their_own_blocks(m, reference, 2);
    for (int pair = 0; pair < 2; ++pair) {
        for (int kind = 0; kind < kEpistasisKinds; ++kind) {
            SCOPED_TRACE("pair " + std::to_string(pair) + " kind " + std::to_string(kind));
            EXPECT_EQ(m.epi_effect[kind][0][pair], reference._b[9 + 2 * kind + pair]);
            EXPECT_EQ(m.epi_p[kind][0][pair], reference._b_p[9 + 2 * kind + pair]);
            const std::size_t block = 10 + 2 * kind + pair;
            EXPECT_EQ(m.epi_e_effect[kind][0][pair], reference._e[block]);
            EXPECT_EQ(m.epi_e_p[kind][0][pair], reference._e_p[block]);
        }
    }
    // The pair table beside the result file carries the same predictions with their errors.
    const std::vector<ResultTables::PairRecord> records = m.pair_records();
    ASSERT_EQ(records.size(), 2u);
    for (int pair = 0; pair < 2; ++pair) {
        ASSERT_EQ(records[pair].by_environment.size(), 4u);
        for (int kind = 0; kind < kEpistasisKinds; ++kind) {
            const std::size_t block = 10 + 2 * kind + pair;
            ASSERT_EQ(records[pair].by_environment[kind].size(), 2u);
            for (int e = 0; e < 2; ++e) {
                const ResultTables::Estimate& cell = records[pair].by_environment[kind][e];
                EXPECT_EQ(cell.value, reference._e[block][e]);
                EXPECT_EQ(cell.se, reference._e_se[block][e]);
                EXPECT_EQ(cell.p, reference._e_p[block][e]);
            }
        }
    }

    // Both headers in their environment forms; every line has 4 (3 + 3 E) effect cells.
    ASSERT_FALSE(m.qtl_rows[0].empty());
    std::string names;
    std::istringstream header(m.qtl_rows[0][0].substr(49));
    for (std::string word; header >> word;) {
        if (word != "SE" && word != "P-Value") names += word + " ";
    }
    EXPECT_EQ(names, "Am AmE1 AmE2 Ae AeE1 AeE2 Dm DmE1 DmE2 De DeE1 DeE2 ");
    for (const std::string& row : m.qtl_rows[0]) EXPECT_EQ(row.size(), 49u + 36u * 12u);
    ASSERT_FALSE(m.epi_rows[0].empty());
    EXPECT_NE(m.epi_rows[0][0].find("AmAmE1      SE          P-Value     AmAmE2"),
              std::string::npos);
    for (const std::string& row : m.epi_rows[0]) EXPECT_EQ(row.size(), 98u + 36u * 12u);

    // Every line (all kept at this level) prints, kind by kind, the main effect's three cells
    // and then those of each environment of the kind's own block.
    ASSERT_EQ(m.qtl_rows[0].size(), 3u);
    ASSERT_EQ(m.epi_rows[0].size(), 3u);
    const auto expect_cells = [&](const std::string& row, std::size_t identity,
                                  std::size_t first_effect, std::size_t first_block,
                                  std::size_t stride) {
        std::vector<std::string> expected;
        for (std::size_t kind = 0; kind < 4; ++kind) {
            const std::size_t b = first_effect + kind * stride;
            expected.push_back(ResultCells::fixed(reference._b[b], 4));
            expected.push_back(ResultCells::fixed(reference._b_se[b], 4));
            expected.push_back(ResultCells::fixed(reference._b_p[b], 6));
            const std::size_t block = first_block + kind * stride;
            for (std::size_t e = 0; e < 2; ++e) {
                expected.push_back(ResultCells::fixed(reference._e[block][e], 4));
                expected.push_back(ResultCells::fixed(reference._e_se[block][e], 4));
                expected.push_back(ResultCells::fixed(reference._e_p[block][e], 6));
            }
        }
        std::vector<std::string> printed;
        std::istringstream cells(row.substr(identity));
        for (std::string cell; cells >> cell;) printed.push_back(cell);
        EXPECT_EQ(printed, expected) << row;
    };
    for (std::size_t q = 0; q < 2; ++q) {
        SCOPED_TRACE("qtl line " + std::to_string(q));
        expect_cells(m.qtl_rows[0][1 + q], 49, 1 + 4 * q, 2 + 4 * q, 1);
    }
    for (std::size_t pair = 0; pair < 2; ++pair) {
        SCOPED_TRACE("pair line " + std::to_string(pair));
        expect_cells(m.epi_rows[0][1 + pair], 98, 9 + pair, 10 + pair, 2);
    }
}

// A pair without an epistatic main effect whose maternal-by-maternal effect is +2 in one
// environment and -2 in the other keeps its line on its environment predictions; a pair of two
// loci without any effect loses its line.
TEST_F(McimIE, LinesAreKeptOnAnyOfTheirPValues) {
    overrides->_Gibbs_sample_size = 200;
    PopulationFixture population;
    population.markers = {4, 4};
    population.mothers = 60;
    population.qtl_marker = 1;
    population.maternal_effect = 0.0;
    population.offspring_effect = 0.0;
    population.epistasis_marker = 5;
    population.epistasis_by_environment = {2.0, -2.0};
    population.environments = 2;
    load(population);
    add_pair(2, 0.0, 6, 0.0);  // the interacting markers 2 and 6 (1-based)
    add_pair(3, 5.0, 7, 5.0);  // between markers without any effect
    mapping->estimate(4);

    const MCIM& m = *mapping;
    const double level = settings()._SL_QTL;
    bool main_below = false, interaction_below = false;
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        main_below = main_below || m.epi_p[kind][0][0] < level;
        for (double p : m.epi_e_p[kind][0][0]) interaction_below = interaction_below || p < level;
    }
    ASSERT_FALSE(main_below) << "the planted pair has no main effect";
    ASSERT_TRUE(interaction_below);
    EXPECT_GT(m.epi_e_effect[kAmAm][0][0][0], 0.0);
    EXPECT_LT(m.epi_e_effect[kAmAm][0][0][1], 0.0);

    ASSERT_FALSE(some_p_below(m.epi_p, m.epi_e_p, 1, level)) << "the second pair has no effect";
    EXPECT_EQ(m.epi_keep[0], (std::vector<bool>{true, false}));
    ASSERT_EQ(m.epi_rows[0].size(), 2u);  // the header and the first pair's line
    EXPECT_EQ(m.epi_rows[0][1].substr(0, 4), "1-2 ");
}

// A QTL's line is kept on any of its 4 (E + 1) P-values, and qtl_keep says which lines the table
// holds: the QTL with effects keeps its line, the one between markers without effect loses it.
TEST_F(McimIE, QtlKeepFollowsTheLinesOfTheTable) {
    overrides->_Gibbs_sample_size = 100;
    PopulationFixture population;
    population.markers = {4, 4};
    population.mothers = 40;
    population.environments = 2;
    population.offspring_effect = 0.0;
    load(population);
    add_qtl(2, 0.0);  // on the marker with the effects
    add_qtl(6, 5.0);  // between markers without any effect
    mapping->estimate(4);

    const MCIM& m = *mapping;
    const double level = settings()._SL_QTL;
    const std::vector<bool> below = {some_p_below(m.qtl_p, m.qe_p, 0, level),
                                     some_p_below(m.qtl_p, m.qe_p, 1, level)};
    ASSERT_EQ(below, (std::vector<bool>{true, false}));
    EXPECT_EQ(m.qtl_keep[0], below);
    ASSERT_EQ(m.qtl_rows[0].size(), 2u);
    EXPECT_EQ(m.qtl_rows[0][1].substr(0, 4), "1-2 ");
}

// The interaction heritabilities of a pair are divided by E - 1, as the result files of this
// format hold them.
TEST(McimIEVariances, PairInteractionsAreDividedByEnvironmentsLessOne) {
    ScopedSettings overrides;
    overrides->_SL_effect = 0.5;
    data d;
    d.valueTexts.assign(1, std::vector<std::string>());
    d.environmentShares = {Vector{0.25, 0.25, 0.5}};
    MCIM_IE m(nullptr, d);
    m.trait_count = 1;
    m.environment_count = 3;
    m.qtl_count = {0};
    m.epi_count = {1};
    m.phenotypic_variance = {0.0};
    m.residual_share = {0.0};
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        m.qtl_effect[kind] = {Vector()};
        m.qtl_p[kind] = {Vector()};
        m.qtl_h2[kind] = {Vector()};
        m.qe_effect[kind] = {Matrix()};
        m.qe_p[kind] = {Matrix()};
        m.qe_h2[kind] = {Matrix()};
    }
    const Vector predictions = {1.0, -2.0, 0.5};
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        m.epi_effect[kind] = {Vector{0.0}};
        m.epi_p[kind] = {Vector{1.0}};
        m.epi_h2[kind] = {Vector()};
        m.epi_h2_total[kind] = {0.0};
        m.epi_e_effect[kind] = {Matrix{predictions}};
        m.epi_e_p[kind] = {Matrix{Vector{0.01, 0.01, 0.01}}};
    }
    const double residual = 2.0;
    m.variance_decomposition(0, Vector{0.3, residual});

    // b = 0.5, c = 1.25 with the frequencies 1/4, 1/2, 1/4.
    const double coefficient[kEpistasisKinds] = {0.25, 1.5625, 0.625, 0.625};
    double components = 0.0;
    for (double c : coefficient) components += c * (1.0 + 4.0 + 0.25) / 2.0;
    const double P = components + residual;
    EXPECT_DOUBLE_EQ(m.phenotypic_variance[0], P);
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        SCOPED_TRACE(kind);
        const Vector& h2 = m.epi_e_h2[kind][0][0];
        ASSERT_EQ(h2.size(), 4u);
        EXPECT_DOUBLE_EQ(h2[0], coefficient[kind] * (1.0 + 4.0 + 0.25) / 2.0 / P);
        EXPECT_DOUBLE_EQ(h2[2], coefficient[kind] * 4.0 / 2.0 / P);
        EXPECT_DOUBLE_EQ(m.epi_e_h2_total[kind][0], h2[0]);
    }
}

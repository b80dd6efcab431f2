#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "mapping/mcim.h"
#include "mixed/mixed_model.h"
#include "numeric/mat_func.h"
#include "selection/mk_slct.h"
#include "tests/mapping/population_fixture.h"
#include "tests/mapping/prepared_mapping.h"
#include "tests/support/test_support.h"

namespace {

// Least squares by the normal equations with partial pivoting: an independent reference for
// the fixed effects of a model whose only random part is the residual.
Vector least_squares(const Matrix& X, const Vector& y) {
    const std::size_t p = X.size(), n = y.size();
    Matrix A(p, Vector(p + 1, 0.0));
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t k = 0; k < p; ++k) {
            for (std::size_t m = 0; m < n; ++m) A[i][k] += X[i][m] * X[k][m];
        }
        for (std::size_t m = 0; m < n; ++m) A[i][p] += X[i][m] * y[m];
    }
    for (std::size_t c = 0; c < p; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < p; ++r) {
            if (std::fabs(A[r][c]) > std::fabs(A[pivot][c])) pivot = r;
        }
        std::swap(A[c], A[pivot]);
        for (std::size_t r = 0; r < p; ++r) {
            if (r == c) continue;
            const double f = A[r][c] / A[c][c];
            for (std::size_t k = c; k <= p; ++k) A[r][k] -= f * A[c][k];
        }
    }
    Vector b(p);
    for (std::size_t i = 0; i < p; ++i) b[i] = A[i][p] / A[i][i];
    return b;
}

// The estimation steps the variants' estimate overrides are built from, opened for the tests.
class McimSteps : public MCIM {
public:
    using MCIM::EffectRow;
    using MCIM::infer;
    using MCIM::MCIM;
    using MCIM::open_estimation_model;
    using MCIM::pair_block_position;
    using MCIM::pair_effect_position;
    using MCIM::push_qtl_effects_by_environment;
    using MCIM::qtl_effect_row_by_environment;
    using MCIM::size_estimation_members;
    using MCIM::size_trait_effects;
    using MCIM::size_trait_interactions;
};

// The prepared population with the steps of the estimation in reach.
class McimEstimate : public PreparedMapping<McimSteps, mk_slct> {
protected:
    // The mean column followed by the four columns of each QTL, as the estimation model has them.
    Matrix fixed_design() const {
        const MCIM& m = *mapping;
        Matrix X = m.mean_design[0];
        for (std::size_t q = 0; q < m.qtl_interval[0].size(); ++q) {
            Matrix columns;
            m.qtl_columns(0, m.qtl_interval[0][q], m.qtl_offset[0][q], columns);
            for (const Vector& c : columns) X.push_back(c);
        }
        return X;
    }
};

TEST_F(McimEstimate, JackknifeEffectsAreTheLeastSquaresFitInKindOrder) {
    overrides->_Gibbs_sample_size = 0;
    PopulationFixture population;
    population.markers = {4, 3};
    population.qtl_marker = 1;
    population.maternal_effect = 1.5;
    population.offspring_effect = -1.0;
    load(population);
    add_qtl(2, 0.0, 5.0, 15.0);  // on marker 2 of chromosome 1
    add_qtl(5, 4.0, 0.0, 20.0);  // inside chromosome 2's first interval
    mapping->estimate(4);

    const MCIM& m = *mapping;
    const Vector b = least_squares(fixed_design(), m.phenotypes[0]);
    ASSERT_EQ(m.qtl_count[0], 2);
    EXPECT_NEAR(m.population_mean[0], b[0], 1e-8);
    for (int q = 0; q < 2; ++q) {
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            SCOPED_TRACE("qtl " + std::to_string(q) + " kind " + std::to_string(kind));
            EXPECT_NEAR(m.qtl_effect[kind][0][q], b[1 + 4 * q + kind], 1e-8);
            EXPECT_GE(m.qtl_p[kind][0][q], 0.0);
            EXPECT_LE(m.qtl_p[kind][0][q], 1.0);
        }
    }
    // The planted effects come out with their signs on the QTL that carries them.
    EXPECT_GT(m.qtl_effect[kAm][0][0], 0.0);
    EXPECT_LT(m.qtl_p[kAm][0][0], 0.05);

    // Header, then one row per QTL, each beginning with the QTL cells.
    ASSERT_EQ(m.qtl_rows[0].size(), 3u);
    EXPECT_EQ(m.qtl_rows[0][0].substr(0, 25), "QTL       interval    pos");
    EXPECT_EQ(m.qtl_rows[0][1].substr(0, 49), "1-2       m2-m3       10.0        5.0-15.0       ");
    EXPECT_EQ(m.qtl_rows[0][2].substr(0, 49), "2-1       m5-m6       4.0         0.0-20.0       ");
    // Four cells of width 10, 12, 12, 15, then 4 kinds x 3 effect cells of width 12.
    EXPECT_EQ(m.qtl_rows[0][1].size(), 49u + 12u * 12u);
    EXPECT_EQ(m.qtl_rows[0][0].size(), 49u + 4u * 36u);
}

// With environments each QTL column is followed by its random block of interactions, and the
// row reads every effect and block back from the QTL's own place in the model.
TEST_F(McimEstimate, EnvironmentStepsPutEachInteractionBlockAfterItsColumn) {
    overrides->_Gibbs_sample_size = 0;
    PopulationFixture population;
    population.markers = {4, 3};
    population.environments = 2;
    load(population);
    add_qtl(2, 0.0, 5.0, 15.0);
    add_qtl(5, 4.0, 0.0, 20.0);
    McimSteps& m = *mapping;
    const int E = 2;
    ASSERT_EQ(m.environment_count, E);
    m.size_estimation_members();
    m.qtl_count[0] = 2;
    mixed_model model;
    m.open_estimation_model(model, 0);
    for (int q = 0; q < 2; ++q) m.push_qtl_effects_by_environment(model, 0, q);

    // Fixed: mean, then Am Ae Dm De per QTL. Random: environments, then per QTL AmE AeE DmE DeE.
    ASSERT_EQ(model.fixed_count(), 1 + 8);
    ASSERT_EQ(model.random_block_count(), 1 + 8);
    const Matrix& environments = m.environment_design[0];
    std::size_t first = environments.size();
    for (int q = 0; q < 2; ++q) {
        Matrix columns;
        m.qtl_columns(0, m.qtl_interval[0][q], m.qtl_offset[0][q], columns);
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            SCOPED_TRACE("qtl " + std::to_string(q) + " kind " + std::to_string(kind));
            EXPECT_EQ(model.X[1 + 4 * q + kind], columns[kind]);
            EXPECT_EQ(model.block_sizes[1 + 4 * q + kind], E);
            for (int e = 0; e < E; ++e, ++first) {
                Vector dense(model._n, 0.0);
                const SparseColumn& u = model.U[first];
                for (std::size_t i = 0; i < u.row.size(); ++i) dense[u.row[i]] = u.value[i];
                for (int i = 0; i < model._n; ++i) {
                    EXPECT_EQ(dense[i], environments[e][i] * columns[kind][i]);
                }
            }
        }
    }

    m.infer(model, true);
    m.size_trait_effects(0);
    m.size_trait_interactions(0);
    McimSteps::EffectRow row(4, d->longestMarkerName(), 0.05);
    m.qtl_effect_row_by_environment(row, model, 0, 1, 2);
    std::istringstream cells(row.text.str());
    std::vector<std::string> words;
    for (std::string w; cells >> w;) words.push_back(w);
    EXPECT_EQ(words.size(), 4u + 4u * (3u + 3u * E));
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(m.qtl_effect[kind][0][1], model._b[5 + kind]);
        EXPECT_EQ(m.qe_effect[kind][0][1], model._e[5 + kind]);
        EXPECT_EQ(m.qe_p[kind][0][1], model._e_p[5 + kind]);
    }
    EXPECT_TRUE(m.qe_effect[kAm][0][0].empty());  // QTL 0's row was not written
}

// Epistasis columns end the design kind by kind (every pair's AmAm first), after the QTLs'.
TEST(McimPositions, PairPositionsCountBackFromTheLastColumn) {
    // Two pairs: fixed ... AmAm0 AmAm1 AeAe0 AeAe1 AmAe0 AmAe1 AeAm0 AeAm1 (last = position 0).
    EXPECT_EQ(McimSteps::pair_effect_position(0, kAmAm, 2), 7);
    EXPECT_EQ(McimSteps::pair_effect_position(1, kAeAe, 2), 4);
    EXPECT_EQ(McimSteps::pair_effect_position(1, kAeAm, 2), 0);
    // Blocks count from the residual at position 0: the last pair's AeAm block is position 1.
    EXPECT_EQ(McimSteps::pair_block_position(1, kAeAm, 2), 1);
    EXPECT_EQ(McimSteps::pair_block_position(0, kAmAm, 2), 8);
}

TEST_F(McimEstimate, GibbsEffectsAgreeWithTheLeastSquaresFit) {
    overrides->_Gibbs_sample_size = 1000;
    PopulationFixture population;
    population.maternal_effect = 1.5;
    population.offspring_effect = -1.0;
    load(population);
    add_qtl(2, 0.0, 5.0, 15.0);
    mapping->estimate(4);

    const MCIM& m = *mapping;
    const Vector b = least_squares(fixed_design(), m.phenotypes[0]);
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_NEAR(m.qtl_effect[kind][0][0], b[1 + kind], 0.1);
    }
    EXPECT_LT(m.qtl_p[kAm][0][0], 0.05);
}

TEST_F(McimEstimate, TraitWithoutQtlsStillGetsMeanAndVarianceShares) {
    overrides->_Gibbs_sample_size = 0;
    PopulationFixture population;
    load(population);
    mapping->estimate(4);

    const MCIM& m = *mapping;
    double mean = 0.0;
    for (double y : m.phenotypes[0]) mean += y;
    mean /= static_cast<double>(m.phenotypes[0].size());
    EXPECT_EQ(m.qtl_count[0], 0);
    EXPECT_TRUE(m.qtl_rows[0].empty());
    EXPECT_NEAR(m.population_mean[0], mean, 1e-8);
    EXPECT_GT(m.phenotypic_variance[0], 0.0);
    EXPECT_NEAR(m.genotypic_share[0] + m.residual_share[0], 1.0, 1e-12);
    EXPECT_EQ(m.interaction_share[0], 0.0);
    EXPECT_EQ(m.heritability_text[0], "\n");
}

// Which components are V(G), V(GE) and V(e) depends on the blocks the design has: checked
// against the components of the five-, four- and three-block models fitted directly.
TEST_F(McimEstimate, HeritabilityModelTakesTheSharesFromTheLastComponents) {
    const struct {
        const char* name;
        int environments, replications;
        bool interaction;
    } cases[] = {
        {"environments and replications", 2, 2, true},
        {"environments only", 2, 1, false},
        {"replications only", 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopulationFixture population;
        population.mothers = 12;
        population.seeds_per_mother = 2;
        population.environments = c.environments;
        population.replications = c.replications;
        load(population);
        MCIM& m = *mapping;
        m.phenotypic_variance.assign(1, 0.0);
        m.genotypic_share.assign(1, 0.0);
        m.interaction_share.assign(1, 0.0);
        m.residual_share.assign(1, 0.0);
        m.heritability_model(0);

        mixed_model reference;
        reference.import(m.phenotypes[0]);
        reference.push_back_X(m.mean_design[0]);
        if (c.replications > 1) reference.push_back_U(m.replication_design[0]);
        Matrix individuals, interaction;
        MatFunc::coeff_X(d->individualNames(0), individuals);
        if (c.environments > 1) reference.push_back_U(m.environment_design[0]);
        reference.push_back_U(individuals);
        if (c.interaction) {
            MatFunc::interact_coeff(individuals, m.environment_design[0], interaction);
            reference.push_back_U(interaction);
        }
        reference.variance_method = kIteratedMinque;
        const Vector v = reference.var_cmp();
        const std::size_t e = v.size() - 1;
        const double G = c.interaction ? v[e - 2] : v[e - 1];
        const double GE = c.interaction ? v[e - 1] : 0.0;
        const double P = G + GE + v[e];
        EXPECT_DOUBLE_EQ(m.phenotypic_variance[0], P);
        EXPECT_DOUBLE_EQ(m.genotypic_share[0], G / P);
        EXPECT_DOUBLE_EQ(m.interaction_share[0], GE / P);
        EXPECT_DOUBLE_EQ(m.residual_share[0], v[e] / P);
        if (c.interaction) {
            EXPECT_GT(m.interaction_share[0], 0.0);
        }
    }
}

// The variance bookkeeping on hand-set estimates: one environment, frequencies 1/4, 1/2, 1/4.
class McimVariances : public ::testing::Test {
protected:
    void SetUp() override {
        // One trait without values: the shares below stand in the data set's level order.
        d.valueTexts.assign(1, std::vector<std::string>());
        mapping = std::make_unique<MCIM>(nullptr, d);
        MCIM& m = *mapping;
        m.trait_count = 1;
        m.environment_count = 1;
        m.qtl_count = {2};
        m.phenotypic_variance = {10.0};
        m.genotype_frequencies = {0.25, 0.5, 0.25};
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            m.qtl_effect[kind] = {Vector{2.0, 2.0}};
            m.qtl_p[kind] = {Vector{0.01, 0.5}};
            m.qtl_h2[kind] = {Vector()};
            m.qtl_h2_total[kind] = {0.0};
        }
    }

    ScopedSettings overrides;
    data d;
    std::unique_ptr<MCIM> mapping;
};

TEST_F(McimVariances, OnlyEffectsBelowTheLevelAddTheirVariance) {
    MCIM& m = *mapping;
    m.qtl_p[kDe][0][0] = settings()._SL_effect;  // equal to the level: does not count
    m.qtl_variances(0);
    // Am: 0.5 * 4, Ae: 1.25 * 4, Dm: 0.5 * 4; the second QTL is not significant.
    const double expected[kEffectKinds] = {2.0, 5.0, 2.0, 0.0};
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        EXPECT_DOUBLE_EQ(m.qtl_h2[kind][0][0], expected[kind]);
        EXPECT_EQ(m.qtl_h2[kind][0][1], 0.0);
    }
    EXPECT_DOUBLE_EQ(m.phenotypic_variance[0], 19.0);

    m.qtl_heritabilities(0);
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        EXPECT_DOUBLE_EQ(m.qtl_h2[kind][0][0], expected[kind] / 19.0);
        EXPECT_DOUBLE_EQ(m.qtl_h2_total[kind][0], expected[kind] / 19.0);
    }
}

TEST_F(McimVariances, InteractionEffectsUseTheEnvironmentShares) {
    MCIM& m = *mapping;
    m.environment_count = 2;
    d.environmentShares = {Vector{0.6, 0.4}};
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        m.qtl_p[kind][0] = {1.0, 1.0};
        m.qe_effect[kind] = {Matrix{Vector{1.0, 2.0}, Vector{3.0, 3.0}}};
        m.qe_p[kind] = {Matrix{Vector{0.01, 0.01}, Vector{0.9, 0.01}}};
    }
    m.qtl_variances(0);
    // With D = 0: c(Am) = c(Dm) = s/2, c(Ae) = 1.25 s, c(De) = s/2 (1 - s/2).
    const auto c = [](int kind, double s) {
        return kind == kAe ? 1.25 * s : (kind == kDe ? 0.5 * s * (1.0 - 0.5 * s) : 0.5 * s);
    };
    double S = 0.0;
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        SCOPED_TRACE(kind);
        const Vector& first = m.qe_h2[kind][0][0];
        ASSERT_EQ(first.size(), 3u);
        EXPECT_DOUBLE_EQ(first[1], c(kind, 0.6) * 1.0);
        EXPECT_DOUBLE_EQ(first[2], c(kind, 0.4) * 4.0);
        EXPECT_DOUBLE_EQ(first[0], first[1] + first[2]);
        const Vector& second = m.qe_h2[kind][0][1];
        EXPECT_EQ(second[1], 0.0);
        EXPECT_DOUBLE_EQ(second[2], c(kind, 0.4) * 9.0);
        S += first[0] + second[0];
    }
    EXPECT_DOUBLE_EQ(m.phenotypic_variance[0], 10.0 + S);

    m.qtl_heritabilities(0);
    EXPECT_DOUBLE_EQ(m.qe_h2_total[kAm][0],
                     (c(kAm, 0.6) * 1.0 + c(kAm, 0.4) * 4.0 + c(kAm, 0.4) * 9.0) / (10.0 + S));
}

TEST_F(McimVariances, EnvironmentWithoutObservationsIsRefused) {
    MCIM& m = *mapping;
    m.environment_count = 2;
    d.environmentShares = {Vector{1.0, 0.0}};
    EXPECT_EQ(failure_text([&] { m.qtl_variances(0); }), "Invalid sample ratio!");
}

}  // namespace

// The file writer on hand-set texts: two traits, the first with a QTL, the second without.
TEST(McimResults, TraitBlocksFollowTheSectionOrder) {
    ScopedSettings overrides;
    overrides->_show_all_peaks = true;
    data d;
    d.traitNames = {"oil", "protein"};
    MCIM m(nullptr, d);
    m.trait_count = 2;
    m.critical_F = {3.5, 2.25};
    m.scan_interval = {{1, 1}, {2}};
    m.scan_offset = {{0.0, 1.0}, {0.0}};
    m.scan_F = {{4.0, 5.5}, {1.0}};
    m.qtl_rows = {{"HEADER", "ROW"}, {}};
    m.variance_text = {"VARIANCE\n", "UNUSED\n"};
    m.all_peaks_1D_text = {"PEAKS\n\n", ""};
    m.heritability_text = {"HERITABILITY\n", "\n"};
    std::ostringstream out;
    m.write_results(out, 4, 15, false, true);
    EXPECT_EQ(out.str(),
              "// Result file of Brenvolant\n\n\n"
              "_trait 1 oil\n\n"
              "_plot_QTL\n_critical_value 3.50\n_interval 1 1 ;\n_distance 0.00 1.00 ;\n"
              "4.00 5.50 ;\n\n"
              "VARIANCE\n\n"
              "PEAKS\n\n"
              "_QTL_effect\nHEADER;\nROW;\n"
              "\nHERITABILITY\n\n"
              "_trait 2 protein\n\n"
              "_plot_QTL\n_critical_value 2.25\n_interval 2 ;\n_distance 0.00 ;\n1.00 ;\n\n"
              "\n\n\n");
}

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
#include "tests/support/test_support.h"

namespace {

// The lines of text, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

// A trait line whose value (the last word before ";") becomes ".".
std::string missing_value(const std::string& line) {
    const std::size_t end = line.rfind(';');
    const std::size_t start = line.rfind(' ', end) + 1;
    return line.substr(0, start) + "." + line.substr(end);
}

// A loaded fixture population and an MCIM_E on it with its per-trait inputs prepared as run()
// prepares them; the QTL list is set by each test instead of a scan.
class McimE : public ::testing::Test {
protected:
    void SetUp() override { mapFunctionCode = 0; }

    // edit may rewrite the trait lines of the fixture's data file (between the block keywords).
    void load(const PopulationFixture& population,
              const std::function<void(std::vector<std::string>&)>& edit = nullptr) {
        mapping.reset();
        std::vector<std::string> lines = lines_of(population.data_text());
        if (edit) {
            std::size_t begin = 0;
            while (lines[begin] != "*TraitBegin*\n") ++begin;
            std::vector<std::string> traits(lines.begin() + begin + 2, lines.end() - 1);
            edit(traits);
            lines.erase(lines.begin() + begin + 2, lines.end() - 1);
            lines.insert(lines.begin() + begin + 2, traits.begin(), traits.end());
        }
        d = std::make_unique<data>();
        loadDataSet(dir.write("map.txt", population.map_text()), *d,
                    dir.write("data.txt", joined(lines)));
        mapping = std::make_unique<MCIM_E>(std::make_unique<mk_slct_E>(*d), *d);
        mapping->messages = nullptr;
        mapping->prepare_inputs();
        MCIM& m = *mapping;
        m.qtl_interval.assign(1, IntList());
        m.qtl_offset.assign(1, Vector());
        m.qtl_point.assign(1, IntList());
        m.qtl_range.assign(1, Matrix(2));
        m.qtl_design.assign(1, std::vector<Matrix>());
    }

    void add_qtl(int interval, double offset) {
        MCIM& m = *mapping;
        m.qtl_interval[0].push_back(interval);
        m.qtl_offset[0].push_back(offset);
        m.qtl_point[0].push_back(0);
        m.qtl_range[0][0].push_back(0.0);
        m.qtl_range[0][1].push_back(30.0);
        m.qtl_design[0].emplace_back();
    }

    ScopedSettings overrides;
    TempDir dir;
    std::unique_ptr<data> d;
    std::unique_ptr<MCIM_E> mapping;
};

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
// prediction must come from its own column or block.
TEST_F(McimE, EstimationReadsEachQtlsOwnBlocksInKindOrder) {
    overrides->_Gibbs_sample_size = 50;
    PopulationFixture population;
    population.markers = {4, 3};
    population.environments = 2;
    population.replications = 2;
    population.mothers = 40;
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
    for (int q = 0; q < 2; ++q) {
        Matrix kinds;
        m.MCIM::qtl_columns(0, m.qtl_interval[0][q], m.qtl_offset[0][q], kinds);
        for (int half = 0; half < 2; ++half) {
            reference.push_back_X(Matrix{kinds[2 * half], kinds[2 * half + 1]});
            for (int k = 2 * half; k < 2 * half + 2; ++k) {
                Matrix block;
                MatFunc::interact_coeff(m.environment_design[0], Matrix{kinds[k]}, block);
                reference.push_back_U(block);
            }
        }
    }
    estimate_gibbs(reference, 50);

    for (int q = 0; q < 2; ++q) {
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            SCOPED_TRACE("qtl " + std::to_string(q) + " kind " + std::to_string(kind));
            EXPECT_EQ(m.qtl_effect[kind][0][q], reference._b[1 + 4 * q + kind]);
            EXPECT_EQ(m.qtl_p[kind][0][q], reference._b_p[1 + 4 * q + kind]);
            const std::size_t block = 2 + 4 * q + kind;
            EXPECT_EQ(m.qe_effect[kind][0][q], reference._e[block]);
            EXPECT_EQ(m.qe_p[kind][0][q], reference._e_p[block]);
        }
    }
    EXPECT_EQ(m.population_mean[0], reference._b[0]);
    // The planted interaction: the maternal effect of the first QTL up in environment 1, down
    // in environment 2.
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

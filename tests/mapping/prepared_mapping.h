#pragma once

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
#include "mapping/mcim.h"
#include "mixed/mixed_model.h"
#include "numeric/mat_func.h"
#include "tests/mapping/population_fixture.h"
#include "tests/support/test_support.h"

// A loaded fixture population and a mapping object of class Mapping on it, paired with a
// selection object of class Selection, whose per-trait inputs are those run() prepares; each
// test sets the QTL list (and the epistasis list) instead of the scans.
template <class Mapping, class Selection>
class PreparedMapping : public ::testing::Test {
protected:
    void SetUp() override { mapFunctionCode = 0; }

    // A fresh data set and mapping object on the population; edit may rewrite the lines of the
    // trait block (between its keyword lines) first.
    void load(const PopulationFixture& population,
              const std::function<void(std::vector<std::string>&)>& edit = nullptr) {
        mapping.reset();
        std::vector<std::string> lines;
        std::istringstream in(population.data_text());
        for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
        if (edit) {
            std::size_t begin = 0;
            while (lines[begin] != "*TraitBegin*\n") ++begin;
            std::vector<std::string> traits(lines.begin() + begin + 2, lines.end() - 1);
            edit(traits);
            lines.erase(lines.begin() + begin + 2, lines.end() - 1);
            lines.insert(lines.begin() + begin + 2, traits.begin(), traits.end());
        }
        std::string text;
        for (const std::string& line : lines) text += line;
        d = std::make_unique<data>();
        loadDataSet(dir.write("map.txt", population.map_text()), *d, dir.write("data.txt", text));
        mapping = std::make_unique<Mapping>(std::make_unique<Selection>(*d), *d);
        mapping->messages = nullptr;
        mapping->prepare_inputs();
        MCIM& m = *mapping;
        m.qtl_interval.assign(1, IntList());
        m.qtl_offset.assign(1, Vector());
        m.qtl_point.assign(1, IntList());
        m.qtl_range.assign(1, Matrix(2));
        m.qtl_design.assign(1, std::vector<Matrix>());
        m.epi_interval.assign(1, IntLists(2));
        m.epi_offset.assign(1, Matrix(2));
        m.epi_range.assign(1, Matrix(4));
    }

    void add_qtl(int interval, double offset, double lower = 0.0, double upper = 30.0) {
        MCIM& m = *mapping;
        m.qtl_interval[0].push_back(interval);
        m.qtl_offset[0].push_back(offset);
        m.qtl_point[0].push_back(0);
        m.qtl_range[0][0].push_back(lower);
        m.qtl_range[0][1].push_back(upper);
        m.qtl_design[0].emplace_back();
    }

    ScopedSettings overrides;
    TempDir dir;
    std::unique_ptr<data> d;  // fresh for every load: a data set is filled once
    std::unique_ptr<Mapping> mapping;
};

// The QTLs of trait 0 pushed into a reference model as the environment variants' estimation model
// holds them: per QTL its additive columns fixed, one block of the environment interactions of
// each, then its dominance columns likewise.
inline void push_reference_qtls_by_environment(mixed_model& reference, const MCIM& m) {
    for (std::size_t q = 0; q < m.qtl_interval[0].size(); ++q) {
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
}

// Every QTL's main effects and interaction predictions of trait 0 equal the reference's own
// columns (1 + 4 q + kind) and blocks (first_block + 4 q + kind).
inline void expect_qtls_from_their_own_blocks(const MCIM& m, const mixed_model& reference,
                                              std::size_t first_block) {
    for (std::size_t q = 0; q < m.qtl_interval[0].size(); ++q) {
        for (std::size_t kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE("qtl " + std::to_string(q) + " kind " + std::to_string(kind));
            EXPECT_EQ(m.qtl_effect[kind][0][q], reference._b[1 + 4 * q + kind]);
            EXPECT_EQ(m.qtl_se[kind][0][q], reference._b_se[1 + 4 * q + kind]);
            EXPECT_EQ(m.qtl_p[kind][0][q], reference._b_p[1 + 4 * q + kind]);
            const std::size_t block = first_block + 4 * q + kind;
            EXPECT_EQ(m.qe_effect[kind][0][q], reference._e[block]);
            EXPECT_EQ(m.qe_se[kind][0][q], reference._e_se[block]);
            EXPECT_EQ(m.qe_p[kind][0][q], reference._e_p[block]);
        }
    }
}

#include "mapping/mcim_i.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "mixed/mixed_model.h"
#include "numeric/mat_func.h"
#include "numeric/stat_func.h"
#include "selection/mk_slct.h"
#include "tests/support/least_squares.h"
#include "tests/support/test_support.h"

namespace {

const std::string kSimulator = BRV_BINARY_DIR "/sim/brenvolant-sim";

// Two chromosomes of eight markers 10 cM apart (intervals 1-7 and 9-15), 360 seeds. Q1 (chr 1,
// 25 cM) and Q2 (chr 2, 45 cM) have main effects and interact; Q3 (chr 1, 55 cM, interval 6) and
// Q4 (chr 2, 15 cM, interval 10) have none and interact strongly.
const char kPopulation[] =
    "_Chromosomes 2\n_MarkerNumbers 8\n_MarkerSpacing 10\n_Mothers 60\n_SeedsPerMother 6\n"
    "_Mean 20\n_ResidualSD 1\n"
    "_QTL 1 25 1.0 0.8 0 0\n_QTL 2 45 -0.8 0.9 0 0\n_QTL 1 55 0 0 0 0\n_QTL 2 15 0 0 0 0\n"
    "_Epistasis 1 2 0.7 0.6 0 0\n_Epistasis 3 4 1.4 1.1 0 0\n_Seed 1313\n";

// An interaction selection reduced to what the mapping object asks of it: fixed interval pairs
// for every trait and no pair cofactors.
class FixedPairs : public mk_slct {
public:
    FixedPairs(const data& d, IntervalPairs pairs) : mk_slct(d), pairs_(std::move(pairs)) {}
    void pair_select(std::vector<IntervalPairs>& pairs) const override {
        pairs.assign(trait_count(), pairs_);
    }
    // The cofactor columns of one interval pair; every other pair has none.
    bool pair_cofactors(int /*t*/, int g_a, int g_b, Matrix& X) const override {
        X.clear();
        if (g_a == cofactor.E && g_b == cofactor.D) X = cofactor.columns;
        return true;
    }
    struct {
        int E = 0, D = 0;
        Matrix columns;
    } cofactor;

private:
    IntervalPairs pairs_;
};

// Records the interval pairs the 2D scan visits instead of testing them.
class PairRecorder : public MCIM_I {
public:
    using MCIM_I::MCIM_I;
    void scan_interval_pair(int /*trait*/, int E, int D) override { visited.emplace_back(E, D); }
    std::vector<std::pair<int, int>> visited;
};

// The positions of the fixed design's read-back.
struct Positions : MCIM_I {
    using MCIM::pair_effect_position;
    using MCIM::qtl_effect_position;
};

// The estimation members sized as estimate sizes them, for figures set by hand.
struct Decomposition : MCIM_I {
    using MCIM::size_estimation_members;
    using MCIM_I::MCIM_I;
    using MCIM_I::size_epistasis_members;
};

IntervalPairs all_pairs(const IntList& first, const IntList& second) {
    IntervalPairs p;
    for (int a : first) {
        for (int b : second) {
            p.first.push_back(a);
            p.second.push_back(b);
        }
    }
    return p;
}

class McimI : public ::testing::Test {
protected:
    void SetUp() override {
        overrides->_Permutation_times = 0;
        overrides->_Gibbs_sample_size = 200;
        mapFunctionCode = 0;
    }

    ScopedSettings overrides;

    void load() {
        dir.write("pop.sim", kPopulation);
        const std::string command =
            "cd '" + dir.path() + "' && '" + kSimulator + "' pop.sim > sim.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir.file("sim.log"));
        loadDataSet(dir.file("map.txt"), d, dir.file("data.txt"));
    }

    template <typename Mapping = MCIM_I>
    std::unique_ptr<Mapping> mapping(const IntervalPairs& pairs) {
        auto m = std::make_unique<Mapping>(std::make_unique<FixedPairs>(d, pairs), d);
        m->messages = &console;
        return m;
    }

    // The epistasis list of trait 0 as (interval_i, interval_j) pairs.
    static std::vector<std::pair<int, int>> pair_intervals(const MCIM& m) {
        std::vector<std::pair<int, int>> v;
        for (std::size_t k = 0; k < m.epi_interval[0][0].size(); ++k) {
            v.emplace_back(m.epi_interval[0][0][k], m.epi_interval[0][1][k]);
        }
        return v;
    }

    TempDir dir;
    data d;
    std::ostringstream console;
};

TEST_F(McimI, BlocksOfSelectedPairsScanEachIntervalPairOnce) {
    load();
    using Visits = std::vector<std::pair<int, int>>;
    const struct {
        const char* name;
        IntervalPairs pairs;
        Visits visited;
    } cases[] = {
        {"one block", {{5, 6}, {9, 12}}, {{5, 9}, {5, 12}, {6, 9}, {6, 12}}},
        {"adjacent intervals", {{5}, {6}}, {}},
        // A gap of two first intervals starts a new block: (2, 12) and (4, 9) are not crossed.
        {"two blocks", {{2, 4}, {9, 12}}, {{2, 9}, {4, 12}}},
        // Equal first intervals continue a block; pairs with D - E <= 1 or D < E are skipped.
        {"skipped pairs", {{5, 5, 6}, {6, 11, 7}}, {{5, 7}, {5, 11}, {6, 11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = mapping<PairRecorder>(c.pairs);
        m->prepare_inputs();
        m->qtl_design.assign(1, std::vector<Matrix>());
        m->selected_pairs.assign(1, c.pairs);
        m->scan_2D();
        EXPECT_EQ(m->visited, c.visited);
    }
}

// Cells refitted by least squares: without permutation the F of the four epistasis columns
// (products of the two positions' additive coefficients) over the mean, the QTL list's columns and
// the interval pair's cofactors; with permutation the F of the four columns alone on the base
// residuals, and per permutation the largest F over every cell of every interval pair.
class McimIGrid : public McimI, public ::testing::WithParamInterface<int> {};

TEST_P(McimIGrid, CellsAreTheFOfTheFourEpistasisColumnsOverTheBackground) {
    const int T = GetParam();
    overrides->_Permutation_times = T;
    load();
    auto m = mapping(all_pairs({5, 6}, {10, 11}));
    // The interval pair (6, 10) gets a cofactor: the additive columns of the position 4 cM into
    // interval 13.
    Matrix cofactor;
    d.positionAdditiveCoefficients(cofactor, 0, 1, 4, GenetFunc::r(4.0), GenetFunc::r(6.0));
    static_cast<FixedPairs&>(*m->selection).cofactor = {6, 10, cofactor};
    m->prepare_inputs();
    m->MCIM::scan();
    ASSERT_GE(m->qtl_interval[0].size(), 1u);
    m->selection->pair_select(m->selected_pairs);
    m->scan_2D();

    const Vector& y = m->phenotypes[0];
    const double n = static_cast<double>(y.size());
    const auto& rows = m->grid_interval[0][0];
    const auto& columns = m->grid_interval[0][1];
    ASSERT_EQ(m->grid_F[0].size(), rows.size());
    auto additive = [&](int g, double x, Matrix& A) {
        const int c = d.chromosomeOf(g), k = d.indexInChromosome(g);
        const double L = d.intervalLength(c, k + 1);
        d.positionAdditiveCoefficients(A, 0, c, k, GenetFunc::r(x), GenetFunc::r(L - x));
    };
    Vector maxima(T, 0.0);
    std::size_t cells = 0;
    for (const auto& [E, D] :
         std::vector<std::pair<int, int>>{{5, 10}, {5, 11}, {6, 10}, {6, 11}}) {
        std::vector<const Vector*> base = {&m->mean_design[0][0]};
        for (const Matrix& term : m->qtl_design[0]) {
            for (const Vector& c : term) base.push_back(&c);
        }
        if (E == 6 && D == 10) {
            for (const Vector& c : cofactor) base.push_back(&c);
        }
        const Matrix base_basis = orthonormal_basis(base);
        const Vector r = residual(base_basis, y);
        Matrix permuted;
        if (T > 0) MatFunc::ShuffleVec(r, T, permuted);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (std::size_t j = 0; j < columns.size(); ++j) {
                if (rows[i] != E || columns[j] != D) continue;
                SCOPED_TRACE("cell " + std::to_string(i) + ", " + std::to_string(j));
                ++cells;
                Matrix a, c;
                additive(rows[i], m->grid_offset[0][0][i], a);
                additive(columns[j], m->grid_offset[0][1][j], c);
                Matrix products(4, Vector(y.size()));
                for (std::size_t o = 0; o < y.size(); ++o) {
                    products[0][o] = a[0][o] * c[0][o];
                    products[1][o] = a[1][o] * c[1][o];
                    products[2][o] = a[0][o] * c[1][o];
                    products[3][o] = a[1][o] * c[0][o];
                }
                std::vector<const Vector*> term;
                for (const Vector& p : products) term.push_back(&p);
                double F = 0, df1 = 0, df2 = 0;
                if (T == 0) {
                    std::vector<const Vector*> full = base;
                    full.insert(full.end(), term.begin(), term.end());
                    const Matrix full_basis = orthonormal_basis(full);
                    const double rss1 = sum_squares(residual(full_basis, y));
                    df1 = static_cast<double>(full_basis.size() - base_basis.size());
                    df2 = n - static_cast<double>(full_basis.size());
                    F = ((sum_squares(r) - rss1) / df1) / (rss1 / df2);
                } else {
                    const Matrix term_basis = orthonormal_basis(term);
                    df1 = static_cast<double>(term_basis.size());
                    df2 = n - df1;
                    const auto F_of = [&](const Vector& z) {
                        const double sse = sum_squares(residual(term_basis, z));
                        return ((sum_squares(z) - sse) / df1) / (sse / df2);
                    };
                    F = F_of(r);
                    for (int k = 0; k < T; ++k) maxima[k] = std::max(maxima[k], F_of(permuted[k]));
                }
                EXPECT_NEAR(m->grid_F[0][i][j], F, 1e-6 * F);
                if (E == 6 && D == 11) {
                    EXPECT_EQ(m->df_2D[0], (Vector{df1, df2}));
                }
            }
        }
    }
    EXPECT_EQ(cells, 400u);
    EXPECT_EQ(m->grid_p[0].size(), T == 0 ? cells : 0u);
    ASSERT_EQ(m->perm_max_2D[0].size(), maxima.size());
    for (int k = 0; k < T; ++k) EXPECT_NEAR(m->perm_max_2D[0][k], maxima[k], 1e-6 * maxima[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(Thresholds, McimIGrid, ::testing::Values(0, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Fdr")
                                                    : std::string("Permutation");
                         });

TEST_F(McimI, TheTwoBranchesPrintTheirMessagesAndFindTheirPairs) {
    load();
    const char* const single_locus[] = {
        "Marker interval selection ......", "Marker interval selection complete!",
        "1D genome scan for single-locus effect QTLs ......", "1D genome scan complete!"};
    const char* const with_2D[] = {"Marker interval interaction analysis......",
                                   "Marker interval interaction analysis complete!",
                                   "Partial 2D genome scan for epistasis ......",
                                   "Partial 2D genome scan complete!"};
    const char* const without_2D[] = {
        "searching for epistasis among single-locus effect QTLs......",
        "searching for epistasis complete......"};
    const char* const ending[] = {"Now perform genetic effect estimation ......",
                                  "Computation complete, have fun!"};
    for (bool scan_2D : {true, false}) {
        SCOPED_TRACE(scan_2D ? "2D scan" : "no 2D scan");
        overrides->_2D_scan = scan_2D;
        console.str(std::string());
        auto m = mapping(all_pairs({4, 5, 6, 7}, {9, 10, 11}));
        m->run();
        std::string expected;
        for (const char* text : single_locus) expected += std::string(text) + "\n\n";
        if (scan_2D) {
            for (const char* text : with_2D) expected += std::string(text) + "\n\n";
        } else {
            for (const char* text : without_2D) expected += std::string(text) + "\n\n";
        }
        for (const char* text : ending) expected += std::string(text) + "\n\n";
        EXPECT_EQ(console.str(), expected);

        // Q3 x Q4 has no main effects: only the 2D scan finds it (intervals 6 and 10).
        const auto pairs = pair_intervals(*m);
        const bool found =
            std::find(pairs.begin(), pairs.end(), std::make_pair(6, 10)) != pairs.end();
        EXPECT_EQ(found, scan_2D);
        // Without the 2D scan every pair is one of two single-locus QTLs.
        for (const auto& p : pairs) {
            if (scan_2D) continue;
            const IntList& q = m->qtl_interval[0];
            EXPECT_NE(std::find(q.begin(), q.end(), p.first), q.end());
            EXPECT_NE(std::find(q.begin(), q.end(), p.second), q.end());
        }
        EXPECT_EQ(m->epi_count[0], static_cast<int>(pairs.size()));
        ASSERT_GE(m->epi_rows[0].size(), 2u);
        EXPECT_EQ(m->epi_rows[0][0].rfind("QTL_i     ", 0), 0u);

        std::ostringstream result;
        m->write_results(result, 4, 15, true, true);
        const std::string text = result.str();
        EXPECT_NE(text.find("\n_trait1 "), std::string::npos);
        EXPECT_NE(text.find("\n_epistasis_effect\n"), std::string::npos);
        EXPECT_NE(text.find("\n_epistasis_heritability\n"), std::string::npos);
        EXPECT_EQ(text.find("_plot_epistasis") != std::string::npos, scan_2D);
    }
}

TEST_F(McimI, HarmonisationTakesTheFirstOverlappingQtlAndDropsSelfAndDuplicatePairs) {
    load();
    auto m = mapping({});
    m->prepare_inputs();
    // QTLs on chromosome 1 (intervals 2 and 3, overlapping ranges) and chromosome 2 (interval 12).
    m->qtl_point.assign(1, IntList{0, 1, 2});
    m->qtl_interval.assign(1, IntList{2, 3, 12});
    m->qtl_offset.assign(1, Vector{4, 6, 2});
    m->qtl_range.assign(1, Matrix{{10, 20, 30}, {22, 32, 40}});
    m->qtl_design.assign(1, std::vector<Matrix>(3));
    struct Pair {
        int gi;
        double xi, lo_i, hi_i;
        int gj;
        double xj, lo_j, hi_j;
    };
    const struct {
        const char* name;
        std::vector<Pair> pairs;
        std::vector<std::pair<int, int>> intervals;
        Vector offsets_i;
    } cases[] = {
        // Range 21-25 overlaps both chromosome-1 QTLs: the first listed wins.
        {"first overlapping QTL", {{3, 1, 21, 25, 13, 3, 31, 35}}, {{2, 12}}, {4}},
        // No QTL overlaps 50-60 on chromosome 1: the narrower overlapping side 53-57 is taken.
        {"narrower side",
         {{5, 2, 50, 60, 14, 1, 55, 58}, {6, 1, 53, 57, 10, 4, 5, 9}},
         {{6, 14}, {6, 10}},
         {1, 1}},
        // Both sides take QTL 2-3's identity: a locus paired with itself is dropped.
        {"locus with itself", {{3, 5, 24, 28, 4, 2, 30, 33}}, {}, {}},
        // Swapped sides describe the same two loci: the later pair stays.
        {"swapped duplicate",
         {{2, 4, 12, 14, 12, 2, 31, 39}, {12, 2, 35, 36, 2, 4, 15, 16}},
         {{12, 2}},
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m->epi_interval.assign(1, IntLists(2));
        m->epi_offset.assign(1, Matrix(2));
        m->epi_range.assign(1, Matrix(4));
        m->epi_design.assign(1, std::vector<Matrix>(c.pairs.size()));
        for (const Pair& p : c.pairs) {
            m->epi_interval[0][0].push_back(p.gi);
            m->epi_interval[0][1].push_back(p.gj);
            m->epi_offset[0][0].push_back(p.xi);
            m->epi_offset[0][1].push_back(p.xj);
            for (int e = 0; e < 4; ++e) {
                m->epi_range[0][e].push_back(e == 0   ? p.lo_i
                                             : e == 1 ? p.hi_i
                                             : e == 2 ? p.lo_j
                                                      : p.hi_j);
            }
        }
        m->harmonise_epistasis();
        EXPECT_EQ(pair_intervals(*m), c.intervals);
        EXPECT_EQ(m->epi_offset[0][0], c.offsets_i);
        EXPECT_EQ(m->epi_design[0].size(), c.intervals.size());
    }
}

// The QTL list is rebuilt from its key texts: sorted as text (interval 12 before 3), repeated
// keys once, numbers rounded to six significant digits.
TEST_F(McimI, RefinementRebuildsTheQtlListFromSortedKeyTexts) {
    load();
    auto m = mapping({});
    m->prepare_inputs();
    m->qtl_point.assign(1, IntList{0, 1, 2});
    m->qtl_interval.assign(1, IntList{3, 12, 3});
    m->qtl_offset.assign(1, Vector{2.0000001, 5, 2.0000002});
    m->qtl_range.assign(1, Matrix{{21.23456789, 40, 21.23456781}, {25, 47, 25}});
    m->qtl_design.assign(1, std::vector<Matrix>(3));
    m->epi_interval.assign(1, IntLists(2));
    m->epi_offset.assign(1, Matrix(2));
    m->epi_range.assign(1, Matrix(4));
    m->epi_design.assign(1, std::vector<Matrix>());
    m->refine_epistasis();
    EXPECT_EQ(m->qtl_interval[0], (IntList{12, 3}));
    EXPECT_EQ(m->qtl_offset[0], (Vector{5, 2}));
    EXPECT_EQ(m->qtl_range[0][0], (Vector{40, 21.2346}));
    ASSERT_EQ(m->qtl_design[0].size(), 2u);
    Matrix expected;
    m->qtl_columns(0, 3, 2.0, expected);
    EXPECT_EQ(m->qtl_design[0][1], expected);
}

// V(P) = QTL variances + epistatic variances + V(e), the last variance component of the model;
// an effect counts only with its P-value below _SL_effect (0.05 itself does not). With the
// frequencies 0.25, 0.5, 0.25 the coefficients are 0.5 (maternal), 1.25 (offspring): AmAm 0.25,
// AeAe 1.5625, AmAe and AeAm 0.625.
TEST_F(McimI, VarianceDecompositionAddsTheSignificantPairComponents) {
    load();
    auto m = std::make_unique<Decomposition>(std::make_unique<FixedPairs>(d, IntervalPairs()), d);
    m->prepare_inputs();
    m->qtl_interval.assign(1, IntList{3});
    m->epi_interval.assign(1, IntLists{{3, 4}, {12, 13}});
    m->size_estimation_members();
    m->size_epistasis_members();
    m->qtl_count[0] = 1;
    // Am, Ae, Dm, De of the QTL: 0.5 * 4 + 0 + 0.5 * 1 + 0 = 2.5.
    const double qtl_effect[4] = {2, 2, 1, -1}, qtl_p[4] = {0.01, 0.05, 0.001, 0.2};
    for (int kind = 0; kind < 4; ++kind) {
        m->qtl_effect[kind][0] = {qtl_effect[kind]};
        m->qtl_p[kind][0] = {qtl_p[kind]};
    }
    // Pair 0: 1 + 6.25 + 2.5 + 0; pair 1: 0 + 0.25 + 0 + 0.4.
    const Vector effect[4] = {{2, 1}, {2, 0.4}, {-2, 3}, {2, 0.8}};
    const Vector p[4] = {{0.01, 0.5}, {0.01, 0.001}, {0.04, 0.05}, {0.06, 0.001}};
    for (int kind = 0; kind < 4; ++kind) {
        m->epi_effect[kind][0] = effect[kind];
        m->epi_p[kind][0] = p[kind];
    }
    m->variance_decomposition(0, Vector{0.7, 3.0});

    const double P = 2.5 + 10.4 + 3.0;
    EXPECT_DOUBLE_EQ(m->phenotypic_variance[0], P);
    EXPECT_DOUBLE_EQ(m->residual_share[0], 3.0 / P);
    EXPECT_EQ(m->genotypic_share[0], 0.0);
    const double h2[4][2] = {{1, 0}, {6.25, 0.25}, {2.5, 0}, {0, 0.4}};
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(m->epi_h2[kind][0].size(), 2u);
        for (int pair = 0; pair < 2; ++pair) {
            EXPECT_DOUBLE_EQ(m->epi_h2[kind][0][pair], h2[kind][pair] / P) << pair;
        }
        EXPECT_DOUBLE_EQ(m->epi_h2_total[kind][0], (h2[kind][0] + h2[kind][1]) / P);
    }
    const double qtl_h2[4] = {2, 0, 0.5, 0};
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_DOUBLE_EQ(m->qtl_h2_total[kind][0], qtl_h2[kind] / P) << kind;
    }
}

// A trait whose QTL lines and pair lines were all dropped still gets its variance block (the
// tables' headers are there), no "_QTL_effect" and no "_epistasis_effect", and, as it has pairs,
// the all-2D-peaks text and an empty line around the one-line-end heritability text.
TEST_F(McimI, TraitWithoutKeptLinesWritesOnlyItsFrames) {
    load();
    overrides->_show_all_peaks = true;
    overrides->_2D_scan = true;
    auto m = mapping({});
    m->prepare_inputs();
    m->qtl_rows.assign(1, {"QTL header"});
    m->epi_rows.assign(1, {});
    m->epi_count.assign(1, 0);
    m->variance_text.assign(1, "variance\n");
    m->heritability_text.assign(1, "heritability\n");
    m->epi_heritability_text.assign(1, "\n");
    m->all_peaks_1D_text.assign(1, "peaks 1D\n");
    m->all_peaks_2D_text.assign(1, "peaks 2D\n");
    const std::string head = "// Result file of Brenvolant\n\n\n_trait1 " + d.traitName(0) +
                             "\n\nvariance\n\npeaks 1D\n\nheritability\n\n";
    for (const int pairs : {1, 0}) {
        SCOPED_TRACE(pairs);
        m->epi_count[0] = pairs;
        m->epi_rows[0].assign(pairs, "pair header");
        std::ostringstream out;
        m->write_results(out, 4, 15, false, false);
        EXPECT_EQ(out.str(), pairs > 0 ? head + "peaks 2D\n\n\n\n" : head);
    }
}

// One model holds the QTLs and the pairs; a QTL line and a pair line are kept only when one of
// their four P-values is below _SL_QTL, and the pair's figures stay whether its line is kept or
// not. Q1 x Q2 and Q3 x Q4 interact, Q1 x Q4 do not.
TEST_F(McimI, EstimationKeepsTheLinesOfLociWithASignificantEffect) {
    overrides->_SL_QTL = 0.01;
    load();
    auto m = mapping({});
    m->prepare_inputs();
    m->qtl_interval.assign(1, IntList{3, 13});
    m->qtl_offset.assign(1, Vector{5, 5});
    m->qtl_range.assign(1, Matrix{{20, 40}, {30, 50}});
    m->epi_interval.assign(1, IntLists{{3, 6, 3}, {13, 10, 10}});
    m->epi_offset.assign(1, Matrix{{5, 5, 5}, {5, 5, 5}});
    m->epi_range.assign(1, Matrix{{20, 50, 20}, {30, 60, 30}, {40, 10, 10}, {50, 20, 20}});
    m->estimate(4);

    ASSERT_EQ(m->epi_count[0], 3);
    ASSERT_EQ(m->epi_keep[0].size(), 3u);
    auto kept = [](const std::array<std::vector<Vector>, 4>& p, int k) {
        return p[0][0][k] < 0.01 || p[1][0][k] < 0.01 || p[2][0][k] < 0.01 || p[3][0][k] < 0.01;
    };
    std::size_t pair_lines = 0, qtl_lines = 0;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(m->epi_keep[0][k], kept(m->epi_p, k)) << k;
        pair_lines += m->epi_keep[0][k] ? 1 : 0;
        for (int kind = 0; kind < 4; ++kind) EXPECT_NE(m->epi_effect[kind][0][k], 0.0);
    }
    for (int q = 0; q < 2; ++q) qtl_lines += kept(m->qtl_p, q) ? 1 : 0;
    EXPECT_EQ(m->epi_rows[0].size(), 1 + pair_lines);
    EXPECT_EQ(m->qtl_rows[0].size(), 1 + qtl_lines);
    EXPECT_TRUE(m->epi_keep[0][0] && m->epi_keep[0][1]);
    EXPECT_FALSE(m->epi_keep[0][2]);
    // The heritability block lists the kept pairs only.
    const std::string& text = m->epi_heritability_text[0];
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(2 + pair_lines));
}

// With one environment and one replication the estimation model has no random block, so the
// jackknife's full-data estimates are the least-squares coefficients of the fixed design: the
// mean, each QTL's Am, Ae, Dm, De, then the pairs' columns kind by kind, each kind's column being
// QTL_j's coefficient times QTL_i's (maternal of both, offspring of both, maternal of i times
// offspring of j, offspring of i times maternal of j). Refitted here column by column.
TEST_F(McimI, JointEstimatesAreTheLeastSquaresCoefficientsOfTheirColumns) {
    overrides->_Gibbs_sample_size = 0;
    load();
    auto m = mapping({});
    m->prepare_inputs();
    const IntList qtl_intervals = {3, 13};
    const Vector qtl_offsets = {5, 5};
    m->qtl_interval.assign(1, qtl_intervals);
    m->qtl_offset.assign(1, qtl_offsets);
    m->qtl_range.assign(1, Matrix{{20, 40}, {30, 50}});
    const IntLists pair_intervals = {{3, 6}, {13, 10}};
    const Matrix pair_offsets = {{5, 5}, {5, 5}};
    m->epi_interval.assign(1, pair_intervals);
    m->epi_offset.assign(1, pair_offsets);
    m->epi_range.assign(1, Matrix{{20, 50}, {30, 60}, {40, 10}, {50, 20}});
    m->estimate(4);

    auto at = [&](int g, double x, bool dominance, Matrix& M) {
        const int c = d.chromosomeOf(g), k = d.indexInChromosome(g);
        const double r1 = GenetFunc::r(x), r2 = GenetFunc::r(d.intervalLength(c, k + 1) - x);
        if (dominance) {
            d.positionDominanceCoefficients(M, 0, c, k, r1, r2);
        } else {
            d.positionAdditiveCoefficients(M, 0, c, k, r1, r2);
        }
    };
    std::vector<Vector> columns = {m->mean_design[0][0]};
    for (std::size_t q = 0; q < 2; ++q) {
        Matrix A, D;
        at(qtl_intervals[q], qtl_offsets[q], false, A);
        at(qtl_intervals[q], qtl_offsets[q], true, D);
        columns.insert(columns.end(), {A[0], A[1], D[0], D[1]});
    }
    const int side_j[4] = {0, 1, 1, 0}, side_i[4] = {0, 1, 0, 1};
    for (int kind = 0; kind < 4; ++kind) {
        for (int pair = 0; pair < 2; ++pair) {
            Matrix Ai, Aj;
            at(pair_intervals[0][pair], pair_offsets[0][pair], false, Ai);
            at(pair_intervals[1][pair], pair_offsets[1][pair], false, Aj);
            Vector product(Ai[0].size());
            for (std::size_t o = 0; o < product.size(); ++o) {
                product[o] = Aj[side_j[kind]][o] * Ai[side_i[kind]][o];
            }
            columns.push_back(product);
        }
    }
    // The coefficient of column k: its part outside the other columns' span, against y.
    const Vector& y = m->phenotypes[0];
    auto coefficient = [&](std::size_t k) {
        std::vector<const Vector*> others;
        for (std::size_t j = 0; j < columns.size(); ++j) {
            if (j != k) others.push_back(&columns[j]);
        }
        const Vector r = residual(orthonormal_basis(others), columns[k]);
        return std::inner_product(r.begin(), r.end(), y.begin(), 0.0) / sum_squares(r);
    };
    const double tolerance = 1e-6;
    EXPECT_NEAR(m->population_mean[0], coefficient(0), tolerance);
    for (int q = 0; q < 2; ++q) {
        for (int kind = 0; kind < 4; ++kind) {
            EXPECT_NEAR(m->qtl_effect[kind][0][q], coefficient(1 + 4 * q + kind), tolerance)
                << "QTL " << q << ", kind " << kind;
        }
    }
    for (int kind = 0; kind < 4; ++kind) {
        for (int pair = 0; pair < 2; ++pair) {
            EXPECT_NEAR(m->epi_effect[kind][0][pair], coefficient(9 + 2 * kind + pair), tolerance)
                << "pair " << pair << ", kind " << kind;
        }
    }
}

// With two QTLs and one pair the design has 13 columns: the pair's kinds are effects 9 to 12.
TEST(McimIPositions, OutputPositionsOfTwoQtlsAndOnePair) {
    const int columns = 13, qtls = 2, pairs = 1;
    auto effect = [&](int pos) { return columns - 1 - pos; };
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(effect(Positions::pair_effect_position(0, kind, pairs)), 9 + kind);
        for (int q = 0; q < qtls; ++q) {
            EXPECT_EQ(effect(Positions::qtl_effect_position(q, kind, qtls + pairs)),
                      1 + 4 * q + kind);
        }
    }
}

}  // namespace

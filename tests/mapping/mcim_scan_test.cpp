#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "henderson/hend3_permu.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "mapping/mcim.h"
#include "mapping/progress.h"
#include "numeric/mat_func.h"
#include "numeric/stat_func.h"
#include "selection/mk_slct.h"
#include "tests/mapping/population_fixture.h"
#include "tests/support/least_squares.h"
#include "tests/support/test_support.h"

namespace {

// A seeded F2 population of mothers with their seeds, written as a map and a data file. One
// trait; a maternal additive QTL of the given effect sits on marker qtl_marker (global, 1-based).
struct Population {
    std::vector<int> markers_per_chromosome;
    double spacing = 10;  // cM between neighbouring markers
    int mothers = 60;
    int seeds_per_mother = 4;
    int qtl_marker = 0;  // 0: no QTL
    double effect = 0;
    std::uint32_t seed = 7;
};

double haldane_r(double cM) {
    return 0.5 * (1 - std::exp(-2 * cM / 100));
}

// A gamete of a mother whose two haplotypes are h[0] and h[1] (0: P1 allele, 1: P2 allele).
std::vector<int> gamete(const std::vector<int> (&h)[2], const std::vector<int>& chromosome_of,
                        double r, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<int> g(h[0].size());
    int strand = u(rng) < 0.5 ? 0 : 1;
    for (std::size_t m = 0; m < g.size(); ++m) {
        if (m > 0 && chromosome_of[m] != chromosome_of[m - 1]) {
            strand = u(rng) < 0.5 ? 0 : 1;
        } else if (m > 0 && u(rng) < r) {
            strand = 1 - strand;
        }
        g[m] = h[strand][m];
    }
    return g;
}

// Writes the population into dir and loads it into d.
void load_population(const Population& p, const TempDir& dir, data& d) {
    std::mt19937 rng(p.seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double r = haldane_r(p.spacing);
    std::vector<int> chromosome_of;
    for (std::size_t c = 0; c < p.markers_per_chromosome.size(); ++c) {
        for (int k = 0; k < p.markers_per_chromosome[c]; ++k) chromosome_of.push_back(c);
    }
    const int T = static_cast<int>(chromosome_of.size());

    std::ostringstream map;
    map << "_Chromosomes " << p.markers_per_chromosome.size() << "\n_MarkerNumbers";
    int longest = 0;
    for (int n : p.markers_per_chromosome) {
        map << ' ' << n;
        longest = std::max(longest, n);
    }
    map << "\n_DistanceUnit cM\n_MapFunction H\n*MapBegin*\nMarker";
    for (std::size_t c = 0; c < p.markers_per_chromosome.size(); ++c) map << " C" << c + 1;
    map << '\n';
    for (int k = 0; k < longest; ++k) {
        map << 'm' << k + 1;
        for (int n : p.markers_per_chromosome) {
            if (k < n) map << ' ' << (k == 0 ? 0.0 : p.spacing);
        }
        map << '\n';
    }
    map << "*MapEnd*\n";

    const char code[] = {'A', 'H', 'B'};  // by number of P2 alleles
    std::ostringstream mother_block, seed_block, trait_block;
    std::vector<int> no_P2(T, 0), all_P2(T, 1);
    int seed_number = 0;
    for (int a = 0; a < p.mothers; ++a) {
        // An F2 mother: two gametes of an F1.
        const std::vector<int> f1[2] = {no_P2, all_P2};
        const std::vector<int> h[2] = {gamete(f1, chromosome_of, r, rng),
                                       gamete(f1, chromosome_of, r, rng)};
        mother_block << "MA" << a + 1;
        for (int m = 0; m < T; ++m) mother_block << ' ' << code[h[0][m] + h[1][m]];
        mother_block << ";\n";
        const int pollen = a % 2;  // BC1 seeds get a P1 allele from the pollen, the others P2
        for (int s = 0; s < p.seeds_per_mother; ++s) {
            const std::vector<int> egg = gamete(h, chromosome_of, r, rng);
            ++seed_number;
            seed_block << "S" << seed_number;
            for (int m = 0; m < T; ++m) seed_block << ' ' << code[egg[m] + pollen];
            seed_block << ";\n";
            double y = 10 + noise(rng);
            if (p.qtl_marker > 0) {
                const int q = p.qtl_marker - 1;
                y += p.effect * (h[0][q] + h[1][q] - 1);
            }
            trait_block << "MA" << a + 1 << " S" << seed_number << (pollen == 0 ? " BC1 " : " BC2 ")
                        << y << ";\n";
        }
    }
    std::ostringstream names;
    for (int m = 0; m < T; ++m) names << " k" << m + 1;
    std::ostringstream file;
    file << "_Population F2\n_Mode ENDOSPERM\n_Genotypes " << p.mothers << ' ' << seed_number
         << "\n_Observations " << seed_number << "\n_TotalMarker " << T
         << "\n_TraitNumber 1\n_MarkerCode P1=A P2=B F1=H\n_Environments no\n_Replications no\n"
         << "*MarkerBegin*\nind" << names.str() << ";\n"
         << seed_block.str() << "*MarkerEnd*\n*Ma_MarkerBegin*\nma" << names.str() << ";\n"
         << mother_block.str() << "*Ma_MarkerEnd*\n*TraitBegin*\nma ind gen weight;\n"
         << trait_block.str() << "*TraitEnd*\n";
    loadDataSet(dir.write("pop.map", map.str()), d, dir.write("pop.txt", file.str()));
}

class McimScan : public ::testing::Test {
protected:
    void SetUp() override {
        overrides->_map_epistasis = false;
        mapFunctionCode = 0;
    }

    ScopedSettings overrides;

    // A mapping object on the population (loaded on the first call), its inputs prepared.
    std::unique_ptr<MCIM> mapping_on(const Population& p) {
        if (!loaded) load_population(p, dir, d);
        loaded = true;
        auto m = std::make_unique<MCIM>(std::make_unique<mk_slct>(d), d);
        m->prepare_inputs();
        return m;
    }

    // A mapping object whose profile of trait 0 is set by hand: F per test point, the interval
    // of each point and offsets counted up by the walk within an interval.
    std::unique_ptr<MCIM> profile(const Population& p, const Vector& F, const IntList& intervals) {
        auto m = mapping_on(p);
        m->scan_F.assign(1, F);
        m->scan_interval.assign(1, intervals);
        m->scan_offset.assign(1, Vector());
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            const bool same = i > 0 && intervals[i - 1] == intervals[i];
            m->scan_offset[0].push_back(same ? m->scan_offset[0].back() + 1 : 0.0);
        }
        m->critical_F.assign(1, 3.0);
        m->df_1D.assign(1, Vector{4, 200});
        return m;
    }

    TempDir dir;
    data d;
    bool loaded = false;
};

// Two chromosomes of four markers 10 cM apart: intervals 1-3 and 5-7.
const Population kTwoChromosomes = [] {
    Population p;
    p.markers_per_chromosome = {4, 4};
    return p;
}();

TEST_F(McimScan, PeakWindowsTiesPlateausAndChromosomeEnds) {
    const struct {
        const char* name;
        double filter_window;
        bool significant;
        Vector F;
        IntList intervals;
        IntList peaks;
    } cases[] = {
        // The higher point across the chromosome boundary lies in no window of the first.
        {"boundary", 10, true, {1, 2, 5, 9, 2}, {2, 3, 3, 5, 5}, {2, 3}},
        {"equal maxima in one window", 10, true, {1, 6, 2, 6, 1}, {1, 1, 1, 1, 1}, {1, 3}},
        {"plateau of three", 10, true, {1, 4, 4, 4, 1}, {1, 1, 2, 2, 2}, {1, 2, 3}},
        {"critical value passes", 10, true, {1, 3, 2}, {1, 1, 1}, {1}},
        {"below critical value", 10, true, {1, 2.9, 2}, {1, 1, 1}, {}},
        // h = 2: a higher point three steps away lies outside the window, two steps inside.
        {"window of two points", 2.5, true, {5, 1, 1, 9, 1, 7, 1}, {1, 1, 1, 1, 1, 1, 1}, {0, 3}},
        {"all peaks below one", 10, false, {0.5, 0.8, 0.2}, {1, 1, 1}, {}},
        // A lone point (a chromosome with one short interval) is a peak whatever its F.
        {"lone point", 10, false, {0.5, 0.2, 0.1}, {1, 3, 5}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overrides->_filter_window = c.filter_window;
        auto m = profile(kTwoChromosomes, c.F, c.intervals);
        m->find_peaks_1D(c.significant);
        const IntList& points = c.significant ? m->qtl_point[0] : m->all_peak_point_1D[0];
        const IntList& intervals = c.significant ? m->qtl_interval[0] : m->all_peak_interval_1D[0];
        const Vector& offsets = c.significant ? m->qtl_offset[0] : m->all_peak_offset_1D[0];
        EXPECT_EQ(points, c.peaks);
        ASSERT_EQ(intervals.size(), c.peaks.size());
        ASSERT_EQ(offsets.size(), c.peaks.size());
        for (std::size_t q = 0; q < c.peaks.size(); ++q) {
            EXPECT_EQ(intervals[q], c.intervals[c.peaks[q]]);
            EXPECT_EQ(offsets[q], m->scan_offset[0][c.peaks[q]]);
        }
    }
}

TEST_F(McimScan, SupportRangeReachesFirstPointBeyondTenTimesPeakP) {
    // Points of intervals 1 and 2 (offsets 0..9 each), then chromosome 2. With df 4 and 200,
    // F = 10 at the peak; the walk passes points whose P-value stays within ten times the
    // peak's and stops on the first one beyond it.
    const double df1 = 4, df2 = 200;
    const double p_peak = f_upper_tail(df1, df2, 10);
    double F_near = 9.9;  // P-value within 10 p0
    ASSERT_LE(f_upper_tail(df1, df2, F_near), 10 * p_peak);
    double F_far = 7.0;  // P-value beyond 10 p0
    ASSERT_GT(f_upper_tail(df1, df2, F_far), 10 * p_peak);

    Vector F(20, 1.0);
    IntList intervals;
    for (int i = 0; i < 20; ++i) intervals.push_back(i < 10 ? 1 : 2);
    F[12] = 10;                                      // peak: interval 2, offset 2, at 12 cM
    F[11] = F_near, F[10] = F_near;                  // lower walk passes 11 and 10 ...
    F[9] = F_far;                                    // ... and ends on 9 (interval 1, offset 9)
    F[13] = F_near, F[14] = F_near, F[15] = F_near;  // upper walk reaches 16 and ends there
    F[16] = 2.0;
    // A second QTL at the last point of chromosome 2's run: its upper end is that point.
    F.push_back(1.0), F.push_back(8.0);
    intervals.push_back(7), intervals.push_back(7);

    auto m = profile(kTwoChromosomes, F, intervals);
    m->qtl_point.assign(1, IntList{12, 21});
    m->qtl_interval.assign(1, IntList{2, 7});
    m->qtl_offset.assign(1, Vector{2, 1});
    m->qtl_ranges();
    ASSERT_EQ(m->qtl_range[0].size(), 2u);
    EXPECT_EQ(m->qtl_range[0][0], (Vector{9.0, 20.0}));  // interval 1 offset 9; interval 7 at 20 cM
    EXPECT_EQ(m->qtl_range[0][1], (Vector{16.0, 21.0}));  // interval 2 offset 6; last point
}

TEST_F(McimScan, OverlapMergeKeepsTheStrongerQtl) {
    const struct {
        const char* name;
        Vector peak_F;
        IntList intervals;
        Vector lower, upper;
        IntList kept;  // indices into the original list
    } cases[] = {
        {"touching ranges, later stronger", {5, 8}, {1, 2}, {0, 12}, {12, 20}, {1}},
        {"touching ranges, earlier stronger", {8, 5}, {1, 2}, {0, 12}, {12, 20}, {0}},
        {"equal F keeps the later", {6, 6}, {1, 2}, {0, 5}, {10, 15}, {1}},
        {"disjoint ranges", {6, 7}, {1, 3}, {0, 12}, {11, 20}, {0, 1}},
        {"other chromosome never merged", {6, 7}, {3, 5}, {20, 20}, {30, 30}, {0, 1}},
        // The survivor of the first merge meets the third QTL afresh.
        {"chain", {5, 7, 9}, {1, 2, 3}, {0, 8, 18}, {10, 19, 30}, {2}},
        {"one range inside another", {9, 4, 6}, {1, 2, 5}, {0, 5, 0}, {20, 8, 5}, {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.peak_F.size();
        Vector F;
        IntList points;
        for (std::size_t q = 0; q < n; ++q) {
            points.push_back(static_cast<int>(F.size()));
            F.push_back(c.peak_F[q]);
        }
        auto m = profile(kTwoChromosomes, F, c.intervals);
        m->qtl_point.assign(1, points);
        m->qtl_interval.assign(1, c.intervals);
        m->qtl_offset.assign(1, Vector(n, 0.0));
        m->qtl_range.assign(1, Matrix{c.lower, c.upper});
        m->qtl_design.assign(1, std::vector<Matrix>());
        for (std::size_t q = 0; q < n; ++q) m->qtl_design[0].push_back(Matrix{Vector{double(q)}});
        m->merge_overlapping();

        IntList points_left, intervals_left, designs_left;
        Vector lower_left, upper_left;
        for (int q : c.kept) {
            points_left.push_back(points[q]);
            intervals_left.push_back(c.intervals[q]);
            lower_left.push_back(c.lower[q]);
            upper_left.push_back(c.upper[q]);
            designs_left.push_back(q);
        }
        EXPECT_EQ(m->qtl_point[0], points_left);
        EXPECT_EQ(m->qtl_interval[0], intervals_left);
        EXPECT_EQ(m->qtl_offset[0].size(), c.kept.size());
        EXPECT_EQ(m->qtl_range[0][0], lower_left);
        EXPECT_EQ(m->qtl_range[0][1], upper_left);
        ASSERT_EQ(m->qtl_design[0].size(), c.kept.size());
        for (std::size_t q = 0; q < c.kept.size(); ++q) {
            EXPECT_EQ(m->qtl_design[0][q][0][0], designs_left[q]);
        }
    }
}

// A QTL list whose members have fallen out of step is refused instead of trimmed unevenly.
TEST_F(McimScan, MergeRefusesAQtlListOutOfStep) {
    auto m = profile(kTwoChromosomes, {5, 8}, {1, 2});
    m->qtl_point.assign(1, IntList{0, 1});
    m->qtl_interval.assign(1, IntList{1, 2});
    m->qtl_offset.assign(1, Vector{0, 0});
    m->qtl_range.assign(1, Matrix{{0, 12}, {12, 20}});
    m->qtl_design.assign(1, std::vector<Matrix>(3));  // one design too many
    EXPECT_EQ(failure_text([&] { m->merge_overlapping(); }),
              "Parallel lists out of step! erase_parallel");
}

TEST_F(McimScan, PermutationThresholdIsMeanOfTheTwoOrderStatistics) {
    overrides->_SL_QTL = 0.05;
    auto m = profile(kTwoChromosomes, {1, 2}, {1, 1});
    m->permutation_count = 1000;
    m->perm_max.assign(1, Vector());
    for (int i = 0; i < 1000; ++i) m->perm_max[0].push_back((i * 379) % 1000);  // 0..999 shuffled
    m->critical_value_1D();
    EXPECT_DOUBLE_EQ(m->critical_F[0], (949 + 950) / 2.0);
    EXPECT_DOUBLE_EQ(m->critical_p[0], f_upper_tail(4, 200, m->critical_F[0]));
}

TEST_F(McimScan, FdrThresholdWithoutSignificantPointIsTheLevel) {
    overrides->_SL_QTL = 0.05;
    auto m = profile(kTwoChromosomes, {1, 2, 1}, {1, 1, 1});
    m->permutation_count = 0;
    m->scan_p.assign(1, Vector{0.3, 0.2, 0.9});
    m->critical_value_1D();
    EXPECT_DOUBLE_EQ(m->critical_p[0], 0.05);
    EXPECT_DOUBLE_EQ(m->critical_F[0], f_critical_value(4, 200, 0.05));

    m->scan_p.assign(1, Vector{0.3});
    EXPECT_EQ(failure_text([&] { m->critical_value_1D(); }), "Invalid size! StatFunc::ControlFDR");
}

TEST_F(McimScan, TestPointsStepThroughEachIntervalBelowItsLength) {
    // One chromosome with intervals of 2.5 and 0.5 cM: offsets 0, 1, 2 and then 0.
    Population p;
    p.markers_per_chromosome = {3};
    auto m = mapping_on(p);
    d.intervalTable[0][1] = 2.5;
    d.intervalTable[0][2] = 0.5;
    overrides->_walk_speed = 1;
    m->permutation_count = 0;
    m->candidate_intervals = {1, 2};
    m->selection->load_designs(0);  // no selected interval: cofactors gives none
    m->scan_all();
    EXPECT_EQ(m->scan_interval[0], (IntList{1, 1, 1, 2}));
    EXPECT_EQ(m->scan_offset[0], (Vector{0, 1, 2, 0}));
    EXPECT_EQ(m->scan_F[0].size(), 4u);
    EXPECT_EQ(m->scan_p[0].size(), 4u);
    EXPECT_GT(m->df_1D[0][0], 0);
    EXPECT_GT(m->df_1D[0][1], 0);
}

TEST_F(McimScan, QtlColumnsDoNotDependOnTheMatrixTheyReplace) {
    auto m = mapping_on(kTwoChromosomes);
    Matrix fresh_a, fresh_b, reused = {Vector(3, 7.0), Vector(), Vector(9, 1.0)};
    m->qtl_columns(0, 2, 3.0, fresh_a);
    m->qtl_columns(0, 6, 0.0, fresh_b);
    m->qtl_columns(0, 2, 3.0, reused);
    EXPECT_EQ(reused, fresh_a);
    m->qtl_columns(0, 6, 0.0, reused);
    EXPECT_EQ(reused, fresh_b);
    ASSERT_EQ(fresh_a.size(), 4u);

    Matrix additive, dominance;
    d.positionAdditiveCoefficients(additive, 0, 0, 1, GenetFunc::r(3.0), GenetFunc::r(7.0));
    m->dominance_columns(dominance, 0, 2, 3.0);
    EXPECT_EQ(fresh_a, (Matrix{additive[0], additive[1], dominance[0], dominance[1]}));
}

TEST_F(McimScan, JointRetestDropsPeaksFromTheWholeList) {
    // A strong maternal QTL on marker 3 (interval 3, offset 0) among two points of chromosome 2,
    // which carries no effect. Each peak is re-tested against the base terms only.
    Population p;
    p.markers_per_chromosome = {6, 5};
    p.mothers = 80;
    p.qtl_marker = 3;
    p.effect = 1.5;
    const struct {
        const char* name;
        double critical_p;
        IntList kept;
    } cases[] = {
        {"only the planted QTL passes", 0.001, {1}},
        {"nothing enters at level 0", 0.0, {}},
    };
    const IntList points = {60, 20, 75}, intervals = {7, 3, 9};
    const Vector offsets = {0, 0, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = mapping_on(p);
        m->qtl_point.assign(1, points);
        m->qtl_interval.assign(1, intervals);
        m->qtl_offset.assign(1, offsets);
        m->critical_p.assign(1, c.critical_p);
        m->select_qtls();
        ASSERT_EQ(m->qtl_point[0].size(), c.kept.size());
        ASSERT_EQ(m->qtl_interval[0].size(), c.kept.size());
        ASSERT_EQ(m->qtl_offset[0].size(), c.kept.size());
        ASSERT_EQ(m->qtl_design[0].size(), c.kept.size());
        for (std::size_t q = 0; q < c.kept.size(); ++q) {
            EXPECT_EQ(m->qtl_point[0][q], points[c.kept[q]]);
            EXPECT_EQ(m->qtl_interval[0][q], intervals[c.kept[q]]);
            EXPECT_EQ(m->qtl_offset[0][q], offsets[c.kept[q]]);
            Matrix columns;
            m->qtl_columns(0, intervals[c.kept[q]], offsets[c.kept[q]], columns);
            EXPECT_EQ(m->qtl_design[0][q], columns);
        }
    }
}

TEST(McimScanBase, TestsAgainstTheMeanAndTheReplicationsOfTheData) {
    const ScopedSettings defaults;
    mapFunctionCode = 0;
    const struct {
        int replications;
        int base_columns;
    } cases[] = {{1, 1}, {2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replications);
        PopulationFixture population;
        population.replications = c.replications;
        TempDir dir;
        data d;
        loadDataSet(dir.write("map.txt", population.map_text()), d,
                    dir.write("data.txt", population.data_text()));
        MCIM m(std::make_unique<mk_slct>(d), d);
        m.prepare_inputs();
        EXPECT_EQ(m.mean_design[0], (Matrix{Vector(m.phenotypes[0].size(), 1.0)}));
        EXPECT_EQ(m.replication_design[0].size(), c.replications > 1 ? 2u : 0u);
        EXPECT_TRUE(m.environment_design[0].empty());

        const std::unique_ptr<Hend3_ST> plain = m.new_scan_test(0, 0);
        EXPECT_EQ(dynamic_cast<Hend3_Permu*>(plain.get()), nullptr);
        EXPECT_EQ(plain->n(), static_cast<int>(m.phenotypes[0].size()));
        EXPECT_EQ(plain->term_count(), c.replications > 1 ? 2 : 1);
        EXPECT_EQ(plain->column_count(), c.base_columns);
        const std::unique_ptr<Hend3_ST> permuted = m.new_scan_test(0, 7);
        const auto* permu = dynamic_cast<Hend3_Permu*>(permuted.get());
        ASSERT_NE(permu, nullptr);
        EXPECT_EQ(permu->permutation_count(), 7);
        EXPECT_EQ(permu->column_count(), c.base_columns);
    }
}

// The scan of a population with one strong maternal QTL, through both threshold paths.
class McimScanPaths : public McimScan, public ::testing::WithParamInterface<int> {};

TEST_P(McimScanPaths, StrongQtlIsFoundWithARangeCoveringIt) {
    overrides->_Permutation_times = GetParam();
    Population p;
    p.markers_per_chromosome = {6, 5};
    p.mothers = 80;
    p.qtl_marker = 3;  // chromosome 1 at 20 cM
    p.effect = 1.5;
    auto m = mapping_on(p);
    testing::internal::CaptureStdout();
    m->scan();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Marker interval selection ......\n\nMarker interval selection complete!\n\n"
              "1D genome scan for single-locus effect QTLs ......\n\n1D genome scan complete!\n\n");

    EXPECT_EQ(m->candidate_intervals, (IntList{1, 2, 3, 4, 5, 7, 8, 9, 10}));
    const std::size_t points = 9 * 10;
    EXPECT_EQ(m->scan_F[0].size(), points);
    EXPECT_EQ(m->scan_interval[0].size(), points);
    EXPECT_EQ(m->scan_offset[0].size(), points);
    EXPECT_EQ(m->scan_p[0].size(), GetParam() == 0 ? points : 0u);
    EXPECT_EQ(m->perm_max[0].size(), static_cast<std::size_t>(GetParam()));

    const std::size_t n = m->qtl_point[0].size();
    ASSERT_GE(n, 1u);
    EXPECT_EQ(m->qtl_interval[0].size(), n);
    EXPECT_EQ(m->qtl_offset[0].size(), n);
    EXPECT_EQ(m->qtl_range[0][0].size(), n);
    EXPECT_EQ(m->qtl_range[0][1].size(), n);
    ASSERT_EQ(m->qtl_design[0].size(), n);
    // The strongest QTL is the planted one.
    std::size_t best = 0;
    for (std::size_t q = 0; q < n; ++q) {
        EXPECT_EQ(m->qtl_design[0][q].size(), 4u);
        EXPECT_GE(m->scan_F[0][m->qtl_point[0][q]], m->critical_F[0]);
        if (m->scan_F[0][m->qtl_point[0][q]] > m->scan_F[0][m->qtl_point[0][best]]) best = q;
    }
    EXPECT_EQ(d.chromosomeOf(m->qtl_interval[0][best]), 0);
    EXPECT_LE(m->qtl_range[0][0][best], 20.0);
    EXPECT_GE(m->qtl_range[0][1][best], 20.0);
}

// Every test point's statistic refitted by least squares: without permutation the F of the QTL
// columns over the mean and the interval's cofactors; with permutation the F of the QTL columns
// alone on the base model's residuals, and per permutation the largest F over all points.
TEST_P(McimScanPaths, EveryPointIsTestedAgainstTheCofactorsOfItsInterval) {
    const int T = GetParam();
    overrides->_Permutation_times = T;
    Population p;
    p.markers_per_chromosome = {6, 5};
    p.mothers = 80;
    p.qtl_marker = 3;
    p.effect = 1.5;
    auto m = mapping_on(p);
    testing::internal::CaptureStdout();
    m->scan();
    testing::internal::GetCapturedStdout();

    const Vector& y = m->phenotypes[0];
    const double n = static_cast<double>(y.size());
    const std::size_t points = m->scan_F[0].size();
    // Sums of squares about zero lose some digits to the mean: agreement to 1e-6.
    const auto near = [](double expected) { return 1e-6 * std::fabs(expected) + 1e-12; };
    Vector maxima(T, 0.0);
    double df_t = 0, df_e = 0;
    std::size_t fewest_cofactors = 1000, most_cofactors = 0;
    for (std::size_t e = 0; e < points;) {
        const int g = m->scan_interval[0][e];
        Matrix cofactors;
        m->selection->cofactors(g, 0, cofactors);
        fewest_cofactors = std::min(fewest_cofactors, cofactors.size());
        most_cofactors = std::max(most_cofactors, cofactors.size());
        std::vector<const Vector*> base = {&m->mean_design[0][0]};
        for (const Vector& c : cofactors) base.push_back(&c);
        const Matrix base_basis = orthonormal_basis(base);
        const Vector r = residual(base_basis, y);
        Matrix permuted;
        if (T > 0) MatFunc::ShuffleVec(r, T, permuted);
        for (; e < points && m->scan_interval[0][e] == g; ++e) {
            SCOPED_TRACE("test point " + std::to_string(e));
            Matrix M;
            m->qtl_columns(0, g, m->scan_offset[0][e], M);
            std::vector<const Vector*> term;
            for (const Vector& c : M) term.push_back(&c);
            if (T == 0) {
                std::vector<const Vector*> full = base;
                full.insert(full.end(), term.begin(), term.end());
                const Matrix full_basis = orthonormal_basis(full);
                const double sse = sum_squares(residual(full_basis, y));
                df_t = static_cast<double>(full_basis.size() - base_basis.size());
                df_e = n - static_cast<double>(full_basis.size());
                const double F = ((sum_squares(r) - sse) / df_t) / (sse / df_e);
                EXPECT_NEAR(m->scan_F[0][e], F, near(F));
                const double P = f_upper_tail(df_t, df_e, F);
                EXPECT_NEAR(m->scan_p[0][e], P, 1e-6 * P);
            } else {
                const Matrix term_basis = orthonormal_basis(term);
                df_t = static_cast<double>(term_basis.size());
                df_e = n - df_t;
                const auto F_of = [&](const Vector& z) {
                    const double sse = sum_squares(residual(term_basis, z));
                    return ((sum_squares(z) - sse) / df_t) / (sse / df_e);
                };
                EXPECT_NEAR(m->scan_F[0][e], F_of(r), near(F_of(r)));
                for (int i = 0; i < T; ++i) maxima[i] = std::max(maxima[i], F_of(permuted[i]));
            }
        }
    }
    // The test window keeps the selected interval out of the tests of its neighbours only.
    EXPECT_LT(fewest_cofactors, most_cofactors);
    EXPECT_EQ(m->df_1D[0], (Vector{df_t, df_e}));
    // The critical value has sorted the maxima.
    std::sort(maxima.begin(), maxima.end());
    ASSERT_EQ(m->perm_max[0].size(), maxima.size());
    for (int i = 0; i < T; ++i) EXPECT_NEAR(m->perm_max[0][i], maxima[i], near(maxima[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(Thresholds, McimScanPaths, ::testing::Values(0, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Fdr")
                                                    : std::string("Permutation");
                         });

TEST_F(McimScan, PopulationWithoutQtlKeepsAnEmptyList) {
    overrides->_Permutation_times = 100;
    // At the 5 % level a null population gives a false QTL now and then; this one does not.
    Population p;
    p.seed = 1;
    p.markers_per_chromosome = {5, 5};
    auto m = mapping_on(p);
    testing::internal::CaptureStdout();
    m->scan();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(m->qtl_point[0].empty());
    EXPECT_TRUE(m->qtl_design[0].empty());
    EXPECT_TRUE(m->qtl_range[0][0].empty());
}

TEST(ProgressLine, SilentWhenDisabledAndRewritesOnlyChanges) {
    double now = 100.0;
    const ProgressLine::Clock clock = [&now] { return now; };
    std::ostringstream off;
    {
        ProgressLine line(off, false, clock);
        line.show("scan", 0, 2, 0.5);
        line.clear();
    }
    EXPECT_EQ(off.str(), "");

    std::ostringstream on;
    ProgressLine line(on, true, clock);
    line.show("scan", 0, 2, 0.0, "80 test points per trait");
    now = 110.0;
    line.show("scan", 0, 2, 0.251);
    line.show("scan", 0, 2, 0.259);  // same percent, same second: nothing new
    now = 140.0;
    line.show("scan", 1, 2, 1.0);
    line.show("selection", 0, 0, 0.2);  // a stage of all traits names none
    line.clear();
    const std::string texts[] = {
        "scan: trait 1/2, 0%, 80 test points per trait, 0:00 elapsed",
        "scan: trait 1/2, 25%, 0:10 elapsed, about 0:30 left",
        "scan: trait 2/2, 100%, 0:40 elapsed",
        "selection: 20%, 0:00 elapsed",
    };
    std::string expected;
    std::size_t shown = 0;
    for (const std::string& text : texts) {
        expected += "\r" + text + std::string(shown > text.size() ? shown - text.size() : 0, ' ');
        shown = text.size();
    }
    expected += "\r" + std::string(shown, ' ') + "\r";
    EXPECT_EQ(on.str(), expected);
}

TEST(ProgressLine, KeepsTheWallTimeOfEveryStageEvenWhenSilent) {
    double now = 0.0;
    ProgressLine line(std::cerr, false, [&now] { return now; });
    line.show("selection", 0, 0, 0.0);
    now = 2.5;
    line.show("selection", 0, 0, 0.5);
    now = 3.0;
    line.end_stage();
    now = 7.0;  // between stages: counted nowhere
    line.show("scan", 0, 1, 0.0);
    now = 12.0;
    const std::vector<ProgressLine::StageTime> times = line.stage_times();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0].stage, "selection");
    EXPECT_EQ(times[0].seconds, 3.0);
    EXPECT_EQ(times[1].stage, "scan");
    EXPECT_EQ(times[1].seconds, 5.0);
    EXPECT_EQ(clock_text(3725.4), "1:02:05");
    EXPECT_EQ(clock_text(59.6), "1:00");
}

}  // namespace

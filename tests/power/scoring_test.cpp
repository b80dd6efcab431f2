#include "power/scoring.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

ReportedQtl reported_at(int chromosome, double position, double low = 0, double high = 0) {
    ReportedQtl r;
    r.chromosome = chromosome;
    r.position = position;
    r.low = low;
    r.high = high;
    return r;
}

}  // namespace

// Window 10 cM around a QTL planted at 30 cM on chromosome 0 (chromosome 1 holds none).
TEST(PowerScoring, MatchesTheNearestWithinTheWindowAndCountsFarOnesAsFalsePositives) {
    const std::vector<PlantedQtl> planted = {{0, 30.0, {1, 0, 0, 0}, {}}};
    const struct {
        const char* name;
        std::vector<ReportedQtl> reported;
        int match;  // -1: not found
        int false_positives;
    } cases[] = {
        {"nothing reported", {}, -1, 0},
        {"on the window's edge", {reported_at(0, 40.0)}, 0, 0},
        {"just outside, yet within twice the window", {reported_at(0, 40.5)}, -1, 0},
        {"twice the window is not yet false", {reported_at(0, 10.0)}, -1, 0},
        {"beyond twice the window", {reported_at(0, 50.5)}, -1, 1},
        {"two near one planted: the nearer", {reported_at(0, 34), reported_at(0, 28)}, 1, 0},
        {"equally near: the first", {reported_at(0, 32), reported_at(0, 28)}, 0, 0},
        {"same place on a chromosome without QTL", {reported_at(1, 30.0)}, -1, 1},
        {"one true, one far, one elsewhere",
         {reported_at(0, 31), reported_at(0, 90), reported_at(1, 5)},
         0,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplicateScore s = score_replicate(planted, c.reported, 10.0);
        ASSERT_EQ(s.planted.size(), 1u);
        EXPECT_EQ(s.planted[0].found, c.match >= 0);
        EXPECT_EQ(s.planted[0].reported, c.match);
        EXPECT_EQ(s.false_positives, c.false_positives);
    }
}

TEST(PowerScoring, FoundQtlGetsPositionErrorCoverageSignsAndZScores) {
    // Two planted QTLs 6 cM apart share one reported QTL; its range holds only the first.
    const std::vector<PlantedQtl> planted = {{2, 50.0, {1.0, -0.5, 0.0, 0.4}, {}},
                                             {2, 56.0, {0.0, 0.0, 0.0, 0.0}, {}}};
    ReportedQtl r = reported_at(2, 52.5, 48.0, 55.0);
    r.estimate = {0.8, 0.25, 0.1, 0.0};
    r.se = {0.1, 0.25, 0.2, 0.0};
    const ReplicateScore s = score_replicate(planted, {r}, 5.0);
    ASSERT_EQ(s.planted.size(), 2u);
    EXPECT_EQ(s.false_positives, 0);

    const PlantedScore& a = s.planted[0];
    EXPECT_TRUE(a.found);
    EXPECT_DOUBLE_EQ(a.position_error, 2.5);
    EXPECT_TRUE(a.covered);
    // Am agrees, Ae has the wrong sign, Dm was planted as 0, De was estimated as exactly 0.
    EXPECT_EQ(a.sign, (std::array<int, 4>{1, -1, 0, -1}));
    EXPECT_DOUBLE_EQ(a.z[0], (0.8 - 1.0) / 0.1);
    EXPECT_DOUBLE_EQ(a.z[1], (0.25 + 0.5) / 0.25);
    EXPECT_DOUBLE_EQ(a.z[2], 0.1 / 0.2);
    EXPECT_TRUE(std::isnan(a.z[3]));  // no standard error

    const PlantedScore& b = s.planted[1];
    EXPECT_TRUE(b.found);
    EXPECT_EQ(b.reported, 0);
    EXPECT_DOUBLE_EQ(b.position_error, -3.5);
    EXPECT_FALSE(b.covered);
    EXPECT_EQ(b.sign, (std::array<int, 4>{0, 0, 0, 0}));
}

// A pair reported in the other order still matches, with its AmAe compared to the planted AeAm
// (in every environment too); a pair with one locus elsewhere is false, one with a locus between
// the window and twice it is neither.
TEST(PowerScoring, EpistaticPairsMatchInEitherOrder) {
    const std::vector<PlantedQtl> planted = {
        {0, 30.0, {}, {}}, {2, 45.0, {}, {}}, {2, 90.0, {}, {}}};
    const std::vector<PlantedPair> pairs = {
        {0, 1, {0.8, 0.0, 0.5, -0.3}, {{0.4, 0.0, 0.3, 0.0}, {-0.4, 0.0, 0.0, -0.2}}}};
    const auto pair = [](ReportedQtl i, ReportedQtl j) {
        ReportedPair p;
        p.i = i;
        p.j = j;
        return p;
    };
    std::vector<ReportedPair> reported = {
        pair(reported_at(0, 30, 20, 40), reported_at(1, 10)),          // false: chromosome 1
        pair(reported_at(0, 45, 40, 50), reported_at(2, 45)),          // 15 cM off: neither
        pair(reported_at(2, 48, 40, 50), reported_at(0, 31, 31, 35)),  // the match, swapped
    };
    reported[2].estimate = {0.6, 0.1, -0.2, 0.4};
    reported[2].se = {0.1, 0.2, 0.1, 0.2};
    reported[2].env_estimate = {{0.5, 0.1, -0.1, 0.25}, {-0.3, 0.0, -0.1, 0.3}};
    reported[2].env_se = {{0.1, 0.1, 0.1, 0.1}, {0.1, 0.2, 0.1, 0.4}};
    ReplicateScore score = score_replicate(planted, {}, 10.0);
    score_pairs(planted, pairs, reported, 10.0, score);

    ASSERT_EQ(score.pairs.size(), 1u);
    const PlantedScore& s = score.pairs[0];
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.reported, 2);
    EXPECT_TRUE(s.swapped);
    EXPECT_DOUBLE_EQ(s.position_error, (1.0 + 3.0) / 2);
    EXPECT_FALSE(s.covered);  // the range 31-35 misses 30
    EXPECT_EQ(s.sign, (std::array<int, 4>{1, 0, 1, 1}));
    EXPECT_DOUBLE_EQ(s.z[0], (0.6 - 0.8) / 0.1);
    EXPECT_DOUBLE_EQ(s.z[2], (0.4 - 0.5) / 0.2);   // planted AmAe against reported AeAm
    EXPECT_DOUBLE_EQ(s.z[3], (-0.2 + 0.3) / 0.1);  // planted AeAm against reported AmAe
    ASSERT_EQ(s.env_sign.size(), 2u);
    EXPECT_EQ(s.env_sign[0], (std::array<int, 4>{1, 0, 1, 0}));
    EXPECT_EQ(s.env_sign[1], (std::array<int, 4>{1, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(s.env_z[0][2], (0.25 - 0.3) / 0.1);
    EXPECT_DOUBLE_EQ(s.env_z[1][2], 0.3 / 0.4);
    EXPECT_DOUBLE_EQ(s.env_z[1][3], (-0.1 + 0.2) / 0.1);
    EXPECT_EQ(score.false_pair, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(score.false_pairs, 1);
}

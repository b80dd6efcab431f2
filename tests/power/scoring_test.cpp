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
    const std::vector<PlantedQtl> planted = {{0, 30.0, {1, 0, 0, 0}}};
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
    const std::vector<PlantedQtl> planted = {{2, 50.0, {1.0, -0.5, 0.0, 0.4}},
                                             {2, 56.0, {0.0, 0.0, 0.0, 0.0}}};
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

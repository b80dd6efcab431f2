#include "numeric/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <thread>

#include "tests/support/test_support.h"

TEST(UniformDeviate, FixedSeedGivesThePinnedSequenceOnEveryRestart) {
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        int seed = kFixedSeed;
        EXPECT_EQ(uniform_deviate(seed), 0.29528207997571776);
        EXPECT_EQ(uniform_deviate(seed), 0.5753693299253329);
        EXPECT_EQ(uniform_deviate(seed), 0.25990899478081103);
        EXPECT_GT(seed, 0);
    }
}

TEST(UniformDeviate, ZeroAndMostNegativeSeedsRestartLikeMinusOne) {
    for (const int start : {0, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(start);
        // The table is shared, so each sequence is drawn in full before the other restarts it.
        int seed = start, minus_one = -1;
        double from_start[3], from_minus_one[3];
        for (double& u : from_start) u = uniform_deviate(seed);
        for (double& u : from_minus_one) u = uniform_deviate(minus_one);
        for (int draw = 0; draw < 3; ++draw) {
            EXPECT_GT(from_start[draw], 0.0);
            EXPECT_EQ(from_start[draw], from_minus_one[draw]);
        }
        EXPECT_EQ(seed, minus_one);
    }
}

TEST(NormalDeviate, ReturnsThePairOfOnePolarDrawSecondFirst) {
    int seed = kFixedSeed;
    const double first = normal_deviate(seed);
    const int after_draw = seed;
    const double second = normal_deviate(seed);
    EXPECT_EQ(seed, after_draw) << "the cached deviate needs no draw";
    EXPECT_DOUBLE_EQ(first, 0.6292947299064736);
    EXPECT_DOUBLE_EQ(second, -1.7092882252810717);

    // A negative seed drops the cache: the sequence starts again.
    seed = kFixedSeed;
    EXPECT_EQ(normal_deviate(seed), first);

    double sum = 0.0, squares = 0.0;
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        const double z = normal_deviate(seed);
        sum += z;
        squares += z * z;
    }
    EXPECT_NEAR(sum / count, 0.0, 0.03);
    EXPECT_NEAR(squares / count, 1.0, 0.04);
}

// Analyses that run side by side in threads must each draw what they would draw alone: a restart
// or a cached deviate on one thread leaves another's sequence alone.
TEST(NormalDeviate, EachThreadKeepsItsOwnTableAndCache) {
    Vector alone;
    int seed = kFixedSeed;
    for (int i = 0; i < 5; ++i) alone.push_back(normal_deviate(seed));

    Vector interleaved;
    seed = kFixedSeed;
    interleaved.push_back(normal_deviate(seed));  // caches the pair's other deviate
    std::thread other([] {
        int own = kFixedSeed;
        for (int i = 0; i < 101; ++i) normal_deviate(own);  // ends with a deviate cached
        int positive = 12345;
        uniform_deviate(positive);
    });
    other.join();
    for (int i = 1; i < 5; ++i) interleaved.push_back(normal_deviate(seed));
    EXPECT_EQ(interleaved, alone);
}

TEST(ShuffleVec, WholeVectorShufflesArePinnedPermutationsRepeatedPerCall) {
    Matrix result = {{42}};
    MatFunc::ShuffleVec(Vector{0, 1, 2, 3, 4, 5}, 3, result);
    EXPECT_EQ(result, (Matrix{{1, 0, 5, 2, 4, 3}, {1, 2, 4, 5, 3, 0}, {3, 2, 1, 5, 0, 4}}));

    Vector v(50);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 10.0 * i;
    MatFunc::ShuffleVec(v, 20, result);
    ASSERT_EQ(result.size(), 20u);
    for (Vector row : result) {
        std::sort(row.begin(), row.end());
        EXPECT_EQ(row, v);
    }
    int other = kFixedSeed;  // the caller's generator state does not leak into the shuffle
    uniform_deviate(other);
    Matrix again;
    MatFunc::ShuffleVec(v, 20, again);
    EXPECT_EQ(again, result);
    MatFunc::ShuffleVec(Vector{0, 1, 2, 3, 4, 5}, 3, result);  // shorter rows, fewer of them
    EXPECT_EQ(result, (Matrix{{1, 0, 5, 2, 4, 3}, {1, 2, 4, 5, 3, 0}, {3, 2, 1, 5, 0, 4}}));

    MatFunc::ShuffleVec(v, 0, result);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(failure_text([&] { MatFunc::ShuffleVec(Vector{1}, 3, result); }),
              "The size of vector to be shuffled should not be less than 2! MatFunc::ShuffleVec");
}

TEST(ShuffleVec, GroupedShufflesNeverMixGroups) {
    Matrix result;
    MatFunc::ShuffleVec(Matrix{{0, 1, 2, 3}, {0, 1}, {2, 3}}, 30, result);
    ASSERT_EQ(result.size(), 30u);
    for (const Vector& row : result) {
        EXPECT_EQ(std::min(row[0], row[1]), 0.0);
        EXPECT_EQ(std::max(row[0], row[1]), 1.0);
        EXPECT_EQ(std::min(row[2], row[3]), 2.0);
        EXPECT_EQ(std::max(row[2], row[3]), 3.0);
    }

    // Position 6 is in no group and position 3 is alone: both keep their values, and a
    // singleton draws nothing and is never read, so the sequence equals the one without it.
    MatFunc::ShuffleVec(Matrix{{0, 1, 2, 3, 4, 5, 6}, {0, 2, 4}, {1, 5}, {3}}, 3, result);
    EXPECT_EQ(result,
              (Matrix{{4, 1, 2, 3, 0, 5, 6}, {4, 1, 2, 3, 0, 5, 6}, {4, 5, 2, 3, 0, 1, 6}}));
    Matrix without;
    MatFunc::ShuffleVec(Matrix{{0, 1, 2, 3, 4, 5, 6}, {0, 2, 4}, {1, 5}}, 3, without);
    EXPECT_EQ(without, result);
    MatFunc::ShuffleVec(Matrix{{0, 1, 2, 3, 4, 5, 6}, {0, 2, 4}, {9}, {1, 5}}, 3, without);
    EXPECT_EQ(without, result);

    MatFunc::ShuffleVec(Matrix{{0, 1}, {0, 1}}, 0, result);
    EXPECT_TRUE(result.empty());
}

TEST(ShuffleVec, GroupedShuffleRejectsEmptyGroupsAndForeignPositions) {
    const struct {
        const char* name;
        Matrix groups;
        const char* text;
    } cases[] = {
        {"empty group",
         {{0, 1}, {0, 1}, {}},
         "The size of vector to be shuffled should not be empty! MatFunc::ShuffleVec"},
        {"nothing to shuffle",
         {},
         "The size of vector to be shuffled should not be empty! MatFunc::ShuffleVec"},
        {"position past the end",
         {{0, 1}, {0, 2}},
         "The position to be shuffled is out of range! MatFunc::ShuffleVec"},
        {"negative position",
         {{0, 1}, {-1, 0}},
         "The position to be shuffled is out of range! MatFunc::ShuffleVec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix result;
        EXPECT_EQ(failure_text([&] { MatFunc::ShuffleVec(c.groups, 2, result); }), c.text);
    }
}

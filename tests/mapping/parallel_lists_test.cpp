/*
 * Checks that erase_parallel removes one entry, chosen by index, from several lists of different
 * element types together, and that it reports a failure and changes nothing when sizes or index do
 * not fit.
 */
#include "mapping/parallel_lists.h"

#include <gtest/gtest.h>

#include <vector>

#include "numeric/vector.h"
#include "tests/support/test_support.h"

TEST(ParallelLists, EraseTakesEntryKFromEveryBuiltList) {
    std::vector<int> points = {3, 7, 9};
    Vector offsets = {0.0, 1.0, 2.0};
    std::vector<Matrix> designs;  // not built yet
    // The sizes are 3, 3 and 0, yet the call goes through: an empty list beside filled ones is
    // passed over, not counted as out of step.
    erase_parallel(1, points, offsets, designs);
    EXPECT_EQ(points, (std::vector<int>{3, 9}));
    EXPECT_EQ(offsets, (Vector{0.0, 2.0}));
    EXPECT_TRUE(designs.empty());
}

TEST(ParallelLists, ListsOutOfStepAreRefusedUntouched) {
    const char* const text = "Parallel lists out of step! erase_parallel";
    const struct {
        const char* name;
        std::vector<int> a;
        Vector b;
        std::size_t k;
    } cases[] = {
        {"one list shorter", {1, 2, 3}, {0.5, 1.5}, 0},
        {"entry beyond the lists", {1, 2}, {0.5, 1.5}, 2},
        {"all empty", {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> a = c.a;
        Vector b = c.b;
        // All cases share one message; with both lists empty, even index 0 has no entry to erase.
        EXPECT_EQ(failure_text([&] { erase_parallel(c.k, a, b); }), text);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
    }
}

/*
 * Checks what a loaded data set reports about its map, observations and environments, together
 * with the warnings and refusals built on it. Most tests load the shared example, or a copy edited
 * with replaced, and compare the answers with values worked out from that text. The map warnings
 * instead get a data object filled in by hand, so that rows shorter than the marker count reach
 * the check. mapFunctionCode is a global shared between tests: the fixture resets it, and the
 * plain TEST that loads data sets it itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/data_checks.h"
#include "numeric/mat_func.h"
#include "tests/input/input_fixtures.h"

namespace {

using Strings = std::vector<std::string>;

class DataSet : public ::testing::Test {
protected:
    void SetUp() override { mapFunctionCode = 0; }
};

// Global marker numbers start at 1 and run on across chromosomes, while chromosomes and places
// within them start at 0: marker 4 is m4, chromosome 1, index 0.
TEST_F(DataSet, GlobalMarkerNumbering) {
    const auto d = load_texts(kExampleMap, kExampleData);
    const int chromosome[] = {0, 0, 0, 1, 1};
    const int index[] = {0, 1, 2, 0, 1};
    const bool first[] = {true, false, false, true, false};
    const bool last[] = {false, false, true, false, true};
    const char* name[] = {"m1", "m2", "m3", "m4", "m5"};
    for (int g = 1; g <= 5; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(d->chromosomeOf(g), chromosome[g - 1]);
        EXPECT_EQ(d->indexInChromosome(g), index[g - 1]);
        EXPECT_EQ(d->isFirstMarker(g), first[g - 1]);
        EXPECT_EQ(d->isLastMarker(g), last[g - 1]);
        EXPECT_EQ(d->markerName(g), name[g - 1]);
    }
    // A number past the last marker gives the count of chromosomes, here 2; an object with nothing
    // loaded gives 0 for marker 1 in the same way.
    EXPECT_EQ(d->chromosomeOf(6), 2);
    EXPECT_EQ(data().chromosomeOf(1), 0);
    // The chromosome is counted from 0 but the answer from 1: m5 is the second marker of
    // chromosome 1, hence 2. Matching is case-sensitive, and a name that is not found gives -1.
    EXPECT_EQ(d->findMarker(1, "m5"), 2);
    EXPECT_EQ(d->findMarker(1, "M5"), -1);
    EXPECT_EQ(d->longestMarkerName(), 2);
    std::string left, right;
    d->intervalMarkerNames(0, 1, left, right);
    EXPECT_EQ(left + right, "m2m3");
}

TEST_F(DataSet, DistancesAlongTheMap) {
    // Chr2's first marker sits at 3 cM, which counts towards the map length.
    const auto d = load_texts(replaced(kExampleMap, "1 0 0", "1 0 3"), kExampleData);
    EXPECT_EQ(d->markerDistance(0, 2, 0), 12.5 + 8.2);
    EXPECT_EQ(d->markerDistance(0, 0, 2), 12.5 + 8.2);
    EXPECT_EQ(d->markerDistance(1, 1, 1), 0);
    EXPECT_EQ(d->markerPosition(0, 2), 0 + 12.5 + 8.2);
    // Positions include the first marker's own offset of 3 cM; index -1 stands before that marker
    // and gives 0.
    EXPECT_EQ(d->markerPosition(1, 0), 3);
    EXPECT_EQ(d->markerPosition(1, -1), 0);
    EXPECT_DOUBLE_EQ(d->totalLength(), 12.5 + 8.2 + 3 + 20.1);
    // The divisor counts intervals between neighbours, 5 markers less 2 chromosomes, while the sum
    // still includes the 3 cM offset: 43.8 / 3 = 14.6.
    EXPECT_DOUBLE_EQ(d->meanInterval(), (12.5 + 8.2 + 3 + 20.1) / 3);
}

TEST_F(DataSet, ShortMapTableIsCompletedWithTenCentimorgans) {
    // Without its third row the table has two entries for Chr1's three markers, and loading adds
    // the 10. Chr2 has two markers and is already complete.
    const auto d = load_texts(replaced(kExampleMap, "3 8.2\n", ""), kExampleData);
    EXPECT_EQ(d->intervalTable[0], (Vector{0, 12.5, 10}));
    EXPECT_EQ(d->intervalTable[1], (Vector{0, 20.1}));
    EXPECT_DOUBLE_EQ(d->totalLength(), 12.5 + 10 + 20.1);
}

TEST_F(DataSet, PerObservedValueListsSkipMissingValues) {
    const auto d = load_texts(kExampleMap, kExampleData);
    Strings population;
    d->populationLabels(0, population);
    EXPECT_EQ(population, (Strings{"F2", "F2", "F2"}));
    // Three of the four observations have a weight, so the list has three entries, and S1,
    // observed twice, appears twice.
    EXPECT_EQ(d->individualNames(0), (Strings{"S1", "S2", "S1"}));
    EXPECT_TRUE(d->replicationLabels(0).empty());
    EXPECT_TRUE(d->environmentLabels(0).empty());
}

// Twelve observations, six in each of E1 and E2. Trait a misses two values in E2 (6 and 4
// observed), trait b two in each environment (4 and 4).
std::string two_environment_data() {
    std::string text = replaced(kExampleData, "_Observations 4", "_Observations 12");
    text = replaced(text, "_TraitNumber 1", "_TraitNumber 2");
    text = replaced(text, "_Environments no", "_Environments yes");
    const char* const values[12][2] = {{"1", "."}, {"2", "2"}, {"3", "."},   {"4", "4"},
                                       {"5", "5"}, {"6", "6"}, {"7", "7"},   {".", "."},
                                       {"9", "9"}, {".", "."}, {"11", "11"}, {"12", "12"}};
    std::string block = "env ma ind gen a b;\n";
    for (int o = 0; o < 12; ++o) {
        // Row 7, for example, becomes "E2 M1 S2 BC1 . .;".
        block += o < 6 ? "E1" : "E2";
        block += o % 2 ? " M1 S2 BC1 " : " M2 S3 BC2 ";
        block += std::string(values[o][0]) + " " + values[o][1] + ";\n";
    }
    const std::size_t from = text.find("ma ind gen weight;");
    const std::size_t to = text.find("*TraitEnd*");
    return text.replace(from, to - from, block);
}

TEST_F(DataSet, EnvironmentSharesPerTrait) {
    const auto d = load_texts(kExampleMap, two_environment_data());
    ASSERT_EQ(d->environmentShares.size(), 2u);
    // Shares are taken over the observed values of a trait, not over the 12 rows: 6 / 10 and 4 /
    // 10 for a, 4 / 8 twice for b. missingIndex holds row numbers counted from 0 across both
    // environments.
    EXPECT_EQ(d->environmentShares[0], (Vector{0.6, 0.4}));
    EXPECT_EQ(d->environmentShares[1], (Vector{0.5, 0.5}));
    EXPECT_EQ(d->missingIndex[0], (std::vector<int>{7, 9}));
    EXPECT_EQ(d->missingIndex[1], (std::vector<int>{0, 2, 7, 9}));
}

TEST_F(DataSet, PermutationsStayWithinEnvironments) {
    const auto d = load_texts(kExampleMap, two_environment_data());
    // The labels cover observed values, so trait a has ten: six E1, then four E2. The orders index
    // into this list, not into the 12 rows.
    const Strings labels = d->environmentLabels(0);
    Matrix orders;
    d->permutationOrders(0, orders, 20);
    ASSERT_EQ(orders.size(), 20u);
    bool moved = false;
    for (const Vector& order : orders) {
        ASSERT_EQ(order.size(), labels.size());
        // Once sorted, a row must read 0, 1, 2 and so on, which shows that no position is lost or
        // used twice.
        Vector sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t j = 0; j < sorted.size(); ++j) EXPECT_EQ(sorted[j], double(j));
        for (std::size_t j = 0; j < order.size(); ++j) {
            // Positions 0 to 5 may draw from 0 to 5, and 6 to 9 from 6 to 9.
            EXPECT_EQ(labels[static_cast<std::size_t>(order[j])], labels[j]);
            moved = moved || order[j] != double(j);
        }
    }
    // The unchanged order would satisfy the checks above, so at least one displaced position is
    // required.
    EXPECT_TRUE(moved);
}

TEST_F(DataSet, OneEnvironmentPermutesAllPositions) {
    const auto d = load_texts(kExampleMap, kExampleData);
    Matrix orders, expected;
    d->permutationOrders(0, orders, 5);
    // Equality needs the shuffle to return the same rows for the same input and count in both
    // calls.
    MatFunc::ShuffleVec(Vector{0, 1, 2}, 5, expected);
    EXPECT_EQ(orders, expected);
}

}  // namespace

// The two map warnings on two chromosomes of 4 and 4 (or 3) markers: a map that looks like
// positions, and a table that ends before a chromosome's last markers; each silent where the
// other speaks.
TEST(MapPositions, ChromosomesThatLookLikePositionsOrLackDistancesAreNamedOnce) {
    const char* const kShort =
        "the map table gives fewer distances than \"_MarkerNumbers\" counts markers for ";
    // A chromosome's length is the sum of its row: 0 + 150 + 180 + 199 = 529. Rising values are
    // not enough by themselves: a length of 450 stays silent, while 525 is named. With two
    // chromosomes named, the longer length is quoted.
    const struct {
        const char* name;
        std::vector<int> markers;
        Matrix rows;
        std::string positions, short_table;
    } cases[] = {
        {"distances", {4, 4}, {{0, 12.5, 8.2, 11}, {0, 20.1, 30, 25}}, "", ""},
        {"positions on one chromosome",
         {4, 4},
         {{0, 150, 180, 199}, {0, 20.1, 30, 25}},
         "the distances of Chr1 rise from marker to marker, up to a length of 529 cM: the map may "
         "hold positions where distances between neighbouring markers are expected",
         ""},
        {"positions on both",
         {4, 4},
         {{0, 150, 180, 199}, {5, 160, 170, 190}},
         "the distances of Chr1, Chr2 rise from marker to marker, up to a length of 529 cM: the "
         "map may hold positions where distances between neighbouring markers are expected",
         ""},
        {"rising but short", {4, 4}, {{0, 100, 150, 200}, {0, 1, 2, 3}}, "", ""},
        {"long but not rising", {4, 4}, {{0, 150, 199, 180}, {0, 20.1, 30, 25}}, "", ""},
        {"complete", {4, 3}, {{0, 12.5, 8.2, 11}, {0, 20.1, 30}}, "", ""},
        {"one chromosome short",
         {4, 3},
         {{0, 12.5, 8.2}, {0, 20.1, 30}},
         "",
         std::string(kShort) + "Chr1 (3 of 4): each missing one is taken as 10 cM from the marker "
                               "before"},
        {"both short",
         {4, 3},
         {{0, 12.5}, {0, 20.1}},
         "",
         std::string(kShort) +
             "Chr1 (2 of 4), Chr2 (2 of 3): each missing one is taken as 10 cM from the marker "
             "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data d;
        d.chromosomeNumber = 2;
        d.markerNumbers = c.markers;
        d.chromosomeNames = {"Chr1", "Chr2"};
        d.intervalTable = c.rows;
        // This check must run before the resize below: it counts the entries of a row, and once
        // padded with 10 the short cases would look complete.
        EXPECT_EQ(short_map_warning(d), c.short_table);
        // The positions check reads completed rows, as the loader hands them over.
        for (int k = 0; k < 2; ++k) d.intervalTable[k].resize(c.markers[k], 10.0);
        EXPECT_EQ(positions_warning(d), c.positions);
    }
}

TEST(DataChecks, TraitThatNoMarkerInformsIsRefused) {
    mapFunctionCode = 0;
    EXPECT_EQ(
        failure_text([] { refuse_uninformative_traits(*load_texts(kExampleMap, kExampleData)); }),
        "<no failure>");
    // Every mother alike at every marker: nothing but the generation contrast is left.
    std::string alike = kExampleData;
    alike = replaced(alike, "M1 H H A B H;", "M1 A A A A A;");
    alike = replaced(alike, "M2 A H H H B;", "M2 A A A A A;");
    EXPECT_EQ(failure_text([&] { refuse_uninformative_traits(*load_texts(kExampleMap, alike)); }),
              "No informative marker for trait \"weight\" in data file!");
    // One mother that differs at one marker informs the trait, once seeds of one generation
    // come from both mothers; across generations only, the classes say nothing more.
    std::string one = replaced(alike, "M2 A A A A A;", "M2 A A A A B;");
    EXPECT_EQ(failure_text([&] { refuse_uninformative_traits(*load_texts(kExampleMap, one)); }),
              "No informative marker for trait \"weight\" in data file!");
    // With this observation in BC1, two mothers can be compared under the same pollen: at m5 M1 is
    // A and M2 is B.
    one = replaced(one, "M2 S1 BC2 3.1;", "M2 S1 BC1 3.1;");
    EXPECT_EQ(failure_text([&] { refuse_uninformative_traits(*load_texts(kExampleMap, one)); }),
              "<no failure>");
    // Seeds typed under mothers left missing inform; with the seeds missing too nothing does.
    std::string untyped = replaced(kExampleData, "M1 H H A B H;", "M1 . . . . .;");
    untyped = replaced(untyped, "M2 A H H H B;", "M2 . . . . .;");
    EXPECT_EQ(failure_text([&] { refuse_uninformative_traits(*load_texts(kExampleMap, untyped)); }),
              "<no failure>");
    // substr(0, 3) keeps the name and the space after it, so "S1 A H H B .;" becomes "S1 . . . .
    // .;".
    for (const char* seed : {"S1 A H H B .;", "S2 H H A A B;", "S3 B B . H H;"})
        untyped = replaced(untyped, seed, std::string(seed).substr(0, 3) + ". . . . .;");
    EXPECT_EQ(failure_text([&] { refuse_uninformative_traits(*load_texts(kExampleMap, untyped)); }),
              "No informative marker for trait \"weight\" in data file!");
}

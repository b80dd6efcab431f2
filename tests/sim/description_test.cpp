/*
 * Checks how the text description of a simulated population becomes a PopulationDescription, and
 * which message a faulty description produces. One test reads a text with many keys and then a
 * minimal one, comparing the stored values and defaults. A table of faulty texts, most of them the
 * minimal description plus extra lines, pins down each full message. The last test covers the
 * separate entry point that opens a file by path.
 */
#include "sim/description.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_support.h"

namespace {

// Feeds the text through a string stream, so no file is needed. The name "pop.sim" serves only as
// the label that opens the fault messages.
PopulationDescription parse(const std::string& text) {
    std::istringstream in(text);
    return parse_description(in, "pop.sim");
}

const char kMinimal[] =
    "_Chromosomes 2\n"
    "_MarkerNumbers 5\n"
    "_Mothers 4\n"
    "_SeedsPerMother 3\n";

}  // namespace

// Mixes upper and lower case in keys and values, puts a comment on its own line and another behind
// a value, and uses _QTL twice. A repeated _QTL adds an entry, whereas a repeated key such as
// _Mothers is a fault.
TEST(Description, ReadsKeysInAnyCaseWithCommentsAndFillsDefaults) {
    const PopulationDescription d = parse(
        "# a population\n"
        "_chromosomes 3   # three groups\n"
        "_MARKERNUMBERS 4 5 6\n"
        "_MarkerSpacing 8 12\n"
        "_DistanceUnit m\n"
        "_MapFunction k\n"
        "_Mode embryo\n"
        "_Mothers 10\n"
        "_SeedsPerMother 7\n"
        "_P1Pollination 0.25\n"
        "_MarkerCode 1 2 3\n"
        "_Environments Spring Summer\n"
        "_EnvironmentEffects 0.5 -0.5\n"
        "_Measure ALL\n"
        "_QTL 2 17.5 1 -2 0.5 0\n"
        "_QTLByEnvironment Summer 0.1 0.2 0.3 0.4\n"
        "_QTL 3 0 0 0 0 1\n"
        "_Epistasis 2 1 1 2 3 4\n"
        "_EpistasisByEnvironment Spring 0.5 0 0 -0.5\n"
        "_Seed 18446744073709551615\n");
    EXPECT_EQ(d.chromosomes, 3);
    EXPECT_EQ(d.markers, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(d.spacing_min, 8);
    EXPECT_EQ(d.spacing_max, 12);
    // Unit and map function are stored in upper case, although the text gives them as m and k.
    EXPECT_EQ(d.distance_unit, "M");
    EXPECT_EQ(d.map_function, "K");
    EXPECT_FALSE(d.endosperm);
    EXPECT_EQ(d.p1_share, 0.25);
    EXPECT_EQ(d.marker_codes[2], '3');
    EXPECT_TRUE(d.every_cell);
    EXPECT_EQ(d.environment_effects, (std::vector<double>{0.5, -0.5}));
    // The text has no replication key, so a single replication "R1" with effect zero is filled in.
    EXPECT_EQ(d.replications, std::vector<std::string>{"R1"});
    EXPECT_EQ(d.replication_effects, std::vector<double>{0.0});
    ASSERT_EQ(d.qtls.size(), 2u);
    // The chromosome keeps its number from the text, counted from 1, unlike the QTL references of
    // an epistasis entry.
    EXPECT_EQ(d.qtls[0].chromosome, 2);
    EXPECT_EQ(d.qtls[0].position, 17.5);
    EXPECT_EQ(d.qtls[0].effects, (std::array<double, 4>{1, -2, 0.5, 0}));
    // The environment line belongs to the QTL above it; the other environment stays at zero.
    ASSERT_EQ(d.qtls[0].by_environment.size(), 2u);
    // Environment effects are stored by position in _Environments, not by label: Spring is 0 and
    // Summer 1. A line for Summer therefore fills entry 1 and leaves entry 0 at zero.
    EXPECT_EQ(d.qtls[0].by_environment[0], (std::array<double, 4>{}));
    EXPECT_EQ(d.qtls[0].by_environment[1], (std::array<double, 4>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(d.qtls[1].by_environment[1], (std::array<double, 4>{}));
    ASSERT_EQ(d.epistasis.size(), 1u);
    // QTL numbers in the text count from 1 in the order of the _QTL lines, while the stored ones
    // count from 0: "2 1" becomes first = 1 and second = 0. The order given in the text is kept,
    // not sorted.
    EXPECT_EQ(d.epistasis[0].first, 1);
    EXPECT_EQ(d.epistasis[0].second, 0);
    ASSERT_EQ(d.epistasis[0].by_environment.size(), 2u);
    EXPECT_EQ(d.epistasis[0].by_environment[0], (std::array<double, 4>{0.5, 0, 0, -0.5}));
    EXPECT_EQ(d.epistasis[0].by_environment[1], (std::array<double, 4>{}));
    // This is 2^64 - 1, the largest seed allowed. It fits neither a signed 64-bit integer nor,
    // exactly, a double, so the seed has to be read as an unsigned whole number.
    EXPECT_EQ(d.seed, 18446744073709551615ull);

    const PopulationDescription m = parse(kMinimal);
    // One marker number stands for every chromosome: 5 with two chromosomes becomes {5, 5}.
    EXPECT_EQ(m.markers, (std::vector<int>{5, 5}));
    EXPECT_TRUE(m.endosperm);
    EXPECT_EQ(m.environments, std::vector<std::string>{"E1"});
    EXPECT_EQ(m.environment_effects, std::vector<double>{0.0});
}

// Compares whole messages, so any change of wording, quoting or line number fails here. A fault in
// a line names the line and usually the key; a key that is absent altogether has no line, and its
// message carries the file name alone.
TEST(Description, FaultsNameTheFileLineAndKey) {
    // A std::string, because the array kMinimal and a string literal cannot be joined with +.
    const std::string base = kMinimal;  // lines 1 to 4
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"unknown key", base + "_Mother 3\n", "pop.sim line 5: unknown key \"_Mother\""},
        {"value count", base + "_Mean 1 2\n",
         "pop.sim line 5, key \"_Mean\": expects one value, or one per trait (1), found 2"},
        {"value count per trait", base + "_Trait a b c\n_ResidualSD 1 2\n",
         "pop.sim line 6, key \"_ResidualSD\": expects one value, or one per trait (3), found 2"},
        {"not a number", base + "_ResidualSD one\n",
         "pop.sim line 5, key \"_ResidualSD\": the deviation must be a number, found \"one\""},
        {"number with trailing text", base + "_Mean 12abc\n",
         "pop.sim line 5, key \"_Mean\": the mean must be a number, found \"12abc\""},
        {"below range", "_Chromosomes 0\n",
         "pop.sim line 1, key \"_Chromosomes\": the count must be a whole number from 1 to 100, "
         "found \"0\""},
        {"one marker", "_MarkerNumbers 5 1\n",
         "pop.sim line 1, key \"_MarkerNumbers\": a marker number must be a whole number from 2 "
         "to 5000, found \"1\""},
        {"rate of one", base + "_TraitMissing 1\n",
         "pop.sim line 5, key \"_TraitMissing\": the rate must be from 0 to 1 (excluded), found "
         "\"1\""},
        {"given twice", base + "\n_Mothers 5\n",
         "pop.sim line 6, key \"_Mothers\": is given twice (first on line 3)"},
        {"missing key", "_Chromosomes 2\n_MarkerNumbers 5\n_Mothers 4\n",
         "pop.sim: the key \"_SeedsPerMother\" is missing"},
        {"marker numbers per chromosome",
         "_Chromosomes 2\n_MarkerNumbers 5 6 7\n_Mothers 4\n_SeedsPerMother 3\n",
         "pop.sim line 2, key \"_MarkerNumbers\": expects one number, or one per chromosome "
         "(2), found 3"},
        {"spacing range reversed", base + "_MarkerSpacing 12 8\n",
         "pop.sim line 5, key \"_MarkerSpacing\": the range's upper end is below its lower end"},
        {"spacing the map cannot hold", base + "_MarkerSpacing 250\n",
         "pop.sim line 5, key \"_MarkerSpacing\": the spacing must be from 0.01 to 200, found "
         "\"250\""},
        {"environment effects", base + "_Environments A B\n_EnvironmentEffects 1\n",
         "pop.sim line 6, key \"_EnvironmentEffects\": expects one effect per environment (2), "
         "found 1"},
        {"environment label twice", base + "_Environments A A\n",
         "pop.sim line 5, key \"_Environments\": environment label \"A\" is given twice"},
        {"label with a separator", base + "_Trait yield;2\n",
         "pop.sim line 5, key \"_Trait\": trait name \"yield;2\" may hold only printable ASCII "
         "characters other than , and ;"},
        {"trait name twice", base + "_Trait oil oil\n",
         "pop.sim line 5, key \"_Trait\": trait name \"oil\" is given twice"},
        {"P2 generation read as P1", base + "_P2Generation bc1\n",
         "pop.sim line 5, key \"_P2Generation\": BC1 is the generation of P1-pollinated seeds"},
        {"marker code twice", base + "_MarkerCode A B A\n",
         "pop.sim line 5, key \"_MarkerCode\": the code \"A\" is given twice"},
        {"missing-genotype code", base + "_MarkerCode A . H\n",
         "pop.sim line 5, key \"_MarkerCode\": each code must be one character other than . = "
         "and #, found \".\""},
        {"QTL chromosome", base + "_QTL 3 10 1 1 1 1\n",
         "pop.sim line 5, key \"_QTL\": chromosome 3 does not exist (the genome has 2)"},
        {"QTL effects", base + "_QTL 1 10 1 1 1\n",
         "pop.sim line 5, key \"_QTL\": expects 2 values and four effects per trait, found 5 "
         "values"},
        {"QTL effects of one trait of two", base + "_QTL 1 10 1 1 1 1\n_Trait oil protein\n",
         "pop.sim line 5, key \"_QTL\": expects 2 values and four effects for each of the 2 "
         "traits (10 values), found 6"},
        {"epistasis effects of one trait of two",
         base + "_Trait a b\n_QTL 1 10 1 1 1 1 0 0 0 0\n_QTL 2 10 1 1 1 1 0 0 0 0\n"
                "_Epistasis 1 2 1 0 0 0\n",
         "pop.sim line 8, key \"_Epistasis\": expects 2 values and four effects for each of the "
         "2 traits (10 values), found 6"},
        {"environment effect before any QTL", base + "_QTLByEnvironment E1 1 1 1 1\n",
         "pop.sim line 5, key \"_QTLByEnvironment\": must follow the _QTL line it belongs to"},
        {"environment effect of an unknown environment",
         base + "_QTL 1 10 1 1 1 1\n_QTLByEnvironment E2 1 1 1 1\n",
         "pop.sim line 6, key \"_QTLByEnvironment\": \"E2\" is not one of the _Environments "
         "labels"},
        {"epistasis by environment before any epistasis",
         base + "_QTL 1 10 1 1 1 1\n_EpistasisByEnvironment E1 1 1 1 1\n",
         "pop.sim line 6, key \"_EpistasisByEnvironment\": must follow the _Epistasis line it "
         "belongs to"},
        {"epistasis with a missing QTL", base + "_QTL 1 10 1 1 1 1\n_Epistasis 1 2 1 1 1 1\n",
         "pop.sim line 6, key \"_Epistasis\": QTL 2 does not exist (1 _QTL lines)"},
        {"epistasis with itself",
         base + "_QTL 1 10 1 1 1 1\n_QTL 2 10 1 1 1 1\n_Epistasis 2 2 1 1 1 1\n",
         "pop.sim line 7, key \"_Epistasis\": a QTL cannot pair with itself"},
        {"negative seed", base + "_Seed -1\n",
         "pop.sim line 5, key \"_Seed\": the seed must be a whole number from 0 to "
         "18446744073709551615, found \"-1\""},
        {"one file for two", base + "_TruthFile map.txt\n",
         "pop.sim line 5, key \"_TruthFile\": the map, data and truth files need three different "
         "names"},
    };
    // An EXPECT does not end the loop, so one run reports every case that differs, and the trace
    // adds its name to the report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_text([&] { parse(c.text); }), c.message);
    }
}

TEST(Description, UnreadableFileIsAFailure) {
    // read_description opens the path itself, and its message quotes that path without a line or
    // key because nothing was read. The test relies on the directory /nonexistent being absent.
    EXPECT_EQ(failure_text([] { read_description("/nonexistent/pop.sim"); }),
              "Can not open the description file \"/nonexistent/pop.sim\"");
}

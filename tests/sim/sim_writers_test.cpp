/*
 * Runs the population simulator end to end and holds its output against three references: the
 * in-memory population, the program's own data readers, and fixed texts or counts. Descriptions
 * are small texts of keys, parsed into a PopulationDescription, simulated, and in several tests
 * written to a temporary directory. Many checks rely on the simulation being repeatable: a
 * population simulated in the test stands for the one behind the files, provided description and
 * seed are the same. The last tests start the built command-line program and judge its exit code,
 * error text and files.
 */
#include "sim/sim_writers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "tests/support/test_support.h"

namespace {

PopulationDescription parse(const std::string& text) {
    std::istringstream in(text);
    return parse_description(in, "pop.sim");
}

const char kEndosperm[] =
    "_Chromosomes 3\n_MarkerNumbers 5 4 6\n_MarkerSpacing 6 14\n"
    "_Mothers 12\n_SeedsPerMother 5\n_P1Pollination 0.4\n"
    "_MotherMissing 0.1\n_SeedMissing 0.1\n_TraitMissing 0.2\n"
    "_QTL 2 12 1 1 0.5 0.5\n_Seed 3\n";

// Sets what the endosperm text leaves out: map function, marker codes, environments, replications
// and an effect by environment. With all cells measured, 6 mothers x 4 seeds x 2 environments x 2
// replications give 96 observations.
const char kEmbryoTwoEnvironments[] =
    "_Chromosomes 2\n_MarkerNumbers 4\n_MarkerSpacing 20\n_DistanceUnit M\n_MapFunction K\n"
    "_Mode EMBRYO\n_Population IF2\n_Mothers 6\n_SeedsPerMother 4\n_P2Generation BCP2\n"
    "_MarkerCode 1 2 3\n_Environments Wet Dry\n_Replications r1 r2\n_Measure all\n"
    "_Trait oil\n_TraitMissing 0.1\n_QTL 1 30 1 1 1 1\n_QTLByEnvironment Dry 1 0 0 0\n"
    "_Seed 4\n";

// Keeps the temporary directory together with what was made from it, so the files last as long as
// the results compared with them. The set pointer stays null until write_and_read gets as far as
// choosing a reader.
struct Written {
    TempDir dir;
    PopulationDescription description;
    SimulatedPopulation pop;
    std::unique_ptr<data> set;
};

// Simulates, writes the files and reads them back with the program's readers.
void write_and_read(const std::string& text, Written& w) {
    w.description = parse(text);
    w.pop = simulate(w.description);
    // This call gets only the description, not w.pop, so it produces its own population. Comparing
    // the files with w.pop is valid only because equal descriptions and seeds give equal results.
    simulate_to_directory(w.description, w.dir.path());
    // The reader's type has to fit the mode of the file, so it is chosen from the parsed
    // description before loading.
    if (w.description.endosperm)
        w.set = std::make_unique<data>();
    else
        w.set = std::make_unique<data_embryo>();
    loadDataSet(w.dir.file("map.txt"), *w.set, w.dir.file("data.txt"));
}

}  // namespace

TEST(SimWriters, FilesReadBackWithTheProgramsReaders) {
    for (const char* text : {kEndosperm, kEmbryoTwoEnvironments}) {
        SCOPED_TRACE(text);
        Written w;
        // An exception from parsing, writing or reading becomes a text here, so the failure shows
        // its message along with the traced description. The assertion then leaves the test before
        // w.set could be used half loaded.
        ASSERT_EQ(failure_text([&] { write_and_read(text, w); }), "<no failure>");
        const PopulationDescription& d = w.description;
        const SimulatedPopulation& pop = w.pop;
        const data& set = *w.set;

        // Fatal, because the loops below index positions by chromosome and marker.
        ASSERT_EQ(set.chromosomeCount(), d.chromosomes);
        EXPECT_EQ(set.markerNumbers, d.markers);
        // This value is not reached through the set, so it is checked right after the load, before
        // the next description is read. K must give 2; the endosperm text names no function and
        // must give 0.
        EXPECT_EQ(mapFunctionCode, d.map_function == "K" ? 2 : 0);
        for (int c = 0; c < d.chromosomes; ++c)
            for (int k = 0; k < d.markers[c]; ++k)
                EXPECT_NEAR(set.markerPosition(c, k), pop.positions[c][k], 1e-9);
        EXPECT_EQ(set.mode(), d.endosperm ? "ENDOSPERM" : "EMBRYO");
        EXPECT_EQ(set.populationName, d.population);
        EXPECT_EQ(set.motherNumber, d.mothers);
        EXPECT_EQ(set.individualNumber, d.mothers * d.seeds_per_mother);
        // The total counts missing observations too; only the observed arrays below leave them
        // out.
        EXPECT_EQ(set.observationNumber, static_cast<int>(pop.observations.size()));
        EXPECT_EQ(set.environmentCount(), static_cast<int>(d.environments.size()));
        EXPECT_EQ(set.replicationCount(), static_cast<int>(d.replications.size()));
        ASSERT_EQ(set.traitCount(), 1);
        EXPECT_EQ(set.traitName(0), d.trait_name);
        EXPECT_EQ(set.offspringGenotypes, pop.seed_genotypes);
        EXPECT_EQ(set.motherGenotypes, pop.mother_genotypes);

        // Observed values in order, with their seed, mother and pollen parent.
        Vector values;
        set.observedValues(0, values);
        // j walks the reader's compact arrays, which hold observed values only, while the loop
        // walks all simulated observations. It therefore advances only past a value that is
        // present: with the second of three observations missing, the third is compared at j = 1.
        std::size_t j = 0, missing = 0;
        for (const SimulatedObservation& o : pop.observations) {
            if (o.missing) {
                ++missing;
                continue;
            }
            ASSERT_LT(j, values.size());
            // The tolerance leaves room for a value rounded to four decimals in the text: 1.23456
            // written as 1.2346 is off by 0.00004.
            EXPECT_NEAR(values[j], o.value, 5e-5);
            EXPECT_EQ(set.observedIndividualIndex[0][j], o.seed);
            EXPECT_EQ(set.observedMotherIndex[0][j], pop.seed_mother[o.seed]);
            EXPECT_EQ(set.generationFlags[0][j], pop.seed_flag[o.seed]);
            if (d.environments.size() > 1) {
                EXPECT_EQ(set.environmentLabels(0)[j], d.environments[o.environment]);
            }
            ++j;
        }
        // Catches surplus values in the reader's array, which the bound check inside the loop can
        // not see.
        EXPECT_EQ(j, values.size());
        EXPECT_EQ(set.missingIndex[0].size(), missing);
    }
}

TEST(SimWriters, AnalysisCoefficientsAtAMarkerAreThoseOfAQtlPlantedThere) {
    // No missing genotypes, so every marker is fully informative and the analysis' coefficients
    // at the marker are those of the seed's class at a QTL on it.
    for (const char* mode : {"ENDOSPERM", "EMBRYO"}) {
        SCOPED_TRACE(mode);
        Written w;
        write_and_read(std::string("_Chromosomes 2\n_MarkerNumbers 4\n_MarkerSpacing 10\n"
                                   "_Mothers 30\n_SeedsPerMother 6\n_TraitMissing 0.2\n_Mode ") +
                           mode + "\n_QTL 1 10 1 1 1 1\n_QTL 2 30 1 1 1 1\n",
                       w);
        // Outer index is the marker, counted from 0 over all chromosomes, then the row (0 for the
        // m coefficient, 1 for the e coefficient), then the observed value. Chromosome 2's marker
        // 4 is global number 4 + 4 = 8, at index 7.
        std::vector<Matrix> additive, dominance;
        w.set->markerAdditiveCoefficients(0, additive);
        w.set->markerDominanceCoefficients(0, dominance);
        const int markers_of_qtl[2] = {2, 8};  // global numbers of markers 2 of chr 1, 4 of chr 2
        for (int q = 0; q < 2; ++q) {
            const Matrix& a = additive[markers_of_qtl[q] - 1];
            const Matrix& dm = dominance[markers_of_qtl[q] - 1];
            std::size_t j = 0;
            for (const SimulatedObservation& o : w.pop.observations) {
                if (o.missing) continue;
                const EffectCoefficients k = effect_coefficients(
                    w.pop.qtl_class[q][o.seed], w.pop.seed_flag[o.seed], w.description.endosperm);
                // Exact equality works because the coefficients of a known class are whole or half
                // numbers, which a double holds without rounding.
                ASSERT_EQ(a[0][j], k.Am) << "QTL " << q << " value " << j;
                ASSERT_EQ(a[1][j], k.Ae) << "QTL " << q << " value " << j;
                ASSERT_EQ(dm[0][j], k.Dm) << "QTL " << q << " value " << j;
                ASSERT_EQ(dm[1][j], k.De) << "QTL " << q << " value " << j;
                ++j;
            }
        }
    }
}

TEST(SimWriters, DesignPollenAndMissingRatesFollowTheDescription) {
    const std::string sizes = "_Chromosomes 1\n_MarkerNumbers 3\n_Mothers 7\n_SeedsPerMother 5\n";
    {
        const SimulatedPopulation all =
            simulate(parse(sizes + "_Environments E1 E2\n_Replications R1 R2 R3\n_Measure all\n"));
        ASSERT_EQ(all.observations.size(), 35u * 6);
        // 7 x 5 = 35 seeds in 2 x 3 = 6 cells make 210 observations. As many distinct keys as
        // observations means that no combination occurs twice and none is left out.
        std::map<std::array<int, 3>, int> seen;
        for (const SimulatedObservation& o : all.observations)
            ++seen[{o.seed, o.environment, o.replication}];
        EXPECT_EQ(seen.size(), 35u * 6);  // every seed in every cell, once
    }
    {
        const SimulatedPopulation once =
            simulate(parse(sizes + "_Environments E1 E2\n_Replications R1 R2 R3\n"));
        ASSERT_EQ(once.observations.size(), 35u);
        std::map<int, int> per_cell;
        for (std::size_t s = 0; s < 35; ++s) {
            EXPECT_EQ(once.observations[s].seed, static_cast<int>(s));
            // Numbers the cells 0 to 5: environment 1 with replication 2 is 1 x 3 + 2 = 5.
            ++per_cell[once.observations[s].environment * 3 + once.observations[s].replication];
        }
        ASSERT_EQ(per_cell.size(), 6u);
        // 35 seeds over 6 cells is 5 each with 5 left over, so an even design has five cells of 6
        // and one of 5.
        for (const auto& [cell, n] : per_cell) EXPECT_TRUE(n == 5 || n == 6) << "cell " << cell;
    }
    {
        // 35 seeds x 0.37 = 12.95: thirteen P1-pollinated seeds spread over the mothers.
        const SimulatedPopulation pop = simulate(parse(sizes + "_P1Pollination 0.37\n"));
        int p1 = 0;
        std::vector<int> per_mother(7, 0);
        for (int s = 0; s < 35; ++s)
            if (pop.seed_flag[s] == 0) {
                ++p1;
                ++per_mother[pop.seed_mother[s]];
            }
        EXPECT_EQ(p1, 13);
        // 13 over 7 mothers leaves six mothers with two such seeds and one with a single one.
        for (int n : per_mother) EXPECT_TRUE(n == 1 || n == 2);
    }
    {
        const SimulatedPopulation pop =
            simulate(parse("_Chromosomes 2\n_MarkerNumbers 10\n_Mothers 500\n_SeedsPerMother 4\n"
                           "_MotherMissing 0.1\n_SeedMissing 0.2\n_TraitMissing 0.3\n"));
        // Genotypes are grouped by chromosome, then plant, with one character per marker, so the
        // share is taken over single marker codes and not over plants.
        auto share = [](const std::vector<std::vector<std::string>>& genotypes) {
            double missing = 0, all = 0;
            for (const auto& plants : genotypes)
                for (const std::string& g : plants)
                    for (char ch : g) {
                        missing += ch == '.';
                        ++all;
                    }
            return missing / all;
        };
        // 500 mothers x 20 markers give 10000 codes, for which independent losses at 0.1 have a
        // standard error of 0.003; the tolerance is five of those. The 2000 trait values below
        // vary more, hence the wider 0.04.
        EXPECT_NEAR(share(pop.mother_genotypes), 0.1, 0.015);
        EXPECT_NEAR(share(pop.seed_genotypes), 0.2, 0.015);
        double missing = 0;
        for (const SimulatedObservation& o : pop.observations) missing += o.missing;
        EXPECT_NEAR(missing / pop.observations.size(), 0.3, 0.04);
    }
}

TEST(SimWriters, QtlsGetTheirIntervalAndOffsetOrFailOffTheChromosome) {
    const std::string map =
        "_Chromosomes 2\n_MarkerNumbers 4\n_MarkerSpacing 10\n_Mothers 2\n_SeedsPerMother 2\n";
    // The interval is the global number of its left marker, not a running count of intervals:
    // marker 2 of chromosome 2 gives 4 + 2 = 6. A QTL on an inner marker opens the interval to its
    // right with offset 0.
    const struct {
        const char* qtl;
        int interval;
        double offset;
        const char* left;
    } cases[] = {
        {"_QTL 1 0 1 0 0 0", 1, 0, "C1M1"},
        {"_QTL 1 15 1 0 0 0", 2, 5, "C1M2"},
        {"_QTL 1 30 1 0 0 0", 3, 10, "C1M3"},  // the last marker closes the last interval
        {"_QTL 2 10 1 0 0 0", 6, 0, "C2M2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qtl);
        const SimulatedPopulation pop = simulate(parse(map + c.qtl + "\n"));
        ASSERT_EQ(pop.qtls.size(), 1u);
        EXPECT_EQ(pop.qtls[0].interval, c.interval);
        EXPECT_NEAR(pop.qtls[0].offset, c.offset, 1e-9);
        EXPECT_EQ(pop.qtls[0].left_marker, c.left);
    }
    EXPECT_EQ(failure_text([&] { simulate(parse(map + "_QTL 2 30.5 1 0 0 0\n")); }),
              "pop.sim line 6, key \"_QTL\": position 30.5 cM lies beyond the last marker of "
              "chromosome 2 (at 30 cM)");
}

TEST(SimWriters, SameDescriptionAndSeedGiveByteIdenticalFiles) {
    TempDir first, second, other;
    const PopulationDescription d = parse(kEmbryoTwoEnvironments);
    simulate_to_directory(d, first.path());
    simulate_to_directory(d, second.path());
    PopulationDescription reseeded = d;
    reseeded.seed = d.seed + 1;
    simulate_to_directory(reseeded, other.path());
    for (const char* name : {"map.txt", "data.txt", "truth.txt"}) {
        SCOPED_TRACE(name);
        // Without this, two empty files would pass as identical.
        EXPECT_FALSE(read_file(first.file(name)).empty());
        EXPECT_EQ(read_file(first.file(name)), read_file(second.file(name)));
    }
    EXPECT_NE(read_file(first.file("data.txt")), read_file(other.file("data.txt")));
}

TEST(SimWriters, FailedWriteLeavesExistingFilesWhole) {
    TempDir dir;
    const std::string kept = dir.write("map.txt", "old map\n");
    // The second target cannot be written: nothing is replaced and no temporary stays behind.
    EXPECT_NE(
        failure_text([&] {
            // The first target could be written, but the second lies in a folder that does not
            // exist. The old map must survive, so replacing may start only once every file's
            // content has been written.
            write_files_safely({{kept, "new map\n"}, {dir.file("no/such/dir/data.txt"), "x"}});
        }),
        "<no failure>");
    EXPECT_EQ(read_file(kept), "old map\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    write_files_safely({{kept, "new map\n"}, {dir.file("data.txt"), "data\n"}});
    EXPECT_EQ(read_file(kept), "new map\n");
    EXPECT_EQ(read_file(dir.file("data.txt")), "data\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(SimWriters, FurtherTraitsShareThePlantsAndLeaveTheFirstTraitAsItWas) {
    const std::string base =
        "_Chromosomes 3\n_MarkerNumbers 5 4 6\n_MarkerSpacing 6 14\n_Mothers 12\n"
        "_SeedsPerMother 5\n_P1Pollination 0.4\n_SeedMissing 0.1\n_TraitMissing 0.2\n_Seed 3\n"
        "_Environments E1 E2\n";
    Written one, two;
    ASSERT_EQ(failure_text([&] {
                  write_and_read(base +
                                     "_Trait weight\n_QTL 2 12 1 1 0.5 0.5\n_QTL 3 20 0 0 0 0\n"
                                     "_QTLByEnvironment E2 1 0 0 0\n",
                                 one);
              }),
              "<no failure>");
    ASSERT_EQ(failure_text([&] {
                  // Each trait takes four effects per line, weight's first, and these repeat the
                  // one-trait text. Since weight must come out unchanged, its explicit mean 0 and
                  // deviation 1 have to match the defaults used there. The zero-effect QTL 3 in
                  // the first text keeps the QTL positions alike in both.
                  write_and_read(base +
                                     "_Trait weight oil\n_Mean 0 30\n_ResidualSD 1 0.5\n"
                                     "_QTL 2 12 1 1 0.5 0.5 0 0 0 0\n_QTL 3 20 0 0 0 0 2 1 0 0\n"
                                     "_QTLByEnvironment E2 1 0 0 0 0 0 0 3\n",
                                 two);
              }),
              "<no failure>");
    ASSERT_EQ(two.set->traitCount(), 2);
    EXPECT_EQ(two.set->traitName(0), "weight");
    EXPECT_EQ(two.set->traitName(1), "oil");
    EXPECT_EQ(read_file(two.dir.file("map.txt")), read_file(one.dir.file("map.txt")));

    // Every line of the data file is the one-trait line with the oil value added.
    std::istringstream a(read_file(one.dir.file("data.txt"))),
        b(read_file(two.dir.file("data.txt")));
    std::string la, lb;
    int lines = 0, oil_missing = 0;
    double oil_sum = 0.0;
    while (std::getline(a, la) && std::getline(b, lb)) {
        if (la.rfind("_TraitNumber", 0) == 0) {
            EXPECT_EQ(lb, "_TraitNumber 2");
            continue;
        }
        if (la == lb) continue;
        ++lines;
        ASSERT_EQ(la.back(), ';');
        // Starts at the place of the closing semicolon in the shorter line: "... 1.5;" against
        // "... 1.5 30.2;" leaves " 30.2;". Skipping the blank, strtod then stops at the semicolon.
        const std::string added = lb.substr(la.size() - 1);  // " value;"
        ASSERT_EQ(lb.substr(0, la.size() - 1), la.substr(0, la.size() - 1)) << lb;
        if (added == " oil;") continue;  // the header
        if (added == " .;") {
            ++oil_missing;
        } else {
            oil_sum += std::strtod(added.c_str() + 1, nullptr);
        }
    }
    // 12 x 5 seeds are measured once each, as the text does not ask for all cells despite its two
    // environments.
    EXPECT_EQ(lines, 61);  // the header and 60 observations
    EXPECT_GT(oil_missing, 0);
    // The tolerance is wide since oil's QTL and environment effects move the average away from the
    // mean of 30.
    EXPECT_NEAR(oil_sum / (60 - oil_missing), 30.0, 3.0);
    const std::string truth = read_file(two.dir.file("truth.txt"));
    EXPECT_NE(
        truth.find("\n*Trait 2 oil*\nQTL   Am        Ae        Dm        De\nQ1    0         0"),
        std::string::npos)
        << truth;
}

class SimProgram : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a program that was not built
    // is reported as such.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kProgram))
            << "brenvolant-sim is built by the default target; build it before these tests";
    }
    static constexpr const char* kProgram = BRV_BINARY_DIR "/sim/brenvolant-sim";

    // Changing into the directory first lets tests pass plain relative names and puts out.txt and
    // err.txt there. Each run overwrites both, so err.txt has to be read before the next one. The
    // result of std::system is a wait status, which holds an exit code only after a normal exit;
    // otherwise -1 is returned.
    static int run(const TempDir& dir, const std::string& args) {
        const std::string command = std::string("cd '") + dir.path() + "' && '" + kProgram + "' " +
                                    args + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(SimProgram, BadDescriptionExitsWithOneAndNamesKeyAndLine) {
    TempDir dir;
    dir.write("map.txt", "old map\n");
    dir.write("bad.sim", std::string(kEndosperm) + "_ResidualSD x\n");
    EXPECT_EQ(run(dir, "bad.sim"), 1);
    EXPECT_EQ(read_file(dir.file("err.txt")),
              "brenvolant-sim: bad.sim line 12, key \"_ResidualSD\": the deviation must be a "
              "number, found \"x\"\n");
    EXPECT_EQ(read_file(dir.file("map.txt")), "old map\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.txt")));
}

TEST_F(SimProgram, WritesTheFilesIntoTheOutputDirectoryWithTheSeedGiven) {
    TempDir dir;
    dir.write("pop.sim", kEndosperm);
    std::filesystem::create_directory(dir.file("out"));
    ASSERT_EQ(run(dir, "pop.sim out --seed 99"), 0) << read_file(dir.file("err.txt"));
    PopulationDescription d = parse(kEndosperm);
    // Mirrors --seed, which must win over the _Seed 3 in the file. The later run without the
    // option is compared with the unchanged description.
    d.seed = 99;
    const SimulatedPopulation pop = simulate(d);
    EXPECT_EQ(read_file(dir.file("out/map.txt")), map_file_text(d, pop));
    EXPECT_EQ(read_file(dir.file("out/data.txt")), data_file_text(d, pop));
    // A folder that does not exist yet is made; a file in the way of one is reported.
    ASSERT_EQ(run(dir, "pop.sim new/deeper"), 0) << read_file(dir.file("err.txt"));
    const PopulationDescription plain = parse(kEndosperm);
    EXPECT_EQ(read_file(dir.file("new/deeper/map.txt")), map_file_text(plain, simulate(plain)));
    dir.write("plain", "a file\n");
    EXPECT_EQ(run(dir, "pop.sim plain/sub"), 1);
    EXPECT_EQ(read_file(dir.file("err.txt")),
              "brenvolant-sim: The output directory \"plain/sub\" can not be created\n");
}

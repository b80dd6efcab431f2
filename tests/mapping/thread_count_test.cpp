// The whole analysis on one thread and on four: every byte of the result file must be the same.
// Run in the process, on the bundled example and on the large benchmark population.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/settings.h"
#include "app/threads.h"
#include "input/data.h"
#include "input/readers.h"
#include "mapping/analysis.h"
#include "mapping/mcim.h"
#include "tests/support/test_support.h"

namespace {

const std::string kSimulator = BRV_BINARY_DIR "/sim/brenvolant-sim";

// The result file of a run with the settings text conf on the map and data files.
std::string result_with_threads(int threads, const std::string& conf, const std::string& map,
                                const std::string& data_file) {
    ScopedSettings scoped;
    std::istringstream conf_in(conf);
    load_settings(conf_in);
    Threads::set_count(threads);
    data d;
    loadDataSet(map, d, data_file);
    const Settings& s = settings();
    std::unique_ptr<MCIM> mapping = new_analysis(d, s);
    mapping->messages = nullptr;
    mapping->progress.silence();
    mapping->run();
    std::ostringstream out;
    mapping->write_results(out, s._max_decimal, 15, s._show_F_value, s._show_F_value);
    return out.str();
}

class ThreadCount : public ::testing::Test {
protected:
    void TearDown() override { Threads::set_count(0); }
};

TEST_F(ThreadCount, BundledExamplesAreTheSameOnOneAndFourThreads) {
    for (const char* folder : {"examples/", "examples/environments/"}) {
        SCOPED_TRACE(folder);
        const std::string examples = std::string(BRV_SOURCE_DIR "/") + folder;
        const std::string conf = read_file(examples + "brenvolant.conf");
        ASSERT_FALSE(conf.empty());
        const std::string one =
            result_with_threads(1, conf, examples + "map.txt", examples + "data.txt");
        EXPECT_EQ(result_with_threads(4, conf, examples + "map.txt", examples + "data.txt"), one);
        EXPECT_NE(one.find("_QTL"), std::string::npos) << "the example finds its QTLs";
    }
}

// 290 intervals with a handful of cofactor sets, and every trait of the benchmark shape; fewer
// permutations and Gibbs samples keep it short.
TEST_F(ThreadCount, BenchmarkPopulationIsTheSameOnOneAndFourThreads) {
    TempDir dir;
    const std::string command = "'" + kSimulator + "' '" BRV_SOURCE_DIR "/sim/large.sim' '" +
                                dir.path() + "' > '" + dir.file("sim.log") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir.file("sim.log"));
    const std::string conf = "_map_epistasis 0\n_Permutation_times 200\n_Gibbs_sample_size 1000\n";
    const std::string one = result_with_threads(1, conf, dir.file("map.txt"), dir.file("data.txt"));
    EXPECT_EQ(result_with_threads(4, conf, dir.file("map.txt"), dir.file("data.txt")), one);
}

// Three traits with their own missing values: the traits are estimated side by side, in one
// environment and, with epistasis, in two (whose estimates fill per-trait lists of their own);
// with the jackknife, four threads among three traits leave the first trait's replicates two.
TEST_F(ThreadCount, ThreeTraitsAreTheSameOnOneAndFourThreads) {
    const struct {
        const char* environments;
        const char* conf;
        const char* variance_header;  // a share label of the variant's variance block
    } cases[] = {
        {"E1", "_map_epistasis 0\n_Permutation_times 100\n_Gibbs_sample_size 1000\n", "V(Am)/V(P)"},
        {"E1 E2", "_map_epistasis 1\n_2D_scan 0\n_Permutation_times 0\n_Gibbs_sample_size 1000\n",
         "V(AmAmE)/V(p)"},
        {"E1 E2", "_map_epistasis 0\n_Permutation_times 0\n_Gibbs_sample_size 0\n", "V(AmE)/V(P)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environments);
        TempDir dir;
        dir.write("traits.sim",
                  "_Chromosomes 3\n_MarkerNumbers 7\n_MarkerSpacing 10 14\n_DistanceUnit cM\n"
                  "_MapFunction K\n_Population F2\n_Mode ENDOSPERM\n_Mothers 20\n"
                  "_SeedsPerMother 9\n_P1Pollination 0.4\n_P2Generation BC2\n_MarkerCode A B H\n"
                  "_MotherMissing 0.02\n_SeedMissing 0.02\n_TraitMissing 0.05\n"
                  "_Environments " +
                      std::string(c.environments) +
                      "\n_Replications R1\n_Measure once\n_Trait weight oil protein\n"
                      "_Mean 20 10 5\n_ResidualSD 1 1 1\n"
                      "_QTL 1 30  1.2 0.9 0 0.3  0.8 0 0 0  0 0.7 0 0\n"
                      "_QTL 3 45  -0.6 0.8 0.4 0  0 0 0 0  0.9 0.5 0 0\n_Seed 77\n");
        const std::string command =
            "cd '" + dir.path() + "' && '" + kSimulator + "' traits.sim > sim.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir.file("sim.log"));
        const std::string one =
            result_with_threads(1, c.conf, dir.file("map.txt"), dir.file("data.txt"));
        EXPECT_EQ(result_with_threads(4, c.conf, dir.file("map.txt"), dir.file("data.txt")), one);
        EXPECT_NE(one.find(c.variance_header), std::string::npos) << one;
    }
}

}  // namespace

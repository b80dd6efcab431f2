// The built program on simulated populations: piped answers in a fresh directory, then the
// result file read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

const std::string kProgram = BRV_BINARY_DIR "/brenvolant";
const std::string kSimulator = BRV_BINARY_DIR "/sim/brenvolant-sim";

const char kOneEnvironment[] = "_Environments E1\n_Replications R1\n_Measure once\n";

// Two chromosomes of eight markers 10 cM apart; 300 seeds of 60 mothers unless the design says
// otherwise; nothing missing.
std::string description(const std::string& qtls, const std::string& design = kOneEnvironment,
                        const std::string& population = "_Mothers 60\n_SeedsPerMother 5\n") {
    return "_Chromosomes 2\n_MarkerNumbers 8\n_MarkerSpacing 10 10\n_DistanceUnit cM\n"
           "_MapFunction H\n_Population F2\n_Mode ENDOSPERM\n" +
           population +
           "_P1Pollination 0.5\n_P2Generation BC2\n_MarkerCode A B H\n_MotherMissing 0\n"
           "_SeedMissing 0\n_TraitMissing 0\n" +
           design + "_Trait weight\n_Mean 20\n_ResidualSD 1\n" + qtls + "_Seed 4242\n";
}

// A strong QTL on chromosome 1 at 35 cM with positive additive effects.
const char kStrongQtl[] = "_QTL 1 35 0.8 0.6 0.0 0.0\n";

struct RunSettings {
    int permutations = 100;
    int gibbs = 1000;
    int show_F = 1;
    int show_all_peaks = 0;
    int epistasis = 0;
};

struct ProgramRun {
    int status = 0;
    std::string console;
    std::string result;
};

class EndToEnd : public ::testing::Test {
protected:
    // Simulates the population once per test into the test's directory.
    void simulate(const std::string& qtls) { simulate_description(description(qtls)); }

    void simulate_description(const std::string& text) {
        dir.write("population.sim", text);
        const std::string command =
            "cd '" + dir.path() + "' && '" + kSimulator + "' population.sim > sim.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir.file("sim.log"));
    }

    ProgramRun run(const RunSettings& s, const std::string& result_name = "result.txt") {
        std::ostringstream conf;
        conf << "_map_epistasis " << s.epistasis << "\n_2D_scan 1\n_Permutation_times "
             << s.permutations << "\n_Gibbs_sample_size " << s.gibbs << "\n_show_F_value "
             << s.show_F << "\n_show_all_peaks " << s.show_all_peaks << "\n_max_decimal 4\n";
        return run(conf.str(), result_name);
    }

    ProgramRun run(const std::string& conf, const std::string& result_name) {
        dir.write("brenvolant.conf", conf);
        dir.write("answers.txt", "map.txt\ndata.txt\n" + result_name + "\n\n");
        const std::string command =
            "cd '" + dir.path() + "' && '" + kProgram + "' < answers.txt > console.txt 2>&1";
        ProgramRun r;
        r.status = std::system(command.c_str());
        r.console = read_file(dir.file("console.txt"));
        r.result = read_file(dir.file(result_name));
        return r;
    }

    TempDir dir;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The section keywords of the file in order: words at the start of a line beginning with "_".
std::vector<std::string> sections(const std::string& text) {
    std::vector<std::string> keys;
    for (const std::string& line : lines_of(text)) {
        if (line.empty() || line[0] != '_') continue;
        keys.push_back(line.substr(0, line.find(' ')));
    }
    return keys;
}

std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The text between the first occurrences of two markers (from included, to excluded).
std::string cut(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t a = text.find(from);
    const std::size_t b = text.find(to, a);
    if (a == std::string::npos || b == std::string::npos) return text;
    return text.substr(0, a) + text.substr(b);
}

TEST_F(EndToEnd, StrongQtlIsFoundWithItsPositionAndSigns) {
    simulate(kStrongQtl);
    const ProgramRun r = run(RunSettings());
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result.rfind("// Result file of Brenvolant\n\n\n_trait 1 weight\n\n", 0), 0u);

    const std::vector<std::string> expected_order = {"_trait",          "_selected_interval",
                                                     "_plot_interval",  "_critical_value",
                                                     "_interval",       "_plot_QTL",
                                                     "_critical_value", "_interval",
                                                     "_distance",       "_variance_components",
                                                     "_QTL_effect",     "_QTL_heritability"};
    EXPECT_EQ(sections(r.result), expected_order);

    const std::vector<std::string> lines = lines_of(r.result);
    std::size_t table = 0;
    while (table < lines.size() && lines[table] != "_QTL_effect") ++table;
    ASSERT_LT(table + 2, lines.size());

    // The simulator names markers C1M1 ... C2M8: name width 2 * 4 + 5 = 13; four decimals give
    // the number width 12.
    const std::size_t name_width = 13, range_at = 10 + name_width + 12, effects_at = range_at + 15;
    std::string header = padded("QTL", 10) + padded("interval", name_width) +
                         padded("position", 12) + padded("range", 15);
    for (const char* name : {"A_m", "A_Em", "D_m", "D_Em"}) {
        header += padded(name, 12) + padded("SE", 12) + padded("P-Value", 12);
    }
    EXPECT_EQ(lines[table + 1], header + ";");

    // The first QTL row: chromosome 1, a support range around 35 cM, both additive effects
    // positive, four decimals for estimates and six for P-values.
    const std::string row = lines[table + 2];
    ASSERT_EQ(row.back(), ';');
    EXPECT_EQ(row.size(), header.size() + 1);
    EXPECT_EQ(row.substr(0, 2), "1-");
    const std::regex range_cell("(\\d+\\.\\d)-(\\d+\\.\\d) *");
    std::smatch range;
    const std::string range_text = row.substr(range_at, 15);
    ASSERT_TRUE(std::regex_match(range_text, range, range_cell)) << row;
    EXPECT_LE(std::stod(range[1]), 35.0);
    EXPECT_GE(std::stod(range[2]), 35.0);
    const std::regex effect("-?\\d+\\.\\d{4} *");
    const std::regex p_value("\\d\\.\\d{6} *");
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        const std::size_t at = effects_at + 36 * kind;
        EXPECT_TRUE(std::regex_match(row.substr(at, 12), effect)) << row;
        EXPECT_TRUE(std::regex_match(row.substr(at + 12, 12), effect)) << row;
        EXPECT_TRUE(std::regex_match(row.substr(at + 24, 12), p_value)) << row;
    }
    EXPECT_GT(std::stod(row.substr(effects_at, 12)), 0.0);       // Am
    EXPECT_GT(std::stod(row.substr(effects_at + 36, 12)), 0.0);  // Ae

    // Variance components: three lines, the shares in cells of 15.
    std::size_t variance = 0;
    while (variance < lines.size() && lines[variance].rfind("_variance_components", 0) != 0) {
        ++variance;
    }
    ASSERT_LT(variance + 2, lines.size());
    EXPECT_EQ(lines[variance + 1], padded("V(Am)/V(P)", 15) + padded("V(Ae)/V(P)", 15) +
                                       padded("V(Dm)/V(P)", 15) + padded("V(De)/V(P)", 15) +
                                       padded("V(e)/V(p)", 15));
    EXPECT_TRUE(std::regex_match(lines[variance + 2], std::regex("(\\d+\\.\\d{4} *){5}")));
}

TEST_F(EndToEnd, PopulationWithoutQtlsHasNoEffectTable) {
    simulate("");
    const ProgramRun r = run(RunSettings());
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.result.find("_QTL_effect"), std::string::npos);
    EXPECT_EQ(r.result.find("_variance_components"), std::string::npos);
    EXPECT_EQ(r.result.find("_QTL_heritability"), std::string::npos);
    // The profile's F line ends the block, followed by the line ends around the empty
    // heritability text.
    const std::string tail = " ;\n\n\n\n\n";
    ASSERT_GE(r.result.size(), tail.size());
    EXPECT_EQ(r.result.substr(r.result.size() - tail.size()), tail);
}

TEST_F(EndToEnd, FdrThresholdsAndJackknifeEstimationRun) {
    simulate(kStrongQtl);
    RunSettings s;
    s.permutations = 0;
    s.gibbs = 0;
    const ProgramRun r = run(s);
    ASSERT_EQ(r.status, 0) << r.console;
    EXPECT_NE(r.result.find("_QTL_effect\n"), std::string::npos);
    EXPECT_NE(r.result.find("\n1-"), std::string::npos);
}

TEST_F(EndToEnd, ConsoleShowsTheStagesInOrder) {
    simulate(kStrongQtl);
    const ProgramRun r = run(RunSettings());
    ASSERT_EQ(r.status, 0) << r.console;
    std::size_t at = 0;
    for (const char* stage :
         {"Marker interval selection ......\n\n", "Marker interval selection complete!\n\n",
          "1D genome scan for single-locus effect QTLs ......\n\n", "1D genome scan complete!\n\n",
          "Now perform genetic effect estimation ......\n\n",
          "Computation complete, have fun!\n\n"}) {
        SCOPED_TRACE(stage);
        at = r.console.find(stage, at);
        ASSERT_NE(at, std::string::npos) << r.console;
    }
}

TEST_F(EndToEnd, TwoRunsGiveIdenticalResultFiles) {
    simulate(kStrongQtl);
    const ProgramRun first = run(RunSettings(), "first.txt");
    const ProgramRun second = run(RunSettings(), "second.txt");
    ASSERT_EQ(first.status, 0) << first.console;
    ASSERT_FALSE(first.result.empty());
    EXPECT_EQ(first.result, second.result);
}

TEST_F(EndToEnd, DisplayFlagsChangeExactlyTheirSections) {
    simulate(kStrongQtl);
    const ProgramRun base = run(RunSettings());
    ASSERT_EQ(base.status, 0) << base.console;
    ASSERT_NE(base.result.find("_QTL_effect"), std::string::npos);
    EXPECT_EQ(base.result.find("_all_peaks_1D"), std::string::npos);

    // Without F values the selection sections and the profile go, nothing else.
    RunSettings quiet;
    quiet.show_F = 0;
    const ProgramRun no_F = run(quiet);
    ASSERT_EQ(no_F.status, 0) << no_F.console;
    EXPECT_EQ(no_F.result.find("_plot_QTL"), std::string::npos);
    EXPECT_EQ(no_F.result.find("_selected_interval"), std::string::npos);
    EXPECT_EQ(no_F.result, cut(base.result, "_selected_interval", "_variance_components"));

    // All peaks adds its block between the variance components and the effect table.
    RunSettings peaks;
    peaks.show_all_peaks = 1;
    const ProgramRun all = run(peaks);
    ASSERT_EQ(all.status, 0) << all.console;
    const std::size_t block = all.result.find("_all_peaks_1D\n_critical_value ");
    ASSERT_NE(block, std::string::npos);
    EXPECT_LT(all.result.find("_variance_components"), block);
    EXPECT_LT(block, all.result.find("_QTL_effect"));
    EXPECT_EQ(cut(all.result, "_all_peaks_1D", "_QTL_effect"), base.result);
}

// The whole result file of a small population against the reviewed copy that
// tests/mapping/golden/regenerate.sh writes.
TEST_F(EndToEnd, ResultFileMatchesTheGoldenCopy) {
    const std::string golden = BRV_SOURCE_DIR "/tests/mapping/golden/";
    dir.write("map.txt", read_file(golden + "map.txt"));
    dir.write("data.txt", read_file(golden + "data.txt"));
    const ProgramRun r = run(read_file(golden + "brenvolant.conf"), "result.txt");
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string expected = read_file(golden + "result.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(r.result, expected);
}

// Epistasis mapping of a small population with an interacting pair without main effects, against
// its reviewed copy; without the 2D scan the same data give no 2D sections, and with one
// single-locus QTL no pair at all.
TEST_F(EndToEnd, EpistasisResultFileMatchesTheGoldenCopyAndTheBranchesDiffer) {
    const std::string golden = BRV_SOURCE_DIR "/tests/mapping/golden/epistasis/";
    dir.write("map.txt", read_file(golden + "map.txt"));
    dir.write("data.txt", read_file(golden + "data.txt"));
    const std::string conf = read_file(golden + "brenvolant.conf");
    const ProgramRun r = run(conf, "result.txt");
    ASSERT_EQ(r.status, 0) << r.console;
    const std::string expected = read_file(golden + "result.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(r.result, expected);
    EXPECT_NE(r.console.find("Partial 2D genome scan complete!\n\n"), std::string::npos);

    const ProgramRun no_2D = run(conf + "_2D_scan 0\n", "result.txt");
    ASSERT_EQ(no_2D.status, 0) << no_2D.console;
    EXPECT_NE(no_2D.console.find("1D genome scan complete!\n\n"
                                 "searching for epistasis among single-locus effect QTLs......\n\n"
                                 "searching for epistasis complete......\n\n"
                                 "Now perform genetic effect estimation ......"),
              std::string::npos);
    EXPECT_EQ(no_2D.console.find("Partial 2D"), std::string::npos);
    for (const char* section : {"_plot_epistasis", "_all_peaks_2D", "_epistasis_effect"}) {
        EXPECT_EQ(no_2D.result.find(section), std::string::npos) << section;
    }
    // The pair table of the interaction sections was never filled: all zeros.
    std::string zeros;
    for (int k = 0; k < 14; ++k) zeros += "0.00\t";  // 14 candidate intervals
    EXPECT_NE(no_2D.result.find("_critical_value_2D: 0.00\ninterval_i: ;\ninterval_j: ;\n" + zeros +
                                ";\n"),
              std::string::npos);
}

// A QTL on chromosome 1 at 35 cM whose maternal effect is +2 in the first environment and -2 in
// the last, on top of small main effects.
std::string interaction_qtl(int environments) {
    return "_QTL 1 35 0.3 0.6 0.0 0.0\n_QTLByEnvironment E1 2.0 0 0 0\n_QTLByEnvironment E" +
           std::to_string(environments) + " -2.0 0 0 0\n";
}

std::string environment_design(int environments, int replications, bool every_cell) {
    std::string design = "_Environments";
    for (int e = 1; e <= environments; ++e) design += " E" + std::to_string(e);
    design += "\n_Replications";
    for (int r = 1; r <= replications; ++r) design += " R" + std::to_string(r);
    design += std::string("\n_Measure ") + (every_cell ? "all" : "once") + "\n";
    design += "_EnvironmentEffects";
    for (int e = 0; e < environments; ++e) design += " " + std::to_string(0.5 * e);
    return design + "\n";
}

TEST_F(EndToEnd, QtlByEnvironmentEffectsAreFoundWithTheirSigns) {
    const struct {
        const char* name;
        int environments, replications;
        bool every_cell;
        const char* population;
    } cases[] = {
        {"2 environments, no replications", 2, 1, true, "_Mothers 60\n_SeedsPerMother 4\n"},
        {"3 environments x 2 replications", 3, 2, true, "_Mothers 40\n_SeedsPerMother 4\n"},
        {"2 x 2, each seed once", 2, 2, false, "_Mothers 100\n_SeedsPerMother 6\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int E = c.environments;
        simulate_description(description(
            interaction_qtl(E), environment_design(E, c.replications, c.every_cell), c.population));
        const ProgramRun r = run(RunSettings());
        ASSERT_EQ(r.status, 0) << r.console;
        EXPECT_EQ(r.console.find("not available"), std::string::npos);

        const std::vector<std::string> lines = lines_of(r.result);
        std::size_t table = 0;
        while (table < lines.size() && lines[table] != "_QTL_effect") ++table;
        ASSERT_LT(table + 2, lines.size()) << r.result;

        // Name width 13, number width 12: four QTL cells, then per kind its three effect cells
        // and three per environment.
        const std::size_t effects_at = 10 + 13 + 12 + 15, kind_width = 36 * (1 + E);
        std::string header = padded("QTL", 10) + padded("interval", 13) + padded("position", 12) +
                             padded("range", 15);
        const char* names[] = {"A_m", "A_Em", "D_m", "D_Em"};
        const char* interactions[] = {"A_mE", "A_EmE", "D_mE", "D_EmE"};
        for (int kind = 0; kind < 4; ++kind) {
            header += padded(names[kind], 12) + padded("SE", 12) + padded("P-Value", 12);
            for (int e = 1; e <= E; ++e) {
                header += padded(interactions[kind] + std::to_string(e), 12) + padded("SE", 12) +
                          padded("P-Value", 12);
            }
        }
        EXPECT_EQ(lines[table + 1], header + ";");

        // The row of the QTL on chromosome 1 within 5 cM of 35 cM.
        bool found = false;
        for (std::size_t row = table + 2; row < lines.size() && !lines[row].empty(); ++row) {
            const std::string& text = lines[row];
            EXPECT_EQ(text.size(), effects_at + 4 * kind_width + 1) << text;
            if (text.substr(0, 2) != "1-" || std::fabs(std::stod(text.substr(23, 12)) - 35) > 5) {
                continue;
            }
            found = true;
            // The main effect and the random interactions share the maternal columns, so only
            // their sums are pinned down: the QTL's maternal effect in the first and the last
            // environment, and their difference.
            const double main = std::stod(text.substr(effects_at, 12));
            const double first = std::stod(text.substr(effects_at + 36, 12));
            const double last = std::stod(text.substr(effects_at + 36 * E, 12));
            EXPECT_GT(main + first, 0.0) << text;
            EXPECT_LT(main + last, 0.0) << text;
            EXPECT_GT(first - last, 2.0) << text;
        }
        EXPECT_TRUE(found) << r.result;

        // The heritability block has the sum and one column per environment for every kind.
        const std::size_t heritability = r.result.find("_QTL_heritability\n");
        ASSERT_NE(heritability, std::string::npos);
        const std::string h_header = lines_of(r.result.substr(heritability))[1];
        EXPECT_EQ(h_header.size(), 10u + 15u * (4 + 4 * (1 + E)));
        EXPECT_NE(r.result.find("V(AmE)/V(P)"), std::string::npos);
    }
}

// The lines of one file in two orders, environment by environment and seed by seed: the
// designs have the same columns either way, so the results are the same. (Permutations shuffle
// the residuals by position over all observations, so permutation thresholds follow the line
// order; false-discovery-rate thresholds do not.)
TEST_F(EndToEnd, InterleavedEnvironmentsGiveTheSameResultFile) {
    simulate_description(description(interaction_qtl(3), environment_design(3, 1, true),
                                     "_Mothers 40\n_SeedsPerMother 4\n"));
    RunSettings s;
    s.permutations = 0;
    const ProgramRun sorted = run(s, "sorted.txt");
    ASSERT_EQ(sorted.status, 0) << sorted.console;

    std::vector<std::string> lines;
    {
        std::istringstream in(read_file(dir.file("data.txt")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::size_t begin = 0, end = 0;
    while (lines[begin] != "*TraitBegin*") ++begin;
    while (lines[end] != "*TraitEnd*") ++end;
    const std::size_t first = begin + 2, count = end - first, seeds = count / 3;
    ASSERT_EQ(count, 3 * seeds);
    std::vector<std::string> interleaved(lines.begin(), lines.begin() + first);
    for (std::size_t s = 0; s < seeds; ++s) {
        for (std::size_t e = 0; e < 3; ++e) interleaved.push_back(lines[first + e * seeds + s]);
    }
    interleaved.insert(interleaved.end(), lines.begin() + end, lines.end());
    std::string text;
    for (const std::string& line : interleaved) text += line + "\n";
    dir.write("data.txt", text);
    const ProgramRun shuffled = run(s, "interleaved.txt");
    ASSERT_EQ(shuffled.status, 0) << shuffled.console;
    EXPECT_EQ(shuffled.result, sorted.result);
}

// Every variant from the entry point on a small population: the class pair of its environments
// and _map_epistasis writes its own sections.
TEST_F(EndToEnd, EveryVariantWritesItsOwnSections) {
    const struct {
        const char* name;
        int environments;
        int epistasis;
        const char* trait_line;
        const char* variance;
        const char* qtl_header;  // the first interaction cell of the QTL table, if any
    } cases[] = {
        {"single locus", 1, 0, "_trait 1 weight\n", "_variance_components ( ", nullptr},
        {"environments", 2, 0, "_trait 1 weight\n", "_variance_components ( ", "A_mE1 "},
        {"epistasis", 1, 1, "_trait1 weight\n", "_Variance_components(", nullptr},
        {"epistasis with environments", 2, 1, "_trait1 weight\n", "_Variance_components(", "AmE1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simulate_description(description(kStrongQtl,
                                         c.environments > 1
                                             ? environment_design(c.environments, 1, true)
                                             : std::string(kOneEnvironment),
                                         "_Mothers 40\n_SeedsPerMother 4\n"));
        RunSettings s;
        s.epistasis = c.epistasis;
        const ProgramRun r = run(s);
        ASSERT_EQ(r.status, 0) << r.console;
        EXPECT_NE(r.result.find(c.trait_line), std::string::npos);
        EXPECT_NE(r.result.find(c.variance), std::string::npos);
        EXPECT_EQ(r.result.find("_plot_interval_interaction") != std::string::npos,
                  c.epistasis == 1);
        EXPECT_EQ(r.console.find("Partial 2D genome scan for epistasis") != std::string::npos,
                  c.epistasis == 1);
        const std::size_t table = r.result.find("_QTL_effect\n");
        ASSERT_NE(table, std::string::npos) << r.result;
        const std::string header = r.result.substr(table, r.result.find('\n', table + 12) - table);
        EXPECT_EQ(header.find("E1 ") != std::string::npos, c.qtl_header != nullptr) << header;
        if (c.qtl_header) EXPECT_NE(header.find(c.qtl_header), std::string::npos) << header;
    }
}

// Two QTLs whose maternal additive effects interact, more strongly in the first environment and
// the other way round in the last: the pair is found, and its line holds the main and the
// environment cells of the four kinds.
TEST_F(EndToEnd, EpistasisByEnvironmentPairIsFound) {
    for (int E : {2, 3}) {
        SCOPED_TRACE(E);
        const std::string last = "E" + std::to_string(E);
        simulate_description(
            description("_QTL 1 35 0.8 0.6 0 0\n_QTL 2 45 0.8 0.6 0 0\n_Epistasis 1 2 1.0 0 0 0\n"
                        "_EpistasisByEnvironment E1 1.5 0 0 0\n_EpistasisByEnvironment " +
                            last + " -1.5 0 0 0\n",
                        environment_design(E, 1, true), "_Mothers 60\n_SeedsPerMother 4\n"));
        RunSettings s;
        s.epistasis = 1;
        const ProgramRun r = run(s);
        ASSERT_EQ(r.status, 0) << r.console;

        const std::vector<std::string> lines = lines_of(r.result);
        std::size_t table = 0;
        while (table < lines.size() && lines[table] != "_epistasis_effect") ++table;
        ASSERT_LT(table + 2, lines.size()) << r.result;
        // Two sets of identity cells (10, 13, 12, 15), then 4 x (3 + 3 E) cells of 12.
        const std::size_t identity = 2 * (10 + 13 + 12 + 15);
        EXPECT_EQ(lines[table + 1].size(), identity + 4 * (3 + 3 * E) * 12 + 1);
        EXPECT_NE(lines[table + 1].find("AmAmE" + std::to_string(E) + " "), std::string::npos);
        bool found = false;
        for (std::size_t row = table + 2; row < lines.size() && !lines[row].empty(); ++row) {
            const std::string& text = lines[row];
            EXPECT_EQ(text.size(), identity + 4 * (3 + 3 * E) * 12 + 1) << text;
            const std::string j = text.substr(identity / 2, 2);
            if (text.substr(0, 2) != "1-" || j != "2-") continue;
            found = true;
            // The pair's maternal-by-maternal effect in the first and the last environment.
            const double main = std::stod(text.substr(identity, 12));
            const double first = std::stod(text.substr(identity + 36, 12));
            const double final = std::stod(text.substr(identity + 36 * E, 12));
            EXPECT_GT(main + first, main + final) << text;
        }
        EXPECT_TRUE(found) << r.result;
        EXPECT_NE(r.result.find("h^2(AmAmE1)"), std::string::npos);
        EXPECT_NE(r.result.find("V(AmAmE)/V(p)"), std::string::npos);
    }
}

}  // namespace

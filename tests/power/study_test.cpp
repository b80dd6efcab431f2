// The power study: design values, the in-process analysis against the program itself, and the
// whole tool's outputs for different thread counts.
#include "power/study.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "app/settings.h"
#include "power/tables.h"
#include "sim/simulator.h"
#include "tests/support/test_support.h"

namespace {

const std::string kProgram = BRV_BINARY_DIR "/brenvolant";
const std::string kSimulator = BRV_BINARY_DIR "/sim/brenvolant-sim";
const std::string kPower = BRV_BINARY_DIR "/power/brenvolant-power";

// Two chromosomes of six markers 10 cM apart, 200 seeds; a strong QTL and a weak one.
const char kDescription[] =
    "_Chromosomes 2\n_MarkerNumbers 6\n_MarkerSpacing 10\n_mothers 40  # of F2 plants\n"
    "_SeedsPerMother 5\n_Mean 20\n_ResidualSD 1\n_QTL 1 25 0.9 0.7 0.0 0.3\n"
    "_QTL 2 12 0.0 0.25 0.0 0.0\n_Seed 77\n";

const char kSettings[] =
    "_map_epistasis 0\n_Permutation_times 100\n_Gibbs_sample_size 1000\n_max_decimal 4\n";

StudyPlan plan_of(const std::string& key) {
    StudyPlan plan;
    plan.description_text = kDescription;
    plan.description_name = "test.sim";
    plan.vary_key = key;
    return plan;
}

std::string fixed(double x, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return buffer;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

TEST(PowerStudy, DesignValueReplacesTheKeyInAnyCase) {
    const PopulationDescription d = design_description(plan_of("_Mothers"), "35");
    EXPECT_EQ(d.mothers, 35);
    EXPECT_EQ(d.seeds_per_mother, 5);
    ASSERT_EQ(d.qtls.size(), 2u);
    EXPECT_EQ(d.seed, 77u);
    EXPECT_EQ(design_description(plan_of("_ResidualSD"), "2.5").residual_sd, 2.5);      // was given
    EXPECT_EQ(design_description(plan_of("_TraitMissing"), "0.1").trait_missing, 0.1);  // was not

    const std::vector<PlantedQtl> planted = planted_qtls(d);
    ASSERT_EQ(planted.size(), 2u);
    EXPECT_EQ(planted[1].chromosome, 1);
    EXPECT_EQ(planted[1].position, 12.0);
    EXPECT_EQ(planted[1].effects[1], 0.25);
    EXPECT_EQ(replicate_seed(d, 0), 77u);
    EXPECT_EQ(replicate_seed(d, 3), 80u);

    EXPECT_EQ(failure_text([] { design_description(plan_of("_qtl"), "1 2 0 0 0 0"); }),
              "--vary cannot vary _qtl, a key that may be given several times");
    EXPECT_EQ(
        failure_text([] { design_description(plan_of("_EpistasisByEnvironment"), "Y1 1 0 0 0"); }),
        "--vary cannot vary _EpistasisByEnvironment, a key that may be given several times");
    const std::string bad = failure_text([] { design_description(plan_of("_Mothers"), "ten"); });
    EXPECT_NE(bad.find("test.sim with _Mothers=ten"), std::string::npos) << bad;
    EXPECT_NE(bad.find("\"_Mothers\""), std::string::npos) << bad;
}

// The rows of a result-file table, split into words: the lines after the keyword and the header.
std::vector<std::vector<std::string>> table_rows(const std::string& result, const char* keyword) {
    std::vector<std::vector<std::string>> rows;
    const std::size_t table = result.find(keyword);
    if (table == std::string::npos) return rows;
    std::istringstream lines(result.substr(table));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty()) rows.push_back(words_of(line));
    return rows;
}

// The cells of a locus (label, interval, position, range) and of four effects (estimate, SE, P).
void expect_locus_cells(const std::vector<std::string>& row, std::size_t at, const ReportedQtl& r) {
    EXPECT_EQ(row[at].substr(0, row[at].find('-')), std::to_string(r.chromosome + 1));
    EXPECT_EQ(row[at + 2], fixed(r.position, 1));
    EXPECT_EQ(row[at + 3], fixed(r.low, 1) + "-" + fixed(r.high, 1));
}

// The cells of four effects (estimate, SE, P) from column at; with environments each kind is
// followed by its cells per environment in data order, order[e] being the description's index of
// data environment e.
template <typename Reported>
void expect_effect_cells(const std::vector<std::string>& row, std::size_t at, const Reported& r,
                         const std::vector<int>& order) {
    const std::size_t E = order.size() > 1 ? order.size() : 0;
    ASSERT_EQ(r.env_estimate.empty(), E == 0);
    for (std::size_t kind = 0; kind < 4; ++kind) {
        const std::size_t k = at + 3 * (E + 1) * kind;
        EXPECT_EQ(row[k], fixed(r.estimate[kind], 4));
        EXPECT_EQ(row[k + 1], fixed(r.se[kind], 4));
        EXPECT_EQ(row[k + 2], fixed(r.p[kind], 6));
        for (std::size_t e = 0; e < E; ++e) {
            const std::size_t d = static_cast<std::size_t>(order[e]), c = k + 3 * (e + 1);
            EXPECT_EQ(row[c], fixed(r.env_estimate[d][kind], 4));
            EXPECT_EQ(row[c + 1], fixed(r.env_se[d][kind], 4));
            EXPECT_EQ(row[c + 2], fixed(r.env_p[d][kind], 6));
        }
    }
}

// The description's environments by first appearance among the observed values.
std::vector<int> environment_order(const SimulatedPopulation& population) {
    std::vector<int> order;
    for (const SimulatedObservation& o : population.observations)
        if (!o.missing && std::find(order.begin(), order.end(), o.environment) == order.end())
            order.push_back(o.environment);
    return order;
}

// Three environments measured once each, a QTL that changes with them; for the epistasis case a
// second locus and a pair that changes too.
const char kEnvironments[] =
    "_Environments Y1 Y2 Y3\n_Measure once\n_QTLByEnvironment Y2 1.5 0 0 0\n";
const char kPair[] = "_Epistasis 1 2 1.0 0.8 0 0\n";
const char kPairByEnvironment[] = "_EpistasisByEnvironment Y3 1.5 0 0 0\n";

// The replicate analysed in memory gives the tables that the program prints for the files the
// simulator writes from the same description: the QTL table of the single-locus analysis, the
// epistasis table of the epistasis analysis, with their columns per environment where there are
// several.
TEST(PowerStudy, InProcessAnalysisAgreesWithTheProgramOnTheSimulatedFiles) {
    const std::string epistasis = std::string(kSettings) + "_map_epistasis 1\n";
    const struct {
        const char* name;
        std::string settings, description;
    } cases[] = {
        {"single-locus", kSettings, kDescription},
        {"epistasis", epistasis, std::string(kDescription) + kPair},
        {"environments", kSettings, std::string(kDescription) + kEnvironments},
        {"epistasis with environments", epistasis,
         std::string(kDescription) + kEnvironments + kPair + kPairByEnvironment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("test.sim", c.description);
        dir.write("brenvolant.conf", c.settings);
        const std::string command = "cd '" + dir.path() + "' && '" + kSimulator +
                                    "' test.sim > sim.log 2>&1 && '" + kProgram +
                                    "' map.txt data.txt result.txt > console.txt 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0)
            << read_file(dir.file("sim.log")) << read_file(dir.file("console.txt"));
        const std::string result = read_file(dir.file("result.txt"));

        ScopedSettings scoped;
        std::istringstream conf(c.settings);
        load_settings(conf);
        StudyPlan plan = plan_of("");
        plan.description_text = c.description;
        const PopulationDescription d = design_description(plan, "");
        const SimulatedPopulation population = simulate(d);
        const std::vector<int> order = environment_order(population);
        const std::size_t E = order.size() > 1 ? order.size() : 0;
        const Analysis a = analyse_population(d, population);
        EXPECT_EQ(a.epistasis, c.settings == epistasis);
        const auto qtl_rows = table_rows(result, "_QTL_effect");
        ASSERT_EQ(a.qtls.size(), qtl_rows.size());  // the lines kept in the table
        ASSERT_FALSE(qtl_rows.empty());
        for (std::size_t q = 0; q < qtl_rows.size(); ++q) {
            SCOPED_TRACE(q);
            ASSERT_EQ(qtl_rows[q].size(), 4u + 12u * (E + 1) + 1u);
            expect_locus_cells(qtl_rows[q], 0, a.qtls[q]);
            expect_effect_cells(qtl_rows[q], 4, a.qtls[q], order);
        }
        if (!a.epistasis) continue;
        const auto rows = table_rows(result, "_epistasis_effect");
        ASSERT_EQ(a.pairs.size(), rows.size());
        ASSERT_FALSE(rows.empty()) << result;
        for (std::size_t m = 0; m < rows.size(); ++m) {
            SCOPED_TRACE(m);
            ASSERT_EQ(rows[m].size(), 8u + 12u * (E + 1) + 1u);
            expect_locus_cells(rows[m], 0, a.pairs[m].i);
            expect_locus_cells(rows[m], 4, a.pairs[m].j);
            expect_effect_cells(rows[m], 8, a.pairs[m], order);
        }
    }
}

// Two design values of five replicates, twice on four threads and once on one: the same bytes.
TEST(PowerStudy, OutputsDoNotDependOnTheThreadCount) {
    TempDir dir;
    dir.write("test.sim", kDescription);
    dir.write("analysis.conf", kSettings);
    const char* const kFiles[] = {"replicates.tsv", "qtls.tsv",  "summary.tsv",
                                  "reported.tsv",   "pairs.tsv", "power.svg"};
    std::vector<std::vector<std::string>> outputs;
    for (const char* threads : {"1", "4", "4"}) {
        const std::string out = std::string("out") + std::to_string(outputs.size());
        const std::string command = "cd '" + dir.path() + "' && '" + kPower +
                                    "' test.sim analysis.conf --replicates 5 --vary "
                                    "_SeedsPerMother=3,5 --threads " +
                                    threads + " --out " + out + " > " + out + ".log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir.file(out + ".log"));
        std::vector<std::string> texts;
        for (const char* f : kFiles) texts.push_back(read_file(dir.file(out + "/" + f)));
        outputs.push_back(texts);
    }
    for (std::size_t f = 0; f < outputs[0].size(); ++f) {
        SCOPED_TRACE(kFiles[f]);
        EXPECT_FALSE(outputs[0][f].empty());
        EXPECT_EQ(outputs[1][f], outputs[0][f]);
        EXPECT_EQ(outputs[2][f], outputs[0][f]);
    }

    // Every row of every table has the header's fields; a row per replicate, per replicate and
    // planted QTL, per design value and QTL (with the pooled one), per reported QTL.
    const std::size_t expected_rows[] = {10, 20, 6, 0};
    for (std::size_t f = 0; f < 4; ++f) {
        SCOPED_TRACE(kFiles[f]);
        std::istringstream in(outputs[0][f]);
        std::string line;
        std::getline(in, line);
        const auto fields = [](const std::string& l) {
            return 1 + std::count(l.begin(), l.end(), '\t');
        };
        const auto header = fields(line);
        std::size_t rows = 0;
        while (std::getline(in, line)) {
            ++rows;
            EXPECT_EQ(fields(line), header) << line;
        }
        if (expected_rows[f]) {
            EXPECT_EQ(rows, expected_rows[f]);
        } else {
            EXPECT_GT(rows, 0u);
        }
    }
    EXPECT_NE(outputs[0][0].find("_SeedsPerMother\t5\t5\t81\tok"), std::string::npos);
    // The curve: a polyline of two points per planted QTL, and one for the false positives.
    const std::string& svg = outputs[0][5];
    const std::regex polyline("<polyline[^>]*points=\"([^\"]*)\"");
    int lines = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), polyline);
         it != std::sregex_iterator(); ++it, ++lines)
        EXPECT_EQ(words_of((*it)[1]).size(), 2u);
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

// By-environment effects are read in the order the environments first appear in the data and
// compared in the description's order: the planted +2 and -2 must come back in their places, for
// a QTL in the environment analysis and for a QTL and a pair in the epistasis analysis, and the
// interaction table lists them.
TEST(PowerStudy, InteractionEffectsAreComparedEnvironmentByEnvironment) {
    const std::string description =
        "_Chromosomes 2\n_MarkerNumbers 6\n_MarkerSpacing 10\n_Mothers 60\n_SeedsPerMother 6\n"
        "_Environments Y1 Y2 Y3\n_Measure once\n_ResidualSD 1\n_QTL 1 25 0.8 0.6 0 0\n"
        "_QTLByEnvironment Y1 0 0 0 0\n_QTLByEnvironment Y2 2.0 0 0 0\n"
        "_QTLByEnvironment Y3 -2.0 0 0 0\n_Seed 5\n";
    const struct {
        const char* name;
        std::string settings, description;
    } cases[] = {
        {"environments", kSettings, description},
        {"epistasis with environments", std::string(kSettings) + "_map_epistasis 1\n",
         description + "_QTL 2 35 0 0 0 0\n_Epistasis 1 2 1.2 1.0 0 0\n"
                       "_EpistasisByEnvironment Y2 2.0 0 0 0\n"
                       "_EpistasisByEnvironment Y3 -2.0 0 0 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudyPlan plan = plan_of("");
        plan.description_text = c.description;
        const PopulationDescription d = design_description(plan, "");
        const SimulatedPopulation population = simulate(d);
        ASSERT_NE(environment_order(population), (std::vector<int>{0, 1, 2}))
            << "the test needs another first order";

        ScopedSettings scoped;
        std::istringstream conf(c.settings);
        load_settings(conf);
        DesignResult design;
        design.planted = planted_qtls(d);
        design.planted_pairs = planted_pairs(d);
        design.environments = d.environments;
        const Analysis a = analyse_population(d, population);
        ReplicateResult r;
        r.reported = a.qtls;
        r.epistasis = a.epistasis;
        r.reported_pairs = a.pairs;
        r.score = score_replicate(design.planted, a.qtls, 10.0);
        score_pairs(design.planted, design.planted_pairs, a.pairs, 10.0, r.score);
        design.replicates = {r};

        std::vector<const PlantedScore*> scored = {&r.score.planted[0]};
        if (a.epistasis) {
            ASSERT_EQ(r.score.pairs.size(), 1u);
            scored.push_back(&r.score.pairs[0]);
        }
        for (const PlantedScore* s : scored) {
            ASSERT_TRUE(s->found);
            ASSERT_EQ(s->env_sign.size(), 3u);
            EXPECT_EQ(s->env_sign[1][0], 1);
            EXPECT_EQ(s->env_sign[2][0], 1);
            for (std::size_t e = 0; e < 3; ++e) {
                SCOPED_TRACE(e);
                EXPECT_LT(std::fabs(s->env_z[e][0]), 3.0);
            }
        }

        // Per found QTL or pair, environment and kind one row, the planted effect in its place.
        const std::string table = interaction_table("", {design});
        EXPECT_EQ(static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')),
                  1 + 12 * scored.size());
        EXPECT_NE(table.find("\tqtl\t1\tY3\tAmE\t-2\t"), std::string::npos) << table;
        if (a.epistasis) {
            EXPECT_NE(table.find("\tpair\t1x2\tY2\tAmAmE\t2\t"), std::string::npos) << table;
        }
    }
}

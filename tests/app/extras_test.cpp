// The tables, pictures and run record written beside the result file, read back and held
// against the result file of the same run on the bundled example populations.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/xml_check.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Every line split at tabs; each must have the header's number of fields.
Rows read_tsv(const std::string& text) {
    Rows rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> cells = split_at(line, '\t');
        if (!rows.empty()) {
            EXPECT_EQ(cells.size(), rows[0].size()) << line;
        }
        rows.push_back(cells);
    }
    return rows;
}

std::map<std::string, std::size_t> columns(const Rows& rows) {
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < rows.at(0).size(); ++i) at[rows[0][i]] = i;
    return at;
}

// A table cell printed as the result file prints it.
std::string fixed(const std::string& cell, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::strtod(cell.c_str(), nullptr));
    return text;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string word; in >> word;) w.push_back(word);
    return w;
}

// The lines of the result file after the first line that starts with keyword, from `from`.
std::vector<std::string> lines_after(const std::string& text, const std::string& keyword,
                                     std::size_t& from) {
    const std::size_t at = text.find("\n" + keyword, from);
    std::vector<std::string> lines;
    if (at == std::string::npos) return lines;
    std::istringstream in(text.substr(at + 1));
    for (std::string line; std::getline(in, line) && !line.empty();) lines.push_back(line);
    from = at + 1;
    return lines;
}

// Runs the program on map.txt and data.txt of dir into out.txt, after the simulator on
// population.sim when simulate is set; the console's text when either fails, "" otherwise.
std::string run_in(const TempDir& dir, bool simulate) {
    std::string command = "cd '" + dir.path() + "' && ";
    if (simulate) command += "'" BRV_BINARY_DIR "/sim/brenvolant-sim' population.sim > sim.txt && ";
    command += "'" BRV_BINARY_DIR "/brenvolant' map.txt data.txt out.txt > console.txt 2>&1";
    if (std::system(command.c_str()) == 0) return "";
    return "failed: " + read_file(dir.file("console.txt"));
}

class Extras : public ::testing::TestWithParam<const char*> {};

TEST_P(Extras, TablesAndPicturesAgreeWithTheResultFile) {
    TempDir dir;
    const std::string source = std::string(BRV_SOURCE_DIR "/") + GetParam() + "/";
    for (const char* name : {"map.txt", "data.txt", "brenvolant.conf"}) {
        std::filesystem::copy_file(source + name, dir.file(name));
    }
    ASSERT_EQ(run_in(dir, false), "");
    const std::string result = read_file(dir.file("out.txt"));

    // The profile: one row per test point, the result file's lists in the same order.
    const Rows profile = read_tsv(read_file(dir.file("out.profile.tsv")));
    auto p = columns(profile);
    std::size_t from = 0;
    const std::vector<std::string> plot = lines_after(result, "_plot_QTL", from);
    ASSERT_EQ(plot.size(), 5u);
    std::vector<std::string> intervals = words(plot[2]), offsets = words(plot[3]),
                             F = words(plot[4]);
    // Keyword, one word per test point, ";"; the F line has no keyword.
    ASSERT_EQ(intervals.size(), profile.size() + 1);
    ASSERT_EQ(offsets.size(), profile.size() + 1);
    ASSERT_EQ(F.size(), profile.size());
    for (std::size_t i = 1; i < profile.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(profile[i][p["trait"]], "1");
        EXPECT_EQ(profile[i][p["interval"]], intervals[i]);
        EXPECT_EQ(fixed(profile[i][p["offset"]], 2), offsets[i]);
        EXPECT_EQ(fixed(profile[i][p["F"]], 2), F[i - 1]);
        EXPECT_EQ("_critical_value " + fixed(profile[i][p["critical_F"]], 2), plot[1]);
        EXPECT_GE(std::strtod(profile[i][p["neg_log10_p"]].c_str(), nullptr), 0.0);
    }

    // The QTL table: one row per line of the effect table, the same cells unrounded.
    const Rows qtls = read_tsv(read_file(dir.file("out.qtl.tsv")));
    auto q = columns(qtls);
    from = 0;
    const std::vector<std::string> effects = lines_after(result, "_QTL_effect", from);
    ASSERT_GE(effects.size(), 3u) << "the example should have QTLs";
    // Every QTL has its row; the epistasis analysis keeps only the lines of QTLs with a
    // significant effect in the file, so the table may hold more rows than the file has lines.
    ASSERT_GE(qtls.size(), effects.size() - 1);  // keyword and header against the header
    // The file's header names the effect columns (with environments A_mE1 ... after A_m); the
    // table has the same names with _SE and _P for the two cells after each.
    const std::vector<std::string> names = words(effects[1]);
    std::size_t r = 0;
    for (std::size_t line = 2; line < effects.size(); ++line) {
        SCOPED_TRACE(effects[line]);
        const std::vector<std::string> cells = words(effects[line]);
        ASSERT_EQ(cells.size(), names.size());
        // The table's rows in the file's order: the next row it marks as in the file.
        do {
            ++r;
        } while (r < qtls.size() && qtls[r][q["in_result"]] != "1");
        ASSERT_LT(r, qtls.size());
        EXPECT_EQ(qtls[r][q["label"]], cells[0]);
        EXPECT_EQ(fixed(qtls[r][q["position"]], 1), cells[2]);
        const std::vector<std::string>& row = qtls[r];
        EXPECT_EQ(row[q["label"]], cells[0]);
        EXPECT_EQ(row[q["left_marker"]] + "-" + row[q["right_marker"]], cells[1]);
        EXPECT_EQ(fixed(row[q["position"]], 1), cells[2]);
        EXPECT_EQ(fixed(row[q["range_low"]], 1) + "-" + fixed(row[q["range_high"]], 1), cells[3]);
        ASSERT_EQ((names.size() - 5) % 3, 0u);
        for (std::size_t c = 4; c + 1 < names.size(); c += 3) {
            const std::string& name = names[c];
            ASSERT_EQ(q.count(name), 1u) << name;
            EXPECT_EQ(fixed(row[q[name]], 4), cells[c]);
            EXPECT_EQ(fixed(row[q[name + "_SE"]], 4), cells[c + 1]);
            EXPECT_EQ(fixed(row[q[name + "_P"]], 6), cells[c + 2]);
        }
        // F at the peak is the profile's F at the QTL's test point.
        bool found = false;
        for (std::size_t i = 1; i < profile.size(); ++i) {
            if (profile[i][p["interval"]] == row[q["interval"]] &&
                profile[i][p["offset"]] == row[q["offset"]]) {
                EXPECT_EQ(profile[i][p["F"]], row[q["F"]]);
                EXPECT_EQ(profile[i][p["position"]], row[q["position"]]);
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
    while (++r < qtls.size()) EXPECT_EQ(qtls[r][q["in_result"]], "0");  // no line left over

    // The picture: well-formed, with one polyline point per test point.
    std::string error;
    const auto svg = parse_xml(read_file(dir.file("out.profile.1.svg")), error);
    ASSERT_TRUE(svg) << error;
    std::size_t points = 0;
    for (const XmlElement* line : svg->find_all("polyline")) {
        points += words(line->attributes.at("points")).size();
    }
    EXPECT_EQ(points, profile.size() - 1);

    // The page: every picture inline and the QTL table with one row per QTL.
    const auto page = parse_xml(read_file(dir.file("out.html")), error);
    ASSERT_TRUE(page) << error;
    EXPECT_EQ(page->find_all("svg").size(),
              1u + std::filesystem::exists(dir.file("out.grid.1.svg")));
    ASSERT_GE(page->find_all("table").size(), 1u);
    EXPECT_EQ(page->find_all("table")[0]->find_all("tr").size(), qtls.size());

    const std::string record = read_file(dir.file("out.run.txt"));
    EXPECT_NE(record.find("version\tBrenvolant-Seed-1.0\n"), std::string::npos);
    EXPECT_NE(record.find("map\tmap.txt\t" +
                          std::to_string(std::filesystem::file_size(dir.file("map.txt")))),
              std::string::npos);
    EXPECT_NE(record.find("_walk_speed\t"), std::string::npos);
    EXPECT_NE(record.find("1D genome scan\t"), std::string::npos);
    // With environments the labels behind the columns E1, E2, ...: by first appearance among
    // the trait's observed values (the data file's trait lines begin with the label).
    const std::string data_text = read_file(dir.file("data.txt"));
    std::istringstream trait_lines(data_text.substr(data_text.find("*TraitBegin*")));
    std::vector<std::string> labels;
    std::string line;
    std::getline(trait_lines, line);
    std::getline(trait_lines, line);  // the header
    while (std::getline(trait_lines, line) && line.rfind("*TraitEnd*", 0) != 0) {
        const std::vector<std::string> items = words(line);
        if (items.back() == ".;" || items.back() == "NA;") continue;
        if (std::find(labels.begin(), labels.end(), items[0]) == labels.end())
            labels.push_back(items[0]);
    }
    std::string expected = "\n[environments]\ntrait\tcolumn\tlabel\n";
    for (std::size_t e = 0; e < labels.size(); ++e)
        expected += "1\tE" + std::to_string(e + 1) + "\t" + labels[e] + "\n";
    if (data_text.find("_Environments yes") != std::string::npos) {
        EXPECT_GE(labels.size(), 2u);
        EXPECT_NE(record.find(expected), std::string::npos) << record;
    } else {
        EXPECT_EQ(record.find("[environments]"), std::string::npos);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".brenvolant-", 0), std::string::npos)
            << "a temporary file is left";
    }
}

// Three QTLs of which the first and second interact with the third: a 2D scan with peaks.
const char kEpistaticPopulation[] = R"(_Chromosomes 3
_MarkerNumbers 7
_MarkerSpacing 10 14
_Mothers 40
_SeedsPerMother 9
_P1Pollination 0.333333
_MotherMissing 0.02
_SeedMissing 0.02
_TraitMissing 0.02
_Trait weight
_Mean 20
_QTL 1 30 1.2 0.9 0.0 0.3
_QTL 3 45 -0.6 0.8 0.4 0.0
_QTL 2 40 0.0 0.5 0.0 0.0
_Epistasis 1 3 0.0 1.5 0.0 0.0
_Epistasis 2 3 0.0 1.2 0.0 0.0
_Seed 20261222
)";

std::vector<std::string> tab_cells(const std::string& line) {
    std::vector<std::string> cells = split_at(line, '\t');
    if (!cells.empty() && cells.back() == ";") cells.pop_back();
    return cells;
}

// A simulated population in one environment, or the several-environment example mapped with
// epistasis.
class ExtrasOfEpistasis : public ::testing::TestWithParam<bool> {};

TEST_P(ExtrasOfEpistasis, PairAndGridTablesAndTheHeatMapAgreeWithTheResultFile) {
    TempDir dir;
    const bool environments = GetParam();
    if (environments) {
        for (const char* name : {"map.txt", "data.txt"}) {
            std::filesystem::copy_file(BRV_SOURCE_DIR "/examples/environments/" + std::string(name),
                                       dir.file(name));
        }
    } else {
        dir.write("population.sim", kEpistaticPopulation);
    }
    dir.write("brenvolant.conf",
              "_map_epistasis 1\n_2D_scan 1\n_Permutation_times 200\n_Gibbs_sample_size 2000\n");
    ASSERT_EQ(run_in(dir, !environments), "");
    const std::string result = read_file(dir.file("out.txt"));

    // The pairs the result file shows are the table's rows marked in_result, in order.
    const Rows pairs = read_tsv(read_file(dir.file("out.pairs.tsv")));
    auto p = columns(pairs);
    std::size_t from = 0;
    const std::vector<std::string> effects = lines_after(result, "_epistasis_effect", from);
    ASSERT_GE(effects.size(), 3u) << "the population should show epistasis";
    std::size_t shown = 2;
    // The effect columns by the file's header: AmAm (with environments AmAmE1 ...) and so on.
    const std::vector<std::string> names = words(effects[1]);
    for (std::size_t r = 1; r < pairs.size(); ++r) {
        if (pairs[r][p["in_result"]] != "1") continue;
        ASSERT_LT(shown, effects.size());
        const std::vector<std::string> cells = words(effects[shown++]);
        SCOPED_TRACE(effects[shown - 1]);
        ASSERT_EQ(cells.size(), names.size());
        for (int s = 0; s < 2; ++s) {
            const std::string side = s == 0 ? "_i" : "_j";
            EXPECT_EQ(pairs[r][p["label" + side]], cells[4 * s]);
            EXPECT_EQ(fixed(pairs[r][p["position" + side]], 1), cells[4 * s + 2]);
            EXPECT_EQ(fixed(pairs[r][p["range_low" + side]], 1) + "-" +
                          fixed(pairs[r][p["range_high" + side]], 1),
                      cells[4 * s + 3]);
        }
        for (std::size_t c = 8; c + 1 < names.size(); c += 3) {
            ASSERT_EQ(p.count(names[c]), 1u) << names[c];
            EXPECT_EQ(fixed(pairs[r][p[names[c]]], 4), cells[c]);
            EXPECT_EQ(fixed(pairs[r][p[names[c] + "_SE"]], 4), cells[c + 1]);
            EXPECT_EQ(fixed(pairs[r][p[names[c] + "_P"]], 6), cells[c + 2]);
        }
    }
    EXPECT_EQ(shown, effects.size());

    // Their heritabilities as the heritability table names them: h^2(AmAm) is h2_AmAm, and with
    // environments the sum AmAmE is h2_AmAmE and h^2(AmAmE1) h2_AmAmE1.
    from = 0;
    const std::vector<std::string> h2 = lines_after(result, "_epistasis_heritability", from);
    ASSERT_EQ(h2.size(), effects.size());
    const std::vector<std::string> h2_names = words(h2[1]);
    EXPECT_EQ(h2_names.size(), environments ? 2u + 4u * (1 + 1 + 3) : 2u + 4u);
    shown = 2;
    for (std::size_t r = 1; r < pairs.size(); ++r) {
        if (pairs[r][p["in_result"]] != "1") continue;
        const std::vector<std::string> cells = words(h2[shown++]);
        ASSERT_EQ(cells.size(), h2_names.size());
        for (std::size_t c = 2; c < h2_names.size(); ++c) {
            std::string column = h2_names[c];
            if (column.rfind("h^2(", 0) == 0) column = column.substr(4, column.size() - 5);
            ASSERT_EQ(p.count("h2_" + column), 1u) << column;
            EXPECT_EQ(fixed(pairs[r][p["h2_" + column]], 4), cells[c]) << column;
        }
    }

    // Every tested cell of the grid at its place in the result file's grid.
    from = 0;
    const std::vector<std::string> plot = lines_after(result, "_plot_epistasis", from);
    ASSERT_GT(plot.size(), 10u);
    const std::vector<std::string> row_intervals = tab_cells(plot[3]),
                                   column_intervals = tab_cells(plot[5]),
                                   row_offsets = tab_cells(plot[7]),
                                   column_offsets = tab_cells(plot[9]);
    ASSERT_EQ(plot.size(), 10u + row_intervals.size());
    const Rows grid = read_tsv(read_file(dir.file("out.grid.tsv")));
    auto g = columns(grid);
    ASSERT_GT(grid.size(), 1u);
    auto index = [](const std::vector<std::string>& intervals,
                    const std::vector<std::string>& offsets, const std::string& interval,
                    const std::string& offset) {
        for (std::size_t i = 0; i < intervals.size(); ++i) {
            if (intervals[i] == interval && offsets[i] == fixed(offset, 4)) return i;
        }
        ADD_FAILURE() << "no test point " << interval << " " << offset;
        return std::size_t{0};
    };
    for (std::size_t r = 1; r < grid.size(); ++r) {
        const std::size_t i =
            index(row_intervals, row_offsets, grid[r][g["row_interval"]], grid[r][g["row_offset"]]);
        const std::size_t j = index(column_intervals, column_offsets, grid[r][g["column_interval"]],
                                    grid[r][g["column_offset"]]);
        EXPECT_EQ(fixed(grid[r][g["F"]], 4), tab_cells(plot[10 + i]).at(j));
    }

    std::string error;
    const auto svg = parse_xml(read_file(dir.file("out.grid.1.svg")), error);
    ASSERT_TRUE(svg) << error;
    std::size_t cells = 0, peaks = 0;
    for (const XmlElement* rect : svg->find_all("rect")) {
        const auto c = rect->attributes.find("class");
        cells += c != rect->attributes.end() && c->second == "cell";
    }
    for (const XmlElement* circle : svg->find_all("circle")) {
        peaks += circle->attributes.at("class") == "peak";
    }
    EXPECT_EQ(cells, grid.size() - 1);
    if (!environments) {
        EXPECT_GE(peaks, 1u);  // the planted pair without main effects shows in the 2D scan
    }
}

// A simulated population of two traits with a QTL each, analysed: each trait's table rows find
// its own QTL, and the profile table covers both traits.
TEST(ExtrasOfTwoTraits, EachTraitFindsItsOwnPlantedQtl) {
    TempDir dir;
    dir.write("population.sim",
              "_Chromosomes 3\n_MarkerNumbers 7\n_MarkerSpacing 10\n_Mothers 60\n"
              "_SeedsPerMother 5\n_Trait weight oil\n_Mean 20 30\n_ResidualSD 1 0.5\n"
              "_QTL 1 35 1.2 0.9 0 0 0 0 0 0\n_QTL 3 22 0 0 0 0 1.0 0.8 0 0\n_Seed 11\n");
    dir.write("brenvolant.conf",
              "_map_epistasis 0\n_Permutation_times 100\n_Gibbs_sample_size 1000\n");
    ASSERT_EQ(run_in(dir, true), "");
    EXPECT_NE(read_file(dir.file("out.txt")).find("\n_trait 2 oil\n"), std::string::npos);

    const Rows qtls = read_tsv(read_file(dir.file("out.qtl.tsv")));
    auto q = columns(qtls);
    const struct {
        const char* trait;
        const char* chromosome;
        double position;
    } planted[] = {{"1", "1", 35.0}, {"2", "3", 22.0}};
    for (const auto& p : planted) {
        SCOPED_TRACE(p.trait);
        bool found = false;
        for (std::size_t r = 1; r < qtls.size(); ++r) {
            found = found ||
                    (qtls[r][q["trait"]] == p.trait && qtls[r][q["chromosome"]] == p.chromosome &&
                     std::fabs(std::strtod(qtls[r][q["position"]].c_str(), nullptr) - p.position) <
                         10.0);
        }
        EXPECT_TRUE(found) << read_file(dir.file("out.qtl.tsv"));
    }
    const Rows profile = read_tsv(read_file(dir.file("out.profile.tsv")));
    EXPECT_EQ(profile.back()[columns(profile)["trait_name"]], "oil");
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.profile.2.svg")));
}

INSTANTIATE_TEST_SUITE_P(OneAndSeveralEnvironments, ExtrasOfEpistasis, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Environments" : "Simulated");
                         });

TEST(ExtrasNames, AnExtraThatWouldReplaceAnInputIsRefusedBeforeTheRun) {
    TempDir dir;
    std::filesystem::copy_file(BRV_SOURCE_DIR "/examples/map.txt", dir.file("out.qtl.tsv"));
    std::filesystem::copy_file(BRV_SOURCE_DIR "/examples/data.txt", dir.file("data.txt"));
    dir.write("brenvolant.conf", "_map_epistasis 0\n");
    const std::string command = "cd '" + dir.path() +
                                "' && '" BRV_BINARY_DIR
                                "/brenvolant' out.qtl.tsv data.txt out.txt > console.txt 2>&1";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 255);
    EXPECT_NE(read_file(dir.file("console.txt"))
                  .find("The file \"out.qtl.tsv\" written beside the result would replace the "
                        "map file! Please use another result name.\n"),
              std::string::npos)
        << read_file(dir.file("console.txt"));
    EXPECT_EQ(read_file(dir.file("out.qtl.tsv")), read_file(BRV_SOURCE_DIR "/examples/map.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt")));
}

std::string population_name(const ::testing::TestParamInfo<const char*>& info) {
    const char* const names[] = {"Example", "Golden", "Environments"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(BundledPopulations, Extras,
                         ::testing::Values("examples", "tests/mapping/golden",
                                           "examples/environments"),
                         population_name);

}  // namespace

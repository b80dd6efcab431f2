/*
 * Compares sections of the result file with their expected text, from the file header through
 * profile, peaks, effects and variance to heritability. Some functions write to a stream, others
 * return a string, and peak rows arrive as finished cells built with ResultCells. The caller must
 * therefore give header and rows the same widths. Keywords, semicolons and empty lines mark where
 * a section begins and ends, so they are compared as strictly as the figures.
 */
#include "report/single_locus_sections.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(ResultSections, FileHeaderAndTraitLineAreFollowedByEmptyLines) {
    std::ostringstream out;
    ResultSections::write_file_header(out);
    ResultSections::write_trait_line(out, 0, "oil");
    EXPECT_EQ(out.str(), "// Result file of Brenvolant\n\n\n_trait 1 oil\n\n");
}

TEST(ResultSections, ProfileListsTestPointsAndEndsWithAnEmptyLine) {
    std::ostringstream out;
    // Interval, distance and F are parallel lists, one entry per test point. The F list has no
    // keyword and is known by its place after _distance.
    ResultSections::write_profile(out, 3.14159, {1, 1, 2}, {0.0, 1.0, 0.0}, {0.5, 12.345, 7.0});
    EXPECT_EQ(out.str(),
              "_plot_QTL\n"
              "_critical_value 3.14\n"
              "_interval 1 1 2 ;\n"
              "_distance 0.00 1.00 0.00 ;\n"
              "0.50 12.35 7.00 ;\n"
              "\n");
}

TEST(ResultSections, AllPeaksTextIsEmptyWithoutPeaks) {
    EXPECT_EQ(ResultSections::all_peaks_text(2.0, 12, 12, {}, {}), "");
}

TEST(ResultSections, AllPeaksTextHasOneLinePerPeak) {
    std::vector<std::string> peaks;
    // Each row is prepared with width 12, a width all_peaks_text is also given for its header, and
    // its F is added from the list at the same index.
    for (const ResultCells::Locus& locus :
         {ResultCells::Locus{0, 1, "m2-m3", 15.0}, ResultCells::Locus{1, 0, "n1-n2", 3.0}}) {
        std::ostringstream cells;
        ResultCells::qtl_cells(cells, locus, 12, false, 0.0, 0.0);
        peaks.push_back(cells.str());
    }
    EXPECT_EQ(ResultSections::all_peaks_text(4.567, 12, 12, peaks, {9.876, 4.5}),
              "_all_peaks_1D\n"
              "_critical_value 4.57\n"
              "QTL       interval    position    F           \n"
              "1-2       m2-m3       15.0        9.88      \n"
              "2-1       n1-n2       3.0         4.50      \n"
              "\n");
}

TEST(ResultSections, QtlEffectRowsAllEndWithASemicolon) {
    std::ostringstream header;
    // Both calls append to one stream, giving columns 10, 12, 12 and 15 wide for the QTL and three
    // of 12 for the effect.
    ResultSections::qtl_header_cells(header, 12);
    ResultSections::effect_header_cells(header, "A_m", 12);
    EXPECT_EQ(
        header.str(),
        "QTL       interval    position    range          A_m         SE          P-Value     ");
    std::ostringstream out;
    // The semicolon follows the row's text as it stands: "head " keeps its blank and "row" gets
    // none.
    ResultSections::write_qtl_effect(out, {"head ", "row"});
    EXPECT_EQ(out.str(), "_QTL_effect\nhead ;\nrow;\n");
}

TEST(ResultSections, EnvironmentHeaderNumbersTheInteractionOfEveryEnvironment) {
    std::ostringstream header;
    // Width 13 applies to the name cells A_m, A_mE1 and A_mE2; SE and P-Value stay 12 wide.
    ResultSections::environment_header_cells(header, "A_m", "A_mE", 2, 13);
    EXPECT_EQ(header.str(),
              "A_m          SE          P-Value     A_mE1        SE          P-Value     "
              "A_mE2        SE          P-Value     ");
}

TEST(ResultSections, VarianceTextShowsSharesAndEnvironmentColumnsOnlyWhenGiven) {
    ResultSections::VarianceSummary one;
    one.population_mean = 10.0;
    one.phenotypic_variance = 2.5;
    // Total heritability comes from this share, 1 - 0.4 = 0.60, not from the QTL totals, which add
    // up to 0.35.
    one.residual_share = 0.4;
    one.qtl_total = {0.1, 0.2, 0.0, 0.05};
    EXPECT_EQ(ResultSections::variance_text(one, 2),
              "_variance_components ( population mean: 10.00\tphenotypic variance: 2.50\t"
              "Total Heritability: 0.60 )\n"
              "V(Am)/V(P)     V(Ae)/V(P)     V(Dm)/V(P)     V(De)/V(P)     V(e)/V(p)      \n"
              "0.10           0.20           0.00           0.05           0.40           \n");

    ResultSections::VarianceSummary two = one;
    // Filling this list alone brings in the four interaction columns, placed between V(De) and the
    // residual, which stays last.
    two.interaction_total = {0.01, 0.02, 0.03, 0.04};
    const std::string text = ResultSections::variance_text(two, 2);
    EXPECT_NE(text.find("V(De)/V(P)     V(AmE)/V(P)    V(AeE)/V(P)    V(DmE)/V(P)    "
                        "V(DeE)/V(P)    V(e)/V(p)      \n"),
              std::string::npos);
    EXPECT_NE(text.find("0.05           0.01           0.02           0.03           0.04"
                        "           0.40           \n"),
              std::string::npos);
}

TEST(ResultSections, HeritabilityTextIsOneLineEndWithoutQtls) {
    // Unlike all_peaks_text, the empty case still yields a line end.
    EXPECT_EQ(ResultSections::heritability_text({}, 1, 4), "\n");
}

TEST(ResultSections, HeritabilityTextHasOneLinePerQtl) {
    const std::vector<ResultSections::HeritabilityRow> rows = {
        {"1-3", {0.5, 0.25, 0.0, 0.125}, {}},
        {"2-1", {0.0, 0.0, 0.0, 0.0}, {}},
    };
    EXPECT_EQ(ResultSections::heritability_text(rows, 1, 3),
              "_QTL_heritability\n"
              "QTL       h^2(Am)        h^2(Ae)        h^2(Dm)        h^2(De)        \n"
              "1-3       0.500          0.250          0.000          0.125          \n"
              "2-1       0.000          0.000          0.000          0.000          \n");
}

TEST(ResultSections, HeritabilityTextWithEnvironmentsPutsTheSumBeforeEachEnvironment) {
    const std::vector<ResultSections::HeritabilityRow> rows = {
        {"1-1", {1, 2, 3, 4}, {{10, 11, 12}, {20, 21, 22}, {30, 31, 32}, {40, 41, 42}}},
    };
    const std::string text = ResultSections::heritability_text(rows, 2, 0);
    std::istringstream lines(text);
    std::string keyword, header, row;
    std::getline(lines, keyword);
    std::getline(lines, header);
    std::getline(lines, row);
    std::string expected_header = ResultCells::padded("QTL", 10);
    for (const char* cell : {"h^2(Am)", "h^2(Ae)", "h^2(Dm)", "h^2(De)", "AmE", "h^2(AmE1)",
                             "h^2(AmE2)", "AeE", "h^2(AeE1)", "h^2(AeE2)", "DmE", "h^2(DmE1)",
                             "h^2(DmE2)", "DeE", "h^2(DeE1)", "h^2(DeE2)"}) {
        expected_header += ResultCells::padded(cell, 15);
    }
    EXPECT_EQ(header, expected_header);
    std::string expected_row = ResultCells::padded("1-1", 10);
    for (int v : {1, 2, 3, 4, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}) {
        expected_row += ResultCells::padded(std::to_string(v), 15);
    }
    EXPECT_EQ(row, expected_row);
}

}  // namespace

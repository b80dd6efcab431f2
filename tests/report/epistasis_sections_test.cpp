/*
 * Pins the exact text of the epistasis parts of a result report. Each test fills small structs or
 * lists by hand, passes them to one or two EpistasisSections functions and compares the outcome,
 * nearly always as a whole string, so column widths, trailing blanks and line ends all count. Some
 * functions return their text and others write to a stream, which the tests capture in a string
 * stream. ResultCells supplies the padding for longer expected rows. The tests share no state and
 * can run in any order.
 */
#include "report/epistasis_sections.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/result_cells.h"

namespace {

// The literal quirks are file format: no blank after "_trait", "_Variance_components(" with
// "/V(p)" shares and "Total Heritability:" without a blank, "_critval_value" glued to its value.
TEST(EpistasisSections, TraitLineAndVarianceBlockKeepTheirLiteralForms) {
    // The trait index counts from 0 but is printed from 1, so index 0 gives "_trait1".
    std::ostringstream out;
    EpistasisSections::write_trait_line(out, 0, "yield");
    EXPECT_EQ(out.str(), "_trait1 yield\n\n");

    EpistasisSections::VarianceSummary s;
    s.population_mean = 20.05;
    s.phenotypic_variance = 4.5;
    // The heritability is 1 - residual_share, here 1 - 0.25 = 0.7500. It is not the sum of the
    // listed shares, which is only 0.1 + 0.2 + 0.05 + 0.125 = 0.475.
    s.residual_share = 0.25;
    s.qtl_total = {0.1, 0.2, 0, 0};
    s.epistasis_total = {0.05, 0, 0, 0.125};
    EXPECT_EQ(EpistasisSections::variance_text(s, 4),
              "_Variance_components(population mean: 20.0500\tphenotypic variance: "
              "4.5000\tTotal Heritability:0.7500)\n"
              "V(Am)/V(p)     V(Ae)/V(p)     V(Dm)/V(p)     V(De)/V(p)     V(AmAm)/V(p)   "
              "V(AeAe)/V(p)   V(AmAe)/V(p)   V(AeAm)/V(p)   V(e)/V(P)      \n"
              "0.1000         0.2000         0.0000         0.0000         0.0500         "
              "0.0000         0.0000         0.1250         0.2500         \n");
}

TEST(EpistasisSections, HeritabilityBlockWithAndWithoutKeptPairs) {
    // The last member, the interaction lists, stays empty with one environment.
    EpistasisSections::HeritabilityRow row{"1-3", "2-12", {0.01, 0, 0.2, 0}, {}};
    EXPECT_EQ(EpistasisSections::heritability_text(true, {row}, 1, 4),
              "_epistasis_heritability\n"
              "QTL_i     QTL_j     h^2(AmAm)      h^2(AeAe)      h^2(AmAe)      h^2(AeAm)      \n"
              "1-3       2-12      0.0100         0.0000         0.2000         0.0000         \n");
    // Pairs without a significant effect: a single line end.
    EXPECT_EQ(EpistasisSections::heritability_text(false, {}, 1, 4), "\n");
}

// With two environments both blocks continue with the interaction columns: the share labels
// after the main ones (still "/V(p)", "V(e)/V(P)" last), and per kind its sum cell headed AmAmE
// followed by one heritability per environment.
TEST(EpistasisSections, BlocksInTheirSeveralEnvironmentForms) {
    EpistasisSections::VarianceSummary s;
    s.population_mean = 1.0;
    s.phenotypic_variance = 2.0;
    s.residual_share = 0.5;
    s.qtl_total = {0.1, 0, 0, 0};
    s.epistasis_total = {0, 0.2, 0, 0};
    // No environment count is passed to variance_text; its second argument is the number of
    // decimals. The interaction columns appear here because these two totals are filled, unlike in
    // the first test. Index 2 lands under V(DmE) and index 3 under V(AeAmE).
    s.qtl_interaction_total = {0, 0, 0.01, 0};
    s.epistasis_interaction_total = {0, 0, 0, 0.02};
    EXPECT_EQ(EpistasisSections::variance_text(s, 2),
              "_Variance_components(population mean: 1.00\tphenotypic variance: "
              "2.00\tTotal Heritability:0.50)\n"
              "V(Am)/V(p)     V(Ae)/V(p)     V(Dm)/V(p)     V(De)/V(p)     V(AmAm)/V(p)   "
              "V(AeAe)/V(p)   V(AmAe)/V(p)   V(AeAm)/V(p)   V(AmE)/V(p)    V(AeE)/V(p)    "
              "V(DmE)/V(p)    V(DeE)/V(p)    V(AmAmE)/V(p)  V(AeAeE)/V(p)  V(AmAeE)/V(p)  "
              "V(AeAmE)/V(p)  V(e)/V(P)      \n"
              "0.10           0.00           0.00           0.00           0.00           "
              "0.20           0.00           0.00           0.00           0.00           "
              "0.01           0.00           0.00           0.00           0.00           "
              "0.02           0.50           \n");

    // Each inner list holds the sum first, then one value per environment: {0.3, 0.1, 0.2} prints
    // 0.30 under AmAmE, 0.10 under h^2(AmAmE1) and 0.20 under h^2(AmAmE2).
    EpistasisSections::HeritabilityRow row{
        "1-3", "2-1", {0, 0, 0, 0}, {{0.3, 0.1, 0.2}, {0, 0, 0}, {0, 0, 0}, {0.04, 0.04, 0}}};
    std::string header = "_epistasis_heritability\nQTL_i     QTL_j     ";
    std::string line = "1-3       2-1       ";
    for (const char* kind : {"AmAm", "AeAe", "AmAe", "AeAm"}) {
        header += ResultCells::padded(std::string("h^2(") + kind + ")", 15);
        line += ResultCells::padded("0.00", 15);
    }
    // The sum column is headed by the bare kind, without h^2( ), while the environment columns
    // keep it.
    for (const char* kind :
         {"AmAmE", "h^2(AmAmE1)", "h^2(AmAmE2)", "AeAeE", "h^2(AeAeE1)", "h^2(AeAeE2)", "AmAeE",
          "h^2(AmAeE1)", "h^2(AmAeE2)", "AeAmE", "h^2(AeAmE1)", "h^2(AeAmE2)"}) {
        header += ResultCells::padded(kind, 15);
    }
    for (const char* value : {"0.30", "0.10", "0.20", "0.00", "0.00", "0.00", "0.00", "0.00",
                              "0.00", "0.04", "0.04", "0.00"}) {
        line += ResultCells::padded(value, 15);
    }
    EXPECT_EQ(EpistasisSections::heritability_text(true, {row}, 2, 2), header + "\n" + line + "\n");
}

TEST(EpistasisSections, EffectHeaderAndTable) {
    // The last argument is the number of environments; 1 gives the main columns alone.
    const std::string header = EpistasisSections::effect_header(12, 12, 1);
    EXPECT_EQ(header,
              "QTL_i     interval_i  position_i  range_i        QTL_j     interval_j  position_j  "
              "range_j        AmAm        SE          P-Value     AeAe        SE          P-Value  "
              "   AmAe        SE          P-Value     AeAm        SE          P-Value     ");
    // With several environments every kind is followed by its environment columns.
    const std::string by_environment = EpistasisSections::effect_header(12, 12, 2);
    // Ending the searched text at AeAe shows that exactly two environment groups follow AmAm.
    // There is no sum column here, unlike in the heritability block.
    EXPECT_NE(by_environment.find("AmAm        SE          P-Value     AmAmE1      SE          "
                                  "P-Value     AmAmE2      SE          P-Value     AeAe"),
              std::string::npos);

    // The header is passed as the first line and, like the others, gets a closing semicolon.
    std::ostringstream out;
    EpistasisSections::write_effect_table(out, {"head", "pair"});
    EXPECT_EQ(out.str(), "_epistasis_effect\nhead;\npair;\n");
}

TEST(EpistasisSections, AllPeaksBlockIsEmptyWithoutPeaks) {
    // Without peaks even the keyword and critical value are left out.
    EXPECT_EQ(EpistasisSections::all_peaks_2D_text(3.0, 12, {}, {}), "");
    std::ostringstream cells;
    ResultCells::qtl_cells(cells, ResultCells::Locus{0, 1, "m2-m3", 15.0}, 12, false, 0, 0);
    ResultCells::qtl_cells(cells, ResultCells::Locus{1, 0, "n1-n2", 3.0}, 12, false, 0, 0);
    // Row texts and peak values are parallel lists. Values are rounded to two decimals, 4.567 to
    // 4.57 and 9.876 to 9.88, the latter padded to 10 characters.
    EXPECT_EQ(EpistasisSections::all_peaks_2D_text(4.567, 12, {cells.str()}, {9.876}),
              "_all_peaks_2D\n_critval_value4.57\n"
              "QTL_i     interval_i  position_i  QTL_j     interval_j  position_j  \n" +
                  cells.str() + "9.88      \n\n");
}

// Four decimals, tab-separated lists under their keyword lines; the precision stays set.
TEST(EpistasisSections, PlotBlockListsTheGridAndLeavesFourDecimals) {
    std::ostringstream out;
    // The grid has one row per i position and one column per j position, here 2 by 1. Interval
    // numbers print without decimals, distances with four.
    EpistasisSections::write_plot(out, 3.14159, {4, 4}, {9}, {0, 1}, {0}, {{1.5}, {2.25}});
    // Written after the block to expose the stream's state: a fresh stream would print 0.5, but
    // this one prints 0.5000, so later output must set its own precision.
    out << 0.5;
    EXPECT_EQ(out.str(),
              "_plot_epistasis\n_critical_value 3.1416\n"
              "_interval_i \n4\t4\t;\n_interval_j \n9\t;\n"
              "_distance_i \n0.0000\t1.0000\t;\n_distance_j \n0.0000\t;\n"
              "1.5000\t;\n2.2500\t;\n\n0.5000");
}

}  // namespace

/*
 * Checks the tab-separated tables: numbers must read back to the same double, and each row must
 * have as many cells as the header. The QTL table is split into cells again and looked up by
 * column name, so the checks rest on the names and the total width, not on column order. Missing,
 * empty and non-finite values become NA, which keeps a row's width when data are absent.
 */
#include "report/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

std::vector<std::vector<std::string>> split_tsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    // getline yields no extra row for a final newline, so the row count is header plus records.
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> cells = split_at(line, '\t');
        rows.push_back(cells);
    }
    return rows;
}

TEST(ResultTables, NumbersReadBackExactlyAndNonFiniteIsNA) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e-300, "1e-300"},
        {29.869999999999997, "29.869999999999997"},
        {std::nan(""), "NA"},
        {HUGE_VAL, "NA"},
        {-HUGE_VAL, "NA"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResultTables::number(c.value), c.text);
    std::mt19937_64 random(7);
    // Powers from -300 to 300 stay clear of overflow and of zero, so each value is an ordinary
    // finite double.
    std::uniform_real_distribution<double> exponent(-300, 300);
    for (int i = 0; i < 1000; ++i) {
        const double x = std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1);
        // Exact equality is meant: values such as 29.869999999999997 need 17 digits to come back
        // unchanged.
        EXPECT_EQ(std::strtod(ResultTables::number(x).c_str(), nullptr), x);
    }
    EXPECT_EQ(ResultTables::cell("a\tb\nc"), "a b c");
    EXPECT_EQ(ResultTables::cell(""), "NA");
}

ResultTables::QtlRecord qtl_with_environments() {
    ResultTables::QtlRecord q;
    q.trait = 2;
    q.trait_name = "seed\tweight";
    q.locus = {1, "Chr1", 3, "1-3", "M3", "M4", 2.0, 25.5};
    q.range_low = 20.0;
    q.range_high = 30.0;
    q.F = 12.5;
    q.neg_log10_p = 6.25;
    for (int kind = 0; kind < 4; ++kind) {
        // The effect depends on the kind, so a column taken from the wrong kind shows: the effects
        // are 1 to 4, and D_Em, the last kind, reads 4.
        q.effects.push_back({1.0 + kind, 0.1, 1e-12});
        q.by_environment.push_back({{0.5, std::nan(""), 0.01}, {-0.5, std::nan(""), 0.02}});
        q.h2.push_back(0.1 * kind);
        // Sum first, then environments 1 and 2: h2_DmE2 reads 0.2.
        q.interaction_h2.push_back({0.3, 0.1, 0.2});
    }
    return q;
}

TEST(ResultTables, QtlTableHasTheHeadersFieldsInEveryRowWithEnvironmentColumns) {
    std::ostringstream out;
    ResultTables::QtlRecord bare = qtl_with_environments();
    bare.by_environment.clear();  // nothing known per environment: NA cells, same width
    bare.interaction_h2.clear();
    ResultTables::write_qtl_table(out, {qtl_with_environments(), bare}, 2);
    const auto rows = split_tsv(out.str());
    ASSERT_EQ(rows.size(), 3u);
    // 15 identity cells, 4 kinds x (1 + 2 environments) x 3 cells, 4 h2, 4 kinds x 3 h2.
    EXPECT_EQ(rows[0].size(), 15u + 36u + 4u + 12u);
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());
    // An unknown name is reported as a failure and falls back to column 0, so the lookup stays in
    // range.
    const auto column = [&rows](const std::string& name) {
        for (std::size_t i = 0; i < rows[0].size(); ++i) {
            if (rows[0][i] == name) return i;
        }
        ADD_FAILURE() << "no column " << name;
        return std::size_t{0};
    };
    EXPECT_EQ(rows[1][column("trait_name")], "seed weight");
    EXPECT_EQ(rows[1][column("label")], "1-3");
    EXPECT_EQ(rows[1][column("D_Em")], "4");
    EXPECT_EQ(rows[1][column("A_m_P")], "1e-12");
    EXPECT_EQ(rows[1][column("A_EmE2")], "-0.5");
    EXPECT_EQ(rows[1][column("A_EmE2_SE")], "NA");
    EXPECT_EQ(rows[1][column("h2_DmE2")], "0.2");
    EXPECT_EQ(rows[2][column("A_EmE2")], "NA");
    EXPECT_EQ(rows[2][column("h2_DeE")], "NA");

    std::ostringstream single;
    // With one environment the per-environment columns go: 15 + 12 + 4 = 31 cells.
    ResultTables::write_qtl_table(single, {bare}, 1);
    const auto one = split_tsv(single.str());
    EXPECT_EQ(one[0].size(), 15u + 12u + 4u);
    EXPECT_EQ(one[1].size(), one[0].size());
}

}  // namespace

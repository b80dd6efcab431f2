#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Tab-separated tables beside the result file, for R, pandas and spreadsheets: one header row,
// one row per record, numbers in full precision, "NA" where a value does not exist. They are
// made of the values the mapping object hands over and format nothing the result file does not
// also show, only without rounding.
namespace ResultTables {

// The shortest text that reads back as the same double; "NA" when value is not finite.
std::string number(double value);
// text with tabs and line ends turned into blanks, so that it stays one cell; "NA" when empty.
std::string cell(const std::string& text);

// Writes the header and the rows, cells separated by tabs, each row ended by a line end.
void write_table(std::ostream& out, const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows);

// Where a test point or a QTL lies. chromosome is 1-based as in the result file's labels.
struct Locus {
    int chromosome = 0;
    std::string chromosome_name;
    int interval = 0;   // global interval number
    std::string label;  // "c-m"
    std::string left_marker, right_marker;
    double offset = 0.0;    // cM from the left marker
    double position = 0.0;  // cM from the start of the chromosome
};

// One test point of a trait's profile.
struct ProfilePoint {
    int trait = 0;  // 1-based
    std::string trait_name;
    Locus locus;
    double F = 0.0;
    double neg_log10_p = 0.0;
    double critical_F = 0.0;
};
// trait, trait_name, chromosome, chromosome_name, position, interval, label, left_marker,
// right_marker, offset, F, neg_log10_p, critical_F: one row per test point in scan order.
void write_profile_table(std::ostream& out, const std::vector<ProfilePoint>& points);

struct Estimate {
    double value = 0.0, se = 0.0, p = 0.0;
};

// One QTL with its effects Am, Ae, Dm, De and their heritabilities. With environments,
// by_environment[kind][e] and interaction_h2[kind] (the sum, then one per environment); empty
// otherwise. A value that was not estimated is NaN and shows as NA.
struct QtlRecord {
    int trait = 0;  // 1-based
    std::string trait_name;
    Locus locus;
    double range_low = 0.0, range_high = 0.0;
    double F = 0.0;
    double neg_log10_p = 0.0;
    bool in_result = true;  // the result file's effect table shows it
    std::vector<Estimate> effects;
    std::vector<std::vector<Estimate>> by_environment;
    std::vector<double> h2;
    std::vector<std::vector<double>> interaction_h2;
};
// trait, trait_name, the locus (its label is the QTL's), range_low, range_high, F, neg_log10_p,
// in_result (the epistasis analysis leaves QTLs without a significant effect out of the file), per
// effect kind K (A_m, A_Em, D_m, D_Em) the columns K, K_SE, K_P; with environment_count above 1 per
// kind and environment e the columns KE<e>, KE<e>_SE, KE<e>_P; then h2_Am, h2_Ae, h2_Dm, h2_De
// and, with environments, per kind h2_<kind>E and h2_<kind>E<e>.
void write_qtl_table(std::ostream& out, const std::vector<QtlRecord>& qtls, int environment_count);

// One epistatic pair of a trait's epistasis list: both sides with their support ranges, the
// kinds AmAm, AeAe, AmAe, AeAm and, with environments, per kind and environment, with the
// heritabilities laid out as a QtlRecord's. in_result says whether the result file's epistasis
// table shows it (some effect significant).
struct PairRecord {
    int trait = 0;  // 1-based
    std::string trait_name;
    Locus side[2];
    double range_low[2] = {0.0, 0.0}, range_high[2] = {0.0, 0.0};
    std::vector<Estimate> effects;
    std::vector<std::vector<Estimate>> by_environment;
    std::vector<double> h2;
    std::vector<std::vector<double>> interaction_h2;
    bool in_result = false;
};
// trait, trait_name, then for side i and j the locus columns and the range with the suffix _i or
// _j, in_result, per kind K (AmAm, AeAe, AmAe, AeAm) K, K_SE, K_P, with environments KE<e>,
// KE<e>_SE, KE<e>_P, then h2_<K> and, with environments, per kind h2_<K>E and h2_<K>E<e>.
void write_pair_table(std::ostream& out, const std::vector<PairRecord>& pairs,
                      int environment_count);

// A trait's two-dimensional scan: F[r][c] of row test point r and column test point c (NaN
// where the scan tested no pair), the critical value and the grid cells of its significant
// peaks (row, column).
struct Grid {
    int trait = 0;  // 1-based
    std::string trait_name;
    std::vector<Locus> rows, columns;
    std::vector<std::vector<double>> F;
    double critical_F = 0.0;
    std::vector<std::pair<int, int>> peaks;
};
// trait, then row_ and column_ chromosome, position, interval, label, offset, then F: every
// tested cell of every grid in long form, row by row.
void write_grid_table(std::ostream& out, const std::vector<Grid>& grids);

}  // namespace ResultTables

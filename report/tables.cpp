/*
 * Turns profile points, QTLs, epistatic pairs and scan grids into tab-separated text. The profile,
 * QTL and pair writers collect a header and rows of finished cells in memory and pass both to
 * write_table; the grid writer passes only its header and streams the data itself. Header and row
 * come from paired helpers that must push the same cells in the same order, because write_table
 * does not compare widths. Values that are not finite or lie beyond a short vector become NA, so a
 * record with gaps still fills its columns.
 */
#include "report/tables.h"

#include <charconv>
#include <cmath>

namespace ResultTables {

namespace {

// Matched by position: kEffectNames[k] heads effects[k] and kKindNames[k] heads h2[k] of a
// QtlRecord, so reordering either list mislabels columns.
const char* const kEffectNames[] = {"A_m", "A_Em", "D_m", "D_Em"};
const char* const kKindNames[] = {"Am", "Ae", "Dm", "De"};
// The loops index the three name lists up to this bound, so each list needs at least this many
// entries.
constexpr int kKinds = 4;

void locus_header(std::vector<std::string>& header) {
    header.insert(header.end(), {"chromosome", "chromosome_name", "position", "interval", "label",
                                 "left_marker", "right_marker", "offset"});
}

// Pushes eight cells in the order of locus_header; a change to one needs the same change in the
// other.
void locus_cells(const Locus& locus, std::vector<std::string>& row) {
    row.insert(row.end(),
               {std::to_string(locus.chromosome), cell(locus.chromosome_name),
                number(locus.position), std::to_string(locus.interval), cell(locus.label),
                cell(locus.left_marker), cell(locus.right_marker), number(locus.offset)});
}

void estimate_cells(const Estimate& e, std::vector<std::string>& row) {
    row.insert(row.end(), {number(e.value), number(e.se), number(e.p)});
}

// An index past the end gives NaN, which number then writes as NA, so a short or empty vector
// shortens no row.
double entry(const std::vector<double>& values, std::size_t i) {
    return i < values.size() ? values[i] : std::nan("");
}

const char* const kPairKinds[] = {"AmAm", "AeAe", "AmAe", "AeAm"};

// Per kind the estimate, SE and P columns and, with environments, those per environment.
void effect_header(std::vector<std::string>& header, const char* const* names, int environments) {
    for (int kind = 0; kind < kKinds; ++kind) {
        const std::string k = names[kind];
        header.insert(header.end(), {k, k + "_SE", k + "_P"});
        for (int e = 1; e <= environments; ++e) {
            const std::string ke = k + "E" + std::to_string(e);  // as the result file names it
            header.insert(header.end(), {ke, ke + "_SE", ke + "_P"});
        }
    }
}

// Follows the nesting of effect_header: three cells for the kind, then three per environment. With
// 2 environments that makes 4 * (3 + 6) = 36 cells, however few estimates the record holds.
void effect_row(std::vector<std::string>& row, const std::vector<Estimate>& effects,
                const std::vector<std::vector<Estimate>>& by_environment, int environments) {
    const Estimate missing{std::nan(""), std::nan(""), std::nan("")};
    for (std::size_t k = 0; k < static_cast<std::size_t>(kKinds); ++k) {
        estimate_cells(k < effects.size() ? effects[k] : missing, row);
        for (int e = 0; e < environments; ++e) {
            // The kind is tested before by_environment[k] is read, since the outer list may be
            // empty.
            const bool known =
                k < by_environment.size() && static_cast<std::size_t>(e) < by_environment[k].size();
            estimate_cells(known ? by_environment[k][e] : missing, row);
        }
    }
}

}  // namespace

std::string number(double value) {
    // to_chars would spell these values out as inf or nan, so they are caught before it runs.
    if (!std::isfinite(value)) return "NA";
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion cannot run out of room.
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null; r.ptr is the only mark of where the text ends.
    return std::string(buffer, r.ptr);
}

// Characters are replaced one for one, so a carriage return plus line feed becomes two blanks. A
// text of a single tab yields a blank, not NA, because only the incoming text is tested for being
// empty.
std::string cell(const std::string& text) {
    if (text.empty()) return "NA";
    std::string c = text;
    for (char& ch : c) {
        if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    }
    return c;
}

void write_table(std::ostream& out, const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows) {
    auto line = [&out](const std::vector<std::string>& cells) {
        // The tab goes before each cell but the first, which leaves none at the end of the line.
        for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "\t" : "") << cells[i];
        out << '\n';
    };
    line(header);
    for (const std::vector<std::string>& row : rows) line(row);
}

namespace {

// h2_<K> per kind and, with environments, per kind h2_<K>E (the sum) and h2_<K>E<e>.
void heritability_header(std::vector<std::string>& header, const char* const* names,
                         int environments) {
    for (int kind = 0; kind < kKinds; ++kind) header.push_back(std::string("h2_") + names[kind]);
    // The environment test in the loop condition drops the sum column too when there are no
    // environments. With 2 environments Am gives h2_AmE, h2_AmE1 and h2_AmE2, and the whole header
    // part has 4 + 4 * 3 = 16 columns.
    for (int kind = 0; kind < kKinds && environments > 0; ++kind) {
        const std::string k = std::string("h2_") + names[kind] + "E";
        header.push_back(k);
        for (int e = 1; e <= environments; ++e) header.push_back(k + std::to_string(e));
    }
}

void heritability_row(std::vector<std::string>& row, const std::vector<double>& h2,
                      const std::vector<std::vector<double>>& interaction_h2, int environments) {
    for (std::size_t kind = 0; kind < kKinds; ++kind) row.push_back(number(entry(h2, kind)));
    // Gives by_kind something to refer to when the record has no vector for a kind; entry then
    // finds nothing in it and the cells become NA.
    static const std::vector<double> kNone;
    for (std::size_t kind = 0; kind < kKinds && environments > 0; ++kind) {
        const std::vector<double>& by_kind =
            kind < interaction_h2.size() ? interaction_h2[kind] : kNone;
        // Runs from 0 through environments because index 0 holds the sum and index e environment
        // e, unlike by_environment, whose index 0 is the first environment.
        for (int e = 0; e <= environments; ++e)
            row.push_back(number(entry(by_kind, static_cast<std::size_t>(e))));
    }
}

}  // namespace

void write_profile_table(std::ostream& out, const std::vector<ProfilePoint>& points) {
    std::vector<std::string> header = {"trait", "trait_name"};
    locus_header(header);
    header.insert(header.end(), {"F", "neg_log10_p", "critical_F"});
    std::vector<std::vector<std::string>> rows;
    rows.reserve(points.size());
    for (const ProfilePoint& p : points) {
        std::vector<std::string> row = {std::to_string(p.trait), cell(p.trait_name)};
        locus_cells(p.locus, row);
        row.insert(row.end(), {number(p.F), number(p.neg_log10_p), number(p.critical_F)});
        rows.push_back(std::move(row));
    }
    write_table(out, header, rows);
}

void write_qtl_table(std::ostream& out, const std::vector<QtlRecord>& qtls, int environment_count) {
    // A count of 1 or less becomes 0, which makes the helpers below leave out the interaction
    // columns; a count of 3 stays 3.
    const int environments = environment_count > 1 ? environment_count : 0;
    std::vector<std::string> header = {"trait", "trait_name"};
    locus_header(header);
    header.insert(header.end(), {"range_low", "range_high", "F", "neg_log10_p", "in_result"});
    effect_header(header, kEffectNames, environments);
    heritability_header(header, kKindNames, environments);

    std::vector<std::vector<std::string>> rows;
    for (const QtlRecord& q : qtls) {
        std::vector<std::string> row = {std::to_string(q.trait), cell(q.trait_name)};
        locus_cells(q.locus, row);
        row.insert(row.end(), {number(q.range_low), number(q.range_high), number(q.F),
                               number(q.neg_log10_p), q.in_result ? "1" : "0"});
        // The calls from here follow the order of the header calls above.
        effect_row(row, q.effects, q.by_environment, environments);
        heritability_row(row, q.h2, q.interaction_h2, environments);
        rows.push_back(std::move(row));
    }
    write_table(out, header, rows);
}

void write_pair_table(std::ostream& out, const std::vector<PairRecord>& pairs,
                      int environment_count) {
    const int environments = environment_count > 1 ? environment_count : 0;
    std::vector<std::string> header = {"trait", "trait_name"};
    // The columns of one side are gathered in a list of their own so that the suffix reaches the
    // range columns as well. The order _i, _j corresponds to side[0] and side[1] in the rows.
    for (const char* side : {"_i", "_j"}) {
        std::vector<std::string> locus;
        locus_header(locus);
        locus.insert(locus.end(), {"range_low", "range_high"});
        for (const std::string& name : locus) header.push_back(name + side);
    }
    header.push_back("in_result");
    effect_header(header, kPairKinds, environments);
    heritability_header(header, kPairKinds, environments);

    std::vector<std::vector<std::string>> rows;
    for (const PairRecord& p : pairs) {
        std::vector<std::string> row = {std::to_string(p.trait), cell(p.trait_name)};
        for (int s = 0; s < 2; ++s) {
            locus_cells(p.side[s], row);
            row.insert(row.end(), {number(p.range_low[s]), number(p.range_high[s])});
        }
        row.push_back(p.in_result ? "1" : "0");
        effect_row(row, p.effects, p.by_environment, environments);
        heritability_row(row, p.h2, p.interaction_h2, environments);
        rows.push_back(std::move(row));
    }
    write_table(out, header, rows);
}

// Only trait, the two loci and F are written; the critical value and the peaks of a Grid do not
// appear in this table.
void write_grid_table(std::ostream& out, const std::vector<Grid>& grids) {
    std::vector<std::string> header = {"trait"};
    for (const char* side : {"row_", "column_"}) {
        for (const char* name : {"chromosome", "position", "interval", "label", "offset"}) {
            header.push_back(side + std::string(name));
        }
    }
    header.push_back("F");
    // Written cell by cell: a grid can hold millions of cells.
    write_table(out, header, {});
    // Starts with a tab because the trait number precedes it, and writes its five values in the
    // order of the name list above.
    auto locus = [&out](const Locus& l) {
        out << '\t' << l.chromosome << '\t' << number(l.position) << '\t' << l.interval << '\t'
            << cell(l.label) << '\t' << number(l.offset);
    };
    for (const Grid& g : grids) {
        // Both loops stop at the shorter of the locus list and F, so a value without a locus, or a
        // locus without a value, is passed over.
        for (std::size_t r = 0; r < g.rows.size() && r < g.F.size(); ++r) {
            for (std::size_t c = 0; c < g.columns.size() && c < g.F[r].size(); ++c) {
                // Only NaN marks an untested pair; an infinite F still gets its row, with NA in
                // the last column.
                if (std::isnan(g.F[r][c])) continue;  // not tested
                out << g.trait;
                locus(g.rows[r]);
                locus(g.columns[c]);
                out << '\t' << number(g.F[r][c]) << '\n';
            }
        }
    }
}

}  // namespace ResultTables

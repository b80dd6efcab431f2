/*
 * Lays out the single-locus part of the result text, from the file header and trait line through
 * profile, peaks and QTL effects to variance components and heritabilities. Some functions write
 * straight to the stream, while those ending in _text build a block and return it, so the caller
 * decides when it is printed. Header cells and row cells come from separate functions, and a table
 * lines up only when both are given matching widths and the same environment count.
 */
#include "report/single_locus_sections.h"

#include <sstream>

namespace ResultSections {

using ResultCells::fixed;
using ResultCells::fixed_cell;
using ResultCells::kLabelWidth;
using ResultCells::kPlotDecimals;
using ResultCells::kPositionWidth;
using ResultCells::kRangeWidth;
using ResultCells::text_cell;

namespace {

// Order of the kind columns in the variance and heritability tables. The value vectors carry no
// names, so they have to follow the same order.
const char* const kKindNames[4] = {"Am", "Ae", "Dm", "De"};

}  // namespace

void write_file_header(std::ostream& out) {
    out << "// Result file of Brenvolant\n\n" << '\n';
}

void write_trait_line(std::ostream& out, int trait, const std::string& name) {
    // trait counts from 0 and is printed from 1; the second newline leaves a blank line below.
    out << "_trait " << trait + 1 << ' ' << name << '\n' << '\n';
}

void write_profile(std::ostream& out, double critical_F, const std::vector<int>& intervals,
                   const Vector& offsets, const Vector& F) {
    out << "_plot_QTL\n";
    out << "_critical_value " << fixed(critical_F, kPlotDecimals) << '\n';
    ResultCells::list_section(out, "_interval ", intervals);
    out << '\n';
    ResultCells::list_section(out, "_distance ", offsets, kPlotDecimals);
    out << '\n';
    // The F values have no keyword; their place after the distances identifies them. Each list is
    // written at its own length, so entries at one index belong together only if the caller keeps
    // the three vectors parallel.
    ResultCells::list_section(out, "", F, kPlotDecimals);
    out << "\n" << '\n';
}

std::string all_peaks_text(double critical_F, int name_width, int number_width,
                           const std::vector<std::string>& peak_cells, const Vector& peak_F) {
    // Without peaks the whole section is dropped, critical value included.
    if (peak_cells.empty()) return std::string();
    std::ostringstream out;
    out << "_all_peaks_1D\n";
    out << "_critical_value " << fixed(critical_F, kPlotDecimals) << '\n';
    text_cell(out, "QTL", kLabelWidth);
    text_cell(out, "interval", name_width);
    text_cell(out, "position", kPositionWidth);
    text_cell(out, "F", number_width);
    out << '\n';
    for (std::size_t k = 0; k < peak_cells.size(); ++k) {
        // Each entry is a row start formatted beforehand, expected to fill the QTL, interval and
        // position columns; only F is added here. A row with no matching F value shows 0.00.
        out << peak_cells[k];
        fixed_cell(out, k < peak_F.size() ? peak_F[k] : 0.0, kPlotDecimals, kLabelWidth);
        out << '\n';
    }
    out << '\n';
    return out.str();
}

void qtl_header_cells(std::ostream& out, int name_width) {
    text_cell(out, "QTL", kLabelWidth);
    text_cell(out, "interval", name_width);
    text_cell(out, "position", kPositionWidth);
    text_cell(out, "range", kRangeWidth);
}

void effect_header_cells(std::ostream& out, const std::string& name, int number_width) {
    text_cell(out, name, number_width);
    text_cell(out, "SE", kPositionWidth);
    text_cell(out, "P-Value", kPositionWidth);
}

void environment_header_cells(std::ostream& out, const std::string& name,
                              const std::string& interaction_name, int environment_count,
                              int number_width) {
    // The main effect comes first, then one group per environment: interaction name "AE" and a
    // count of 2 give groups headed AE1 and AE2. A count of 0 leaves the main effect alone.
    effect_header_cells(out, name, number_width);
    for (int e = 1; e <= environment_count; ++e) {
        effect_header_cells(out, interaction_name + std::to_string(e), number_width);
    }
}

void write_qtl_effect(std::ostream& out, const std::vector<std::string>& rows) {
    out << "_QTL_effect\n";
    // Rows arrive as finished text without a line end. The heading above is written even when
    // there are none.
    for (const std::string& row : rows) out << row << ";\n";
}

std::string variance_text(const VarianceSummary& summary, int decimals) {
    std::ostringstream out;
    // Total heritability is what the residual share leaves of 1: a share of 0.35 prints as 0.6500
    // with 4 decimals.
    out << "_variance_components ( population mean: " << fixed(summary.population_mean, decimals)
        << "\tphenotypic variance: " << fixed(summary.phenotypic_variance, decimals)
        << "\tTotal Heritability: " << fixed(1.0 - summary.residual_share, decimals) << " )\n";
    // The interaction columns depend on the vector having values, not on an environment count. The
    // header then writes one column for each of the four kinds, so the vector needs exactly four
    // values for the residual share to land under its own heading.
    const bool environments = !summary.interaction_total.empty();
    for (const char* kind : kKindNames)
        text_cell(out, std::string("V(") + kind + ")/V(P)", kRangeWidth);
    if (environments) {
        for (const char* kind : kKindNames) {
            text_cell(out, std::string("V(") + kind + "E)/V(P)", kRangeWidth);
        }
    }
    text_cell(out, "V(e)/V(p)", kRangeWidth);
    out << '\n';
    for (double v : summary.qtl_total) fixed_cell(out, v, decimals, kRangeWidth);
    for (double v : summary.interaction_total) fixed_cell(out, v, decimals, kRangeWidth);
    fixed_cell(out, summary.residual_share, decimals, kRangeWidth);
    out << '\n';
    return out.str();
}

void heritability_header_cells(std::ostream& out, const char* const (&kinds)[4],
                               int environment_count) {
    for (const char* kind : kinds) text_cell(out, std::string("h^2(") + kind + ")", kRangeWidth);
    // The environment test sits in the loop condition, so with fewer than two environments the
    // loop never starts. Otherwise each kind takes environment_count + 1 columns: Am with 2
    // environments gives AmE, h^2(AmE1) and h^2(AmE2).
    for (int k = 0; environment_count > 1 && k < 4; ++k) {
        const std::string kind = std::string(kinds[k]) + "E";
        text_cell(out, kind, kRangeWidth);
        for (int e = 1; e <= environment_count; ++e) {
            text_cell(out, "h^2(" + kind + std::to_string(e) + ")", kRangeWidth);
        }
    }
}

void heritability_cells(std::ostream& out, const Vector& h2,
                        const std::vector<Vector>& interaction_h2, int environment_count,
                        int decimals) {
    for (double v : h2) fixed_cell(out, v, decimals, kRangeWidth);
    // Mirrors the header's condition, so interaction values passed for a single environment are
    // left out rather than written without a heading.
    if (environment_count < 2) return;
    // To match the header, each inner vector belongs to one kind and holds the value for its
    // combined column first, then one per environment.
    for (const Vector& kind : interaction_h2) {
        for (double v : kind) fixed_cell(out, v, decimals, kRangeWidth);
    }
}

std::string heritability_text(const std::vector<HeritabilityRow>& rows, int environment_count,
                              int decimals) {
    // Without rows a lone newline comes back, not an empty string as for the peaks, so printing
    // the result still ends a line.
    if (rows.empty()) return "\n";
    std::ostringstream out;
    out << "_QTL_heritability\n";
    text_cell(out, "QTL", kLabelWidth);
    heritability_header_cells(out, kKindNames, environment_count);
    out << '\n';
    for (const HeritabilityRow& row : rows) {
        text_cell(out, row.label, kLabelWidth);
        heritability_cells(out, row.h2, row.interaction_h2, environment_count, decimals);
        out << '\n';
    }
    return out.str();
}

}  // namespace ResultSections

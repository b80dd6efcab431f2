/*
 * Lays out the two-locus results as text blocks for the result file: tables with columns of set
 * widths, and the F grid as tab-separated lists. Some functions write to the caller's stream, the
 * others return text for the caller to place. Headers and values come from separate loops, so the
 * order of the name arrays has to match the order of the numbers handed in. The effect table takes
 * two steps: the header text is passed as the first row, and the row writer ends it like the rest.
 */
#include "report/epistasis_sections.h"

#include <sstream>

#include "report/result_cells.h"
#include "report/single_locus_sections.h"

namespace EpistasisSections {

using ResultCells::fixed;
using ResultCells::fixed_cell;
using ResultCells::kLabelWidth;
using ResultCells::kPlotDecimals;
using ResultCells::kPositionWidth;
using ResultCells::kRangeWidth;
using ResultCells::text_cell;

namespace {

// These names label columns whose values are printed in stored order, so reordering them would
// mislabel numbers without any error.
const char* const kEffectKindNames[4] = {"Am", "Ae", "Dm", "De"};
const char* const kEpistasisKindNames[4] = {"AmAm", "AeAe", "AmAe", "AeAm"};
constexpr int kPlotEpistasisDecimals = 4;

// The peak table leaves the range column out, so with_range has to agree with the cells that
// follow under this header.
void side_header(std::ostream& out, const char* side, int name_width, bool with_range) {
    text_cell(out, std::string("QTL_") + side, kLabelWidth);
    text_cell(out, std::string("interval_") + side, name_width);
    text_cell(out, std::string("position_") + side, kPositionWidth);
    if (with_range) text_cell(out, std::string("range_") + side, kRangeWidth);
}

// A list of the plot: keyword line, then every value followed by a tab, then ";".
template <typename Values>
void plot_list(std::ostream& out, const char* keyword, const Values& values) {
    // The last value gets its tab too, and an empty list still writes the keyword line and the ";"
    // line.
    out << keyword << '\n';
    for (const auto& v : values) out << v << '\t';
    out << ";\n";
}

}  // namespace

void write_trait_line(std::ostream& out, int trait, const std::string& name) {
    out << "_trait" << trait + 1 << ' ' << name << '\n' << '\n';
}

std::string effect_header(int name_width, int number_width, int environment_count) {
    std::ostringstream out;
    side_header(out, "i", name_width, true);
    side_header(out, "j", name_width, true);
    for (const char* kind : kEpistasisKindNames) {
        ResultSections::effect_header_cells(out, kind, number_width);
        // With one environment the loop ends at once and a kind has a single group of columns;
        // with three it has four, for example AmAm, AmAmE1, AmAmE2, AmAmE3.
        for (int e = 1; environment_count > 1 && e <= environment_count; ++e) {
            ResultSections::effect_header_cells(out, std::string(kind) + "E" + std::to_string(e),
                                                number_width);
        }
    }
    // The text has no line end of its own, because write_effect_table puts ";" and the line end
    // after it.
    return out.str();
}

void write_effect_table(std::ostream& out, const std::vector<std::string>& rows) {
    out << "_epistasis_effect\n";
    for (const std::string& row : rows) out << row << ";\n";
}

std::string heritability_text(bool with_header, const std::vector<HeritabilityRow>& rows,
                              int environment_count, int decimals) {
    std::ostringstream out;
    if (with_header) {
        out << "_epistasis_heritability\n";
        text_cell(out, "QTL_i", kLabelWidth);
        text_cell(out, "QTL_j", kLabelWidth);
        ResultSections::heritability_header_cells(out, kEpistasisKindNames, environment_count);
    }
    // With a header this ends the header row; without one it leaves an empty line before the rows.
    out << '\n';
    for (const HeritabilityRow& row : rows) {
        text_cell(out, row.label_i, kLabelWidth);
        text_cell(out, row.label_j, kLabelWidth);
        ResultSections::heritability_cells(out, row.h2, row.interaction_h2, environment_count,
                                           decimals);
        out << '\n';
    }
    return out.str();
}

// The title line gives total heritability as one minus the residual share, so a residual share of
// 0.35 is shown as 0.65.
std::string variance_text(const VarianceSummary& summary, int decimals) {
    std::ostringstream out;
    out << "_Variance_components(population mean: " << fixed(summary.population_mean, decimals)
        << "\tphenotypic variance: " << fixed(summary.phenotypic_variance, decimals)
        << "\tTotal Heritability:" << fixed(1.0 - summary.residual_share, decimals) << ")\n";
    // This one vector decides on the by-environment headers for both groups, so the two
    // interaction totals must be empty together or filled together to keep values under their
    // headers.
    const bool environments = !summary.qtl_interaction_total.empty();
    for (const char* kind : kEffectKindNames) {
        text_cell(out, std::string("V(") + kind + ")/V(p)", kRangeWidth);
    }
    for (const char* kind : kEpistasisKindNames) {
        text_cell(out, std::string("V(") + kind + ")/V(p)", kRangeWidth);
    }
    if (environments) {
        for (const char* kind : kEffectKindNames) {
            text_cell(out, std::string("V(") + kind + "E)/V(p)", kRangeWidth);
        }
        for (const char* kind : kEpistasisKindNames) {
            text_cell(out, std::string("V(") + kind + "E)/V(p)", kRangeWidth);
        }
    }
    text_cell(out, "V(e)/V(P)", kRangeWidth);
    out << '\n';
    // The order here repeats the header order above, and an empty vector adds no cell. The list
    // holds addresses, so the vectors are not copied.
    for (const Vector* totals :
         {&summary.qtl_total, &summary.epistasis_total, &summary.qtl_interaction_total,
          &summary.epistasis_interaction_total}) {
        for (double v : *totals) fixed_cell(out, v, decimals, kRangeWidth);
    }
    fixed_cell(out, summary.residual_share, decimals, kRangeWidth);
    out << '\n';
    return out.str();
}

std::string all_peaks_2D_text(double critical_F, int name_width,
                              const std::vector<std::string>& peak_cells, const Vector& peak_F) {
    if (peak_cells.empty()) return std::string();
    std::ostringstream out;
    out << "_all_peaks_2D\n";
    out << "_critval_value" << fixed(critical_F, kPlotDecimals) << '\n';
    side_header(out, "i", name_width, false);
    side_header(out, "j", name_width, false);
    out << '\n';
    // A peak without a matching entry in peak_F is shown with F 0 instead of reading past the end.
    for (std::size_t k = 0; k < peak_cells.size(); ++k) {
        out << peak_cells[k];
        fixed_cell(out, k < peak_F.size() ? peak_F[k] : 0.0, kPlotDecimals, kLabelWidth);
        out << '\n';
    }
    out << '\n';
    return out.str();
}

void write_plot(std::ostream& out, double critical_F, const std::vector<int>& row_intervals,
                const std::vector<int>& column_intervals, const Vector& row_offsets,
                const Vector& column_offsets, const std::vector<Vector>& F) {
    // Set before the first number goes out, since the critical F, the offsets and the grid all
    // take their decimals from the stream; the integer intervals are not affected.
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(kPlotEpistasisDecimals);
    out << "_plot_epistasis\n";
    out << "_critical_value " << critical_F << '\n';
    plot_list(out, "_interval_i ", row_intervals);
    plot_list(out, "_interval_j ", column_intervals);
    plot_list(out, "_distance_i ", row_offsets);
    plot_list(out, "_distance_j ", column_offsets);
    for (const Vector& row : F) {
        for (double v : row) out << v << '\t';
        out << ";\n";
    }
    out << '\n';
}

}  // namespace EpistasisSections

#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "numeric/vector.h"

// The epistasis sections of the result file, built from the values the mapping object hands
// over. Texts end with their own line ends; the file writer adds the separating ones.
namespace EpistasisSections {

// "_trait<trait + 1> <name>" and an empty line (no blank after "_trait"); trait is 0-based.
void write_trait_line(std::ostream& out, int trait, const std::string& name);

// Header of the epistasis-effect table: the identity headers of QTL_i and QTL_j with ranges,
// then name, "SE", "P-Value" per epistasis kind; with environment_count above 1, after each kind
// the same three per environment (AmAmE1, ...).
std::string effect_header(int name_width, int number_width, int environment_count);

// "_epistasis_effect" and every row (header first), each ended by ";" and a line end.
void write_effect_table(std::ostream& out, const std::vector<std::string>& rows);

// One kept pair of the heritability block: the QTL labels of its sides, h2 per epistasis kind
// and, with several environments, per kind the sum followed by one entry per environment.
struct HeritabilityRow {
    std::string label_i;
    std::string label_j;
    Vector h2;
    std::vector<Vector> interaction_h2;
};
// "_epistasis_heritability" with its header when with_header, a line end in any case, then one
// line per row.
std::string heritability_text(bool with_header, const std::vector<HeritabilityRow>& rows,
                              int environment_count, int decimals);

// What the variance block of the epistasis classes shows of one trait: totals per effect kind
// (Am, Ae, Dm, De) and per epistasis kind; the interaction totals are empty with one environment.
struct VarianceSummary {
    double population_mean = 0.0;
    double phenotypic_variance = 0.0;
    double residual_share = 0.0;
    Vector qtl_total;
    Vector epistasis_total;
    Vector qtl_interaction_total;
    Vector epistasis_interaction_total;
};
// "_Variance_components(...)", the share header and the share values (width 15).
std::string variance_text(const VarianceSummary& summary, int decimals);

// "_all_peaks_2D": the critical F, a header and one line per peak (its cells as qtl_cells wrote
// them for both loci, then its F); "" when there is no peak.
std::string all_peaks_2D_text(double critical_F, int name_width,
                              const std::vector<std::string>& peak_cells, const Vector& peak_F);

// "_plot_epistasis": the critical F, the row and column intervals and offsets, and the grid.
// Leaves the stream in fixed notation with four decimals.
void write_plot(std::ostream& out, double critical_F, const std::vector<int>& row_intervals,
                const std::vector<int>& column_intervals, const Vector& row_offsets,
                const Vector& column_offsets, const std::vector<Vector>& F);

}  // namespace EpistasisSections

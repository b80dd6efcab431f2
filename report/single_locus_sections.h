#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "numeric/vector.h"
#include "report/result_cells.h"

// The single-locus sections of the result file, built from the values the mapping object hands
// over. Texts end with their own line ends; the file writer adds the separating ones.
namespace ResultSections {

// "// Result file of Brenvolant" followed by two empty lines.
void write_file_header(std::ostream& out);
// "_trait <trait + 1> <name>" and an empty line; trait is 0-based.
void write_trait_line(std::ostream& out, int trait, const std::string& name);

// "_plot_QTL": critical F, test-point intervals and offsets, then the F line (no keyword) with
// an empty line after it. Two decimals throughout.
void write_profile(std::ostream& out, double critical_F, const std::vector<int>& intervals,
                   const Vector& offsets, const Vector& F);

// "_all_peaks_1D" with one line per peak: its QTL cells without range as qtl_cells wrote them,
// then its F. "" when there is no peak.
std::string all_peaks_text(double critical_F, int name_width, int number_width,
                           const std::vector<std::string>& peak_cells, const Vector& peak_F);

// The first four header cells of a QTL table: "QTL", "interval", "position", "range".
void qtl_header_cells(std::ostream& out, int name_width);
// One effect's header cells: name (number width), "SE" (12), "P-Value" (12).
void effect_header_cells(std::ostream& out, const std::string& name, int number_width);
// The effect's header cells under name, then those of its interaction in each environment:
// interaction_name followed by the environment's number, 1 to environment_count.
void environment_header_cells(std::ostream& out, const std::string& name,
                              const std::string& interaction_name, int environment_count,
                              int number_width);

// "_QTL_effect" and every row (header first), each ended by ";" and a line end.
void write_qtl_effect(std::ostream& out, const std::vector<std::string>& rows);

// What the variance-components block shows of one trait. The totals hold the effect kinds in
// the order Am, Ae, Dm, De; interaction_total is empty with one environment.
struct VarianceSummary {
    double population_mean = 0.0;
    double phenotypic_variance = 0.0;
    double residual_share = 0.0;
    Vector qtl_total;
    Vector interaction_total;
};
// "_variance_components ( ... )", the share header and the share values (width 15).
std::string variance_text(const VarianceSummary& summary, int decimals);

// One QTL of the heritability block: h2 per effect kind (Am, Ae, Dm, De) and, with several
// environments, per kind the sum followed by one entry per environment.
struct HeritabilityRow {
    std::string label;
    Vector h2;
    std::vector<Vector> interaction_h2;
};
// Header cells of a heritability block for the four kinds: "h^2(K)" each, then with
// environment_count above 1, per kind, "KE" and "h^2(KEe)" for every environment e (width 15).
void heritability_header_cells(std::ostream& out, const char* const (&kinds)[4],
                               int environment_count);
// A row's heritability cells (width 15): h2, then with environment_count above 1 every entry of
// interaction_h2, kind by kind.
void heritability_cells(std::ostream& out, const Vector& h2,
                        const std::vector<Vector>& interaction_h2, int environment_count,
                        int decimals);
// "_QTL_heritability" block; a single line end when there is no QTL. environment_count above 1
// adds the interaction columns.
std::string heritability_text(const std::vector<HeritabilityRow>& rows, int environment_count,
                              int decimals);

}  // namespace ResultSections

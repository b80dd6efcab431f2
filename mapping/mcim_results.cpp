/*
 * Formats single-locus results and writes them out. The build functions turn stored estimates into
 * one text per trait, and write_results later joins these with the selection, profile and effect
 * tables. They therefore need the estimates of all traits, and must run before writing.
 * Interaction figures are added only when there is more than one environment.
 */
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "mapping/mcim.h"
#include "mapping/scan_steps.h"
#include "report/result_cells.h"
#include "report/single_locus_sections.h"
#include "selection/mk_slct.h"

namespace {

// Selection sections and the profile are written with two decimals.
constexpr int kSelectionDecimals = 2;

}  // namespace

// Turns a global interval index into chromosome, marker index and position, then leaves the layout
// to ResultCells. Callers that pass false for with_range give zeros as lower and upper.
void MCIM::qtl_cells(std::ostream& out, int interval, int name_width, bool with_range,
                     double offset, double lower, double upper) const {
    ResultCells::Locus locus;
    locus.chromosome = data_set->chromosomeOf(interval);
    locus.marker = data_set->indexInChromosome(interval);
    // The interval is named after its two markers joined by a hyphen, so M1 and M2 become M1-M2.
    std::string left, right;
    data_set->intervalMarkerNames(locus.chromosome, locus.marker, left, right);
    locus.interval_names = left + "-" + right;
    locus.position = ScanSteps::point_position(*data_set, interval, offset);
    ResultCells::qtl_cells(out, locus, name_width, with_range, lower, upper);
}

void MCIM::build_result_texts(int precision) {
    build_variance_texts(precision);
    build_heritability_texts(precision);
}

// Collects one total per effect kind, in kind order. interaction_total stays empty with a single
// environment, where qe_h2_total is not read.
void MCIM::build_variance_texts(int precision) {
    const bool environments = environment_count > 1;
    variance_text.assign(trait_count, std::string());
    for (int t = 0; t < trait_count; ++t) {
        ResultSections::VarianceSummary summary;
        summary.population_mean = population_mean[t];
        summary.phenotypic_variance = phenotypic_variance[t];
        summary.residual_share = residual_share[t];
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            summary.qtl_total.push_back(qtl_h2_total[kind][t]);
            if (environments) summary.interaction_total.push_back(qe_h2_total[kind][t]);
        }
        variance_text[t] = ResultSections::variance_text(summary, precision);
    }
}

void MCIM::build_heritability_texts(int precision) {
    const bool environments = environment_count > 1;
    heritability_text.assign(trait_count, std::string());
    for (int t = 0; t < trait_count; ++t) {
        // One row is made per QTL, whether or not its line was kept in the effect table. A trait
        // without QTLs passes an empty list and still gets a text.
        std::vector<ResultSections::HeritabilityRow> rows(qtl_count[t]);
        for (int q = 0; q < qtl_count[t]; ++q) {
            const int g = qtl_interval[t][q];
            rows[q].label =
                ResultCells::qtl_label(data_set->chromosomeOf(g), data_set->indexInChromosome(g));
            for (int kind = 0; kind < kEffectKinds; ++kind) {
                rows[q].h2.push_back(qtl_h2[kind][t][q]);
                if (environments) rows[q].interaction_h2.push_back(qe_h2[kind][t][q]);
            }
        }
        heritability_text[t] =
            ResultSections::heritability_text(rows, environment_count, precision);
    }
}

// The texts were formatted when they were built, so the precision passed here has no effect on
// them.
void MCIM::write_results(std::ostream& out, int /*precision*/, int /*width*/, bool show_selection,
                         bool show_plot) const {
    ResultSections::write_file_header(out);
    for (int t = 0; t < trait_count; ++t) {
        ResultSections::write_trait_line(out, t, data_set->traitName(t));
        if (show_selection) selection->output(t, out, kSelectionDecimals);
        if (show_plot) {
            ResultSections::write_profile(out, critical_F[t], scan_interval[t], scan_offset[t],
                                          scan_F[t]);
        }
        // Rows exist only if a header or QTL line was stored. This governs the variance summary
        // and the effect table, while the heritability text is written regardless.
        const bool has_qtls = !qtl_rows[t].empty();
        if (has_qtls) out << variance_text[t] << '\n';
        // The size check covers the case where the list of all peaks was not filled for this
        // trait.
        if (settings()._show_all_peaks && t < static_cast<int>(all_peaks_1D_text.size())) {
            out << all_peaks_1D_text[t];
        }
        if (has_qtls) ResultSections::write_qtl_effect(out, qtl_rows[t]);
        out << '\n' << heritability_text[t] << '\n';
    }
}

/*
 * Writes the result file trait by trait from texts and rows prepared earlier; nothing is estimated
 * here. For a trait the order is selection, profile and 2D plot, variance summary, QTL tables and
 * finally the epistasis tables. Sections whose lists may be unfilled are guarded by size checks,
 * so the peak, estimation and text steps must come first for their parts to appear.
 */
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "mapping/mcim_i.h"
#include "report/epistasis_sections.h"
#include "report/single_locus_sections.h"
#include "selection/mk_slct.h"

namespace {

constexpr int kSelectionDecimals = 2;

}  // namespace

void MCIM_I::write_results(std::ostream& out, int precision, int /*width*/, bool show_selection,
                           bool show_plot) const {
    // The mask clears the other notation or alignment bits before setting the new one. These
    // settings and the precision remain on the stream after the call.
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.setf(std::ios::left, std::ios::adjustfield);
    out.precision(precision);
    ResultSections::write_file_header(out);
    const bool scanned_2D = settings()._2D_scan;
    const bool all_peaks = settings()._show_all_peaks;
    for (int t = 0; t < trait_count; ++t) {
        EpistasisSections::write_trait_line(out, t, data_set->traitName(t));
        if (show_selection) selection->output(t, out, kSelectionDecimals);
        if (show_plot) {
            ResultSections::write_profile(out, critical_F[t], scan_interval[t], scan_offset[t],
                                          scan_F[t]);
            // scan_2D leaves the grid empty for a trait with no selected pairs, and without a 2D
            // scan the list may be shorter than the trait count.
            if (scanned_2D && t < static_cast<int>(grid_F.size()) && !grid_F[t].empty()) {
                EpistasisSections::write_plot(out, critical_F_2D[t], grid_interval[t][0],
                                              grid_interval[t][1], grid_offset[t][0],
                                              grid_offset[t][1], grid_F[t]);
            }
        }
        if (!qtl_rows[t].empty() || !epi_rows[t].empty()) out << variance_text[t] << '\n';
        if (all_peaks && t < static_cast<int>(all_peaks_1D_text.size())) {
            out << all_peaks_1D_text[t];
        }
        // The first row is the header, so a table is written only when at least one QTL line
        // follows it. The heritability text below has no such condition.
        if (qtl_rows[t].size() >= 2) ResultSections::write_qtl_effect(out, qtl_rows[t]);
        out << '\n' << heritability_text[t] << '\n';
        // The list of all 2D peaks is inside this branch too, so a trait without significant pairs
        // prints none.
        if (epi_count[t] > 0) {
            if (all_peaks && scanned_2D && t < static_cast<int>(all_peaks_2D_text.size())) {
                out << all_peaks_2D_text[t];
            }
            if (epi_rows[t].size() >= 2) EpistasisSections::write_effect_table(out, epi_rows[t]);
            out << '\n' << epi_heritability_text[t] << '\n';
        }
    }
}

/*
 * Adds the environment dimension to QTL columns, model terms and table rows. One product of
 * columns and environment indicators serves both the scan and the estimation. When a model is
 * built, each fixed column gets a matching random block, and the row functions later find both by
 * positions counted back from the end of the design. The order of pushing and the position
 * formulas therefore have to change together.
 */
#include <sstream>
#include <string>

#include "mapping/mcim.h"
#include "mixed/mixed_model.h"
#include "numeric/mat_func.h"
#include "report/result_cells.h"
#include "report/single_locus_sections.h"

// Fixed columns and random blocks are both pushed in the order Am, Ae, Dm, De, which the position
// functions assume. With two QTLs, Am of QTL 0 is at output_b position 4 * 2 - 1 - 0 = 7 and its
// block at output_e position 8, while De of QTL 1 is at 0 and its block at 1, just after the
// residual.
void MCIM::push_qtl_effects_by_environment(mixed_model& model, int trait, int q) const {
    Matrix columns;
    additive_columns(columns, trait, qtl_interval[trait][q], qtl_offset[trait][q]);
    model.push_back_X(columns);
    for (const Vector& column : columns) push_environment_block(model, trait, column);
    dominance_columns(columns, trait, qtl_interval[trait][q], qtl_offset[trait][q]);
    model.push_back_X(columns);
    for (const Vector& column : columns) push_environment_block(model, trait, column);
}

void MCIM::push_environment_block(mixed_model& model, int trait, const Vector& column) const {
    Matrix block;
    environment_columns(trait, Matrix{column}, block);
    // All environments go in with one call, so a single output_e position returns the predictions
    // of the whole block.
    model.push_back_U(block);
}

bool MCIM::random_block_cells(EffectRow& row, const mixed_model& model, int pos,
                              Vector& predictions, Vector& standard_errors,
                              Vector& p_values) const {
    model.output_e(pos, predictions, standard_errors, p_values);
    return ResultCells::interaction_cells(row.text, predictions, standard_errors, p_values,
                                          row.decimals, row.number_width, row.level);
}

void MCIM::size_trait_interactions(int trait) {
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        // The inner vectors start empty because output_e replaces them; only the entry per QTL
        // must exist, since references to it are passed on. qtl_count[trait] has to be set
        // beforehand.
        qe_effect[kind][trait].assign(qtl_count[trait], Vector());
        qe_se[kind][trait].assign(qtl_count[trait], Vector());
        qe_p[kind][trait].assign(qtl_count[trait], Vector());
    }
}

bool MCIM::qtl_effect_row_by_environment(EffectRow& row, const mixed_model& model, int trait, int q,
                                         int groups) {
    qtl_row_cells(row, trait, q);
    bool significant = false;
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        // Evaluated before it is combined with significant; inside the || expression, the first
        // significant kind would stop the cells of the later kinds from being written.
        const bool below = effect_by_environment_cells(
            row, model, qtl_effect_position(q, kind, groups), qtl_block_position(q, kind, groups),
            qtl_effect[kind][trait][q], qtl_se[kind][trait][q], qtl_p[kind][trait][q],
            qe_effect[kind][trait][q], qe_se[kind][trait][q], qe_p[kind][trait][q]);
        significant = significant || below;
    }
    return significant;
}

bool MCIM::effect_by_environment_cells(EffectRow& row, const mixed_model& model, int pos, int block,
                                       double& estimate, double& se, double& p_value,
                                       Vector& predictions, Vector& standard_errors,
                                       Vector& p_values) const {
    // Both kinds of cells are written whatever the first gives.
    const bool main_below = fixed_effect_cells(row, model, pos, estimate, se, p_value);
    const bool block_below =
        random_block_cells(row, model, block, predictions, standard_errors, p_values);
    return main_below || block_below;
}

// Needs the trait's environment design, which is filled only with two or more environments. Four
// columns and three environments give 12 columns, and column 1 in environment 2 lands at 1 * 3 + 2
// = 5, all counted from 0.
void MCIM::environment_columns(int trait, const Matrix& columns, Matrix& M) const {
    MatFunc::interact_coeff(environment_design[trait], columns, M);
}

void MCIM::environment_qtl_columns(int trait, int interval, double offset, Matrix& M) const {
    // Per thread, like the scratch of MCIM::qtl_columns: scan workers call this side by side.
    thread_local Matrix kinds;
    // The qualified name bypasses virtual dispatch. A plain call on an MCIM_E object would reach
    // its override, which calls this function again without end.
    MCIM::qtl_columns(trait, interval, offset, kinds);
    environment_columns(trait, kinds, M);
}

void MCIM::environment_effect_header(int trait, int name_width, int number_width,
                                     const char* const (&names)[kEffectKinds],
                                     const char* const (&interaction_names)[kEffectKinds]) {
    std::ostringstream header;
    ResultSections::qtl_header_cells(header, name_width);
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        ResultSections::environment_header_cells(header, names[kind], interaction_names[kind],
                                                 environment_count, number_width);
    }
    // Inserted at the front, so the header leads the table even if rows are already there. Each
    // call adds another line, so it should run once per trait.
    qtl_rows[trait].insert(qtl_rows[trait].begin(), header.str());
}

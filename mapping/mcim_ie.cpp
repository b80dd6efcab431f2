/*
 * Extends the epistasis mapping to several environments by multiplying the tested columns by
 * environment indicators and by adding random interaction blocks to the estimation model. The
 * scans reach this through the overridden column builders, while estimate repeats the base
 * sequence with interaction versions of the push, size and row steps. Main and interaction
 * P-values decide together whether a line is kept. The variance decomposition is inherited and
 * reads the per-environment lists filled here.
 */
#include "mapping/mcim_ie.h"

#include <string>
#include <vector>

#include "mixed/mixed_model.h"
#include "report/epistasis_sections.h"

namespace {

// Both lists are indexed by effect kind, so their order must match the kinds of the QTL columns.
const char* const kEffectNames[kEffectKinds] = {"Am", "Ae", "Dm", "De"};
const char* const kInteractionNames[kEffectKinds] = {"AmE", "AeE", "DmE", "DeE"};

}  // namespace

MCIM_IE::~MCIM_IE() = default;

void MCIM_IE::qtl_columns(int trait, int interval, double offset, Matrix& M) const {
    environment_qtl_columns(trait, interval, offset, M);
}

void MCIM_IE::epistasis_design(int trait, const Matrix& a, const Matrix& c, Matrix& M) const {
    // Per thread: the 2D scan's workers build their cells side by side.
    thread_local Matrix kinds;
    // The explicit MCIM_I:: is needed: an unqualified call would dispatch back to this override
    // and recurse without end. The four base columns go into kinds first and are then expanded
    // into M.
    MCIM_I::epistasis_design(trait, a, c, kinds);
    environment_columns(trait, kinds, M);
}

// The same unexpanded column serves as the fixed effect and as the basis of its interaction block.
// With 2 pairs, AeAe of pair 1 is column 3 and block 3 among the pairs, counting from 0, and both
// position functions must agree with that.
void MCIM_IE::push_epistasis_columns_by_environment(mixed_model& model, int trait) const {
    Vector column;
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        for (int m = 0; m < epi_count[trait]; ++m) {
            epistasis_column(trait, m, kind, column);
            model.push_back_X(column);
            push_environment_block(model, trait, column);
        }
    }
}

// Sizes only the list of pairs; the vectors inside are still empty and are filled when the row is
// built. variance_decomposition later expects one value per environment in them.
void MCIM_IE::size_trait_pair_interactions(int trait) {
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        epi_e_effect[kind][trait].assign(epi_count[trait], Vector());
        epi_e_se[kind][trait].assign(epi_count[trait], Vector());
        epi_e_p[kind][trait].assign(epi_count[trait], Vector());
    }
}

bool MCIM_IE::pair_effect_row_by_environment(EffectRow& row, const mixed_model& model, int trait,
                                             int m) {
    pair_row_cells(row, trait, m);
    const int nE = epi_count[trait];
    bool significant = false;
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        // Called before the || so that each kind writes its cells and stores its estimates even
        // when an earlier kind was already significant.
        const bool below = effect_by_environment_cells(
            row, model, pair_effect_position(m, kind, nE), pair_block_position(m, kind, nE),
            epi_effect[kind][trait][m], epi_se[kind][trait][m], epi_p[kind][trait][m],
            epi_e_effect[kind][trait][m], epi_e_se[kind][trait][m], epi_e_p[kind][trait][m]);
        significant = significant || below;
    }
    return significant;
}

// The plan of MCIM_I's estimate, with the interaction blocks after every QTL column and every
// pair column, random effects inferred with errors, and lines kept on any of their P-values.
void MCIM_IE::estimate(int precision) {
    size_epistasis_members();
    estimate_traits(precision, [this](int t, EffectRow& row) {
        const int nQ = qtl_count[t];
        const int nE = epi_count[t];
        mixed_model model;
        open_estimation_model(model, t);
        for (int q = 0; q < nQ; ++q) push_qtl_effects_by_environment(model, t, q);
        push_epistasis_columns_by_environment(model, t);
        // The interactions are random effects, and their P-values need the standard errors
        // requested by this flag.
        infer(model, true);
        population_mean[t] = model._b[0];

        size_trait_effects(t);
        size_trait_interactions(t);
        if (nQ > 0) effect_header(t, row.name_width, row.number_width);
        for (int q = 0; q < nQ; ++q) {
            finish_qtl_row(row, t, q, qtl_effect_row_by_environment(row, model, t, q, nQ + nE));
        }
        size_trait_pairs(t);
        size_trait_pair_interactions(t);
        if (nE > 0) epistasis_header(t, row.name_width, row.number_width);
        for (int m = 0; m < nE; ++m) {
            finish_pair_row(row, t, pair_effect_row_by_environment(row, model, t, m));
        }
        // The decomposition indexes the interaction P-values of each pair, so it has to wait until
        // the pair rows have been built.
        decompose(model, t);
    });
    build_heritability_texts(precision);
    build_epistasis_texts(precision);
}

void MCIM_IE::effect_header(int trait, int name_width, int number_width) {
    environment_effect_header(trait, name_width, number_width, kEffectNames, kInteractionNames);
}

void MCIM_IE::epistasis_header(int trait, int name_width, int number_width) {
    // The environment count in place of 1 makes room for the interaction columns, so the header
    // lines up with the cells of pair_effect_row_by_environment.
    epi_rows[trait].insert(
        epi_rows[trait].begin(),
        EpistasisSections::effect_header(name_width, number_width, environment_count));
}

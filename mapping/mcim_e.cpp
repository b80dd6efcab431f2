/*
 * Estimates QTL effects together with their interactions with the environments. For each trait a
 * mixed model is built, inferred and read back into one table row per QTL, and its variance
 * components are then passed on. The building and reading steps are inherited and rely on the same
 * QTL order, so the loops over q must match.
 */
#include "mapping/mcim_e.h"

#include "mixed/mixed_model.h"

namespace {

// Both arrays are indexed by EffectKind. Interaction names get the environment number appended, so
// two environments give A_mE1 and A_mE2.
const char* const kEffectNames[kEffectKinds] = {"A_m", "A_Em", "D_m", "D_Em"};
const char* const kInteractionNames[kEffectKinds] = {"A_mE", "A_EmE", "D_mE", "D_EmE"};

}  // namespace

MCIM_E::~MCIM_E() = default;

void MCIM_E::qtl_columns(int trait, int interval, double offset, Matrix& M) const {
    environment_qtl_columns(trait, interval, offset, M);
}

// As MCIM's, with the QTL-by-environment effects as random blocks of every QTL, inferred with
// errors, and their predictions in the rows.
void MCIM_E::estimate(int precision) {
    estimate_traits(precision, [this](int t, EffectRow& row) {
        const int m = qtl_count[t];
        mixed_model model;
        open_estimation_model(model, t);
        for (int q = 0; q < m; ++q) push_qtl_effects_by_environment(model, t, q);
        // true, because the rows below also read errors and P-values of the random blocks.
        infer(model, true);
        population_mean[t] = model._b[0];
        // Both sizing calls must come before the rows, which store their results by QTL index.
        size_trait_effects(t);
        size_trait_interactions(t);
        if (m > 0) effect_header(t, row.name_width, row.number_width);
        for (int q = 0; q < m; ++q) {
            qtl_effect_row_by_environment(row, model, t, q, m);
            // Every QTL keeps its row, significant or not, so the result of the row function is
            // not used.
            row.finish(qtl_rows[t], true);
        }
        decompose(model, t);
    });
    build_result_texts(precision);
}

void MCIM_E::effect_header(int trait, int name_width, int number_width) {
    environment_effect_header(trait, name_width, number_width, kEffectNames, kInteractionNames);
}

/*
 * Fits one mixed model per trait with its QTL effects and the four epistasis terms of its QTL
 * pairs, then turns the estimates into table rows, variance shares and report texts. The per-trait
 * lists are sized before estimate_traits starts, and a trait's work then fills its own entries.
 * Within a trait, columns go into the model in a fixed order, the inferred effects are read back
 * by position, and the decomposition relies on the P-values stored while the rows were built. The
 * texts come last because they gather the finished shares. A pair keeps its index m from the peak
 * lists through to the texts.
 */
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "mapping/mcim_i.h"
#include "mixed/mixed_model.h"
#include "numeric/mat_func.h"
#include "report/epistasis_sections.h"
#include "report/result_cells.h"

namespace {

constexpr double kHomozygoteP1Frequency = 0.25;
constexpr double kHeterozygoteFrequency = 0.5;
constexpr double kHomozygoteP2Frequency = 0.25;

}  // namespace

// a holds the additive columns of QTL_i and c those of QTL_j, index 0 being maternal and 1
// offspring. The two tables pick one column from each: kind 2 multiplies c[1] by a[0], which is
// AmAe, while kind 3 multiplies c[0] by a[1], which is AeAm.
void MCIM_I::epistasis_column(int trait, int m, int kind, Vector& column) const {
    Matrix a, c;
    additive_columns(a, trait, epi_interval[trait][0][m], epi_offset[trait][0][m]);
    additive_columns(c, trait, epi_interval[trait][1][m], epi_offset[trait][1][m]);
    // QTL_j's coefficient times QTL_i's: maternal of both, offspring of both, then the mixed ones.
    const int side_j[kEpistasisKinds] = {0, 1, 1, 0};
    const int side_i[kEpistasisKinds] = {0, 1, 0, 1};
    MatFunc::comp_product(c[side_j[kind]], a[side_i[kind]], column);
}

// Kind is the outer loop and pair the inner one, so with 3 pairs the AeAe column of pair 0 is the
// fourth pair column. pair_effect_position has to follow the same order, or effects would be read
// from the wrong pair.
void MCIM_I::push_epistasis_columns(mixed_model& model, int trait) const {
    Vector column;
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        for (int m = 0; m < epi_count[trait]; ++m) {
            epistasis_column(trait, m, kind, column);
            model.push_back_X(column);
        }
    }
}

// Gives the outer lists one entry per trait, so that the per-trait code can assign its own entry
// without resizing a list other traits use. The pair count comes from the first side of
// epi_interval, so the peaks must have been found before this runs.
void MCIM_I::size_epistasis_members() {
    epi_count.assign(trait_count, 0);
    epi_rows.assign(trait_count, std::vector<std::string>());
    epi_keep.assign(trait_count, std::vector<bool>());
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        epi_h2_total[kind].assign(trait_count, 0.0);
        epi_effect[kind].assign(trait_count, Vector());
        epi_se[kind].assign(trait_count, Vector());
        epi_p[kind].assign(trait_count, Vector());
        epi_h2[kind].assign(trait_count, Vector());
        // Before the traits' threads, like the single-locus lists (empty with one environment).
        epi_e_effect[kind].assign(trait_count, Matrix());
        epi_e_se[kind].assign(trait_count, Matrix());
        epi_e_p[kind].assign(trait_count, Matrix());
        epi_e_h2[kind].assign(trait_count, Matrix());
        epi_e_h2_total[kind].assign(trait_count, 0.0);
    }
    for (int t = 0; t < trait_count; ++t) {
        epi_count[t] = static_cast<int>(epi_interval[t][0].size());
    }
}

// Needs the outer lists from size_epistasis_members. The zeros are slots that pair_effect_row
// passes on to be filled, one per pair and kind.
void MCIM_I::size_trait_pairs(int trait) {
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        epi_effect[kind][trait].assign(epi_count[trait], 0.0);
        epi_se[kind][trait].assign(epi_count[trait], 0.0);
        epi_p[kind][trait].assign(epi_count[trait], 0.0);
    }
}

// epi_range holds four lists per trait: 0 and 1 are the lower and upper end for the first QTL, 2
// and 3 those for the second.
void MCIM_I::pair_row_cells(EffectRow& row, int trait, int m) const {
    const Matrix& range = epi_range[trait];
    for (int s = 0; s < 2; ++s) {
        qtl_cells(row.text, epi_interval[trait][s][m], row.name_width, true,
                  epi_offset[trait][s][m], range[2 * s][m], range[2 * s + 1][m]);
    }
}

bool MCIM_I::pair_effect_row(EffectRow& row, const mixed_model& model, int trait, int m) {
    pair_row_cells(row, trait, m);
    bool significant = false;
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        // The call stands in its own statement because it also writes the cells and stores the
        // estimates. Placed to the right of ||, it would be skipped after the first significant
        // kind, leaving the row short and the stored P-values at zero.
        const bool below = fixed_effect_cells(
            row, model, pair_effect_position(m, kind, epi_count[trait]), epi_effect[kind][trait][m],
            epi_se[kind][trait][m], epi_p[kind][trait][m]);
        significant = significant || below;
    }
    return significant;
}

void MCIM_I::finish_qtl_row(EffectRow& row, int trait, int q, bool keep) {
    qtl_keep[trait][q] = keep;
    row.finish(qtl_rows[trait], keep);
}

void MCIM_I::finish_pair_row(EffectRow& row, int trait, bool keep) {
    // The flag is appended, so rows must be finished once per pair and in the order of m;
    // build_epistasis_texts later looks it up as epi_keep[t][m].
    epi_keep[trait].push_back(keep);
    row.finish(epi_rows[trait], keep);
}

void MCIM_I::estimate(int precision) {
    size_epistasis_members();
    estimate_traits(precision, [this](int t, EffectRow& row) {
        const int nQ = qtl_count[t];
        const int nE = epi_count[t];
        mixed_model model;
        // The push order fixes where effects are found later: what open_estimation_model sets up,
        // then the QTL effects, then the pair columns. Coefficient 0 is read as the population
        // mean.
        open_estimation_model(model, t);
        for (int q = 0; q < nQ; ++q) push_qtl_effects(model, t, q);
        push_epistasis_columns(model, t);
        infer(model, false);
        population_mean[t] = model._b[0];

        // Only the lines of loci with some significant effect are kept.
        size_trait_effects(t);
        if (nQ > 0) effect_header(t, row.name_width, row.number_width);
        for (int q = 0; q < nQ; ++q) {
            finish_qtl_row(row, t, q, qtl_effect_row(row, model, t, q, nQ + nE));
        }
        size_trait_pairs(t);
        // The header goes in only for a trait with pairs, so an empty epi_rows means no pairs and
        // two or more lines mean that at least one pair was kept.
        if (nE > 0) epistasis_header(t, row.name_width, row.number_width);
        for (int m = 0; m < nE; ++m) finish_pair_row(row, t, pair_effect_row(row, model, t, m));
        // Runs after both row loops, because the variance shares are gated by the P-values those
        // loops store.
        decompose(model, t);
    });
    build_heritability_texts(precision);
    build_epistasis_texts(precision);
}

// Sums the pair variances on top of phenotypic_variance, adds the residual, and only then converts
// to shares, since a share needs the complete total. With more than one environment, epi_e_p and
// epi_e_effect must already hold one value per environment for each pair and kind.
void MCIM_I::variance_decomposition(int trait, const Vector& variance_components) {
    set_genotype_frequencies();
    qtl_variances(trait);

    const double D = genotype_frequencies[0] - genotype_frequencies[2];
    const double b = (1.0 - D * D) / 2.0;
    const double c = 2.0 * (1.0 - genotype_frequencies[1]) + 0.25 - 2.25 * D;
    // Each kind's factor is the product of its two sides, b for maternal and c for offspring. With
    // genotype frequencies 0.25, 0.5 and 0.25, D is 0, b is 0.5 and c is 1.25, giving 0.25,
    // 1.5625, 0.625 and 0.625.
    const double coefficient[kEpistasisKinds] = {b * b, c * c, b * c, c * b};
    const int nE = epi_count[trait];
    const double threshold = settings()._SL_effect;
    const int E = environment_count;
    const bool environments = E > 1;
    for (int kind = 0; kind < kEpistasisKinds; ++kind) {
        epi_h2[kind][trait].assign(nE, 0.0);
        if (environments) {
            // The resize acts only on a list shorter than trait_count; size_epistasis_members
            // already gives it that length.
            if (static_cast<int>(epi_e_h2[kind].size()) < trait_count) {
                epi_e_h2[kind].resize(trait_count);
            }
            epi_e_h2[kind][trait].assign(nE, Vector(E + 1, 0.0));
            if (static_cast<int>(epi_e_h2_total[kind].size()) < trait_count) {
                epi_e_h2_total[kind].resize(trait_count, 0.0);
            }
            epi_e_h2_total[kind][trait] = 0.0;
        }
    }
    double S = 0.0;
    for (int m = 0; m < nE; ++m) {
        for (int kind = 0; kind < kEpistasisKinds; ++kind) {
            // Effects at or above the threshold keep a variance of zero and add nothing to the
            // total. This threshold is _SL_effect, applied to single effects, so a kept pair can
            // still show zeros for some kinds.
            if (epi_p[kind][trait][m] < threshold) {
                const double e = epi_effect[kind][trait][m];
                epi_h2[kind][trait][m] = coefficient[kind] * e * e;
            }
            S += epi_h2[kind][trait][m];
        }
        // With one environment the interaction lists have no entries for the pair, so the code
        // below must not index them.
        if (!environments) continue;
        // Each environment's share of the pair's interaction effects.
        for (int j = 1; j <= E; ++j) {
            for (int kind = 0; kind < kEpistasisKinds; ++kind) {
                // Slot 0 collects the sum over environments and slots 1 to E hold the single ones,
                // whereas the P-values and effects count from 0, hence j - 1. The divisor E - 1 is
                // at least 1 here. For example, a coefficient of 0.25, an effect of 2 and 3
                // environments give 0.25 * 4 / 2 = 0.5.
                Vector& h2 = epi_e_h2[kind][trait][m];
                if (epi_e_p[kind][trait][m][j - 1] < threshold) {
                    const double e = epi_e_effect[kind][trait][m][j - 1];
                    h2[j] = coefficient[kind] * e * e / (E - 1);
                }
                h2[0] += h2[j];
            }
        }
        // Only slot 0 is added, as it already contains the environments' parts; adding the other
        // slots would count them twice.
        for (int kind = 0; kind < kEpistasisKinds; ++kind) S += epi_e_h2[kind][trait][m][0];
    }
    phenotypic_variance[trait] += S;

    // The residual is taken from the last variance component, so the list must not be empty.
    const double residual = variance_components.back();
    phenotypic_variance[trait] += residual;
    residual_share[trait] = residual / phenotypic_variance[trait];
    qtl_heritabilities(trait);

    shares_of_phenotypic_variance(trait, nE, environments, epi_h2, epi_h2_total, epi_e_h2,
                                  epi_e_h2_total);
}

void MCIM_I::epistasis_header(int trait, int name_width, int number_width) {
    // Inserted at the front, so the header stays first even if rows were already present. The last
    // argument is the number of environments, here 1.
    epi_rows[trait].insert(epi_rows[trait].begin(),
                           EpistasisSections::effect_header(name_width, number_width, 1));
}

// Fills variance_text with a summary that includes epistasis. The interaction lists are left empty
// when there is only one environment.
void MCIM_I::build_epistasis_texts(int precision) {
    const bool environments = environment_count > 1;
    variance_text.assign(trait_count, std::string());
    epi_heritability_text.assign(trait_count, std::string());
    for (int t = 0; t < trait_count; ++t) {
        EpistasisSections::VarianceSummary summary;
        summary.population_mean = population_mean[t];
        summary.phenotypic_variance = phenotypic_variance[t];
        summary.residual_share = residual_share[t];
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            summary.qtl_total.push_back(qtl_h2_total[kind][t]);
            if (environments) summary.qtl_interaction_total.push_back(qe_h2_total[kind][t]);
        }
        for (int kind = 0; kind < kEpistasisKinds; ++kind) {
            summary.epistasis_total.push_back(epi_h2_total[kind][t]);
            if (environments) {
                summary.epistasis_interaction_total.push_back(epi_e_h2_total[kind][t]);
            }
        }
        variance_text[t] = EpistasisSections::variance_text(summary, precision);

        std::vector<EpistasisSections::HeritabilityRow> rows;
        for (int m = 0; m < epi_count[t]; ++m) {
            // Pairs dropped from the effect table are left out here as well, so both tables list
            // the same pairs.
            if (!epi_keep[t][m]) continue;
            EpistasisSections::HeritabilityRow r;
            for (int s = 0; s < 2; ++s) {
                const int g = epi_interval[t][s][m];
                (s == 0 ? r.label_i : r.label_j) = ResultCells::qtl_label(
                    data_set->chromosomeOf(g), data_set->indexInChromosome(g));
            }
            for (int kind = 0; kind < kEpistasisKinds; ++kind) {
                r.h2.push_back(epi_h2[kind][t][m]);
                if (environments) r.interaction_h2.push_back(epi_e_h2[kind][t][m]);
            }
            rows.push_back(r);
        }
        // Two lines mean the header plus at least one kept pair; a header alone does not count.
        const bool with_header = epi_count[t] > 0 && epi_rows[t].size() >= 2;
        epi_heritability_text[t] =
            EpistasisSections::heritability_text(with_header, rows, environment_count, precision);
    }
}

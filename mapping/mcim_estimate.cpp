/*
 * Estimates the QTL effects of each trait in one joint mixed model and expresses them as shares of
 * the phenotypic variance. estimate passes a per-trait step to estimate_traits, which sizes the
 * per-trait members, then runs the traits on threads. A trait's step opens the model, pushes its
 * QTL columns, infers, writes the table rows and ends in decompose. The rows also store effects
 * and P-values that the variance steps read, so decompose must come last. Those steps fit a second
 * model without QTLs, add the QTL variances to its total, then divide by that total.
 */
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/failure.h"
#include "app/settings.h"
#include "app/threads.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "mapping/mcim.h"
#include "mixed/mixed_model.h"
#include "numeric/mat_func.h"
#include "report/result_cells.h"
#include "report/single_locus_sections.h"

namespace {

// The three frequencies sum to 1, and the two homozygotes are equally frequent, which makes the
// difference D in qtl_variances 0.
constexpr double kHomozygoteP1Frequency = 0.25;
constexpr double kHeterozygoteFrequency = 0.5;
constexpr double kHomozygoteP2Frequency = 0.25;

// The order is that of the kind index in qtl_effect, qtl_p, qtl_h2 and the coefficient lists;
// reordering one without the others puts values under the wrong heading.
const char* const kEffectNames[kEffectKinds] = {"A_m", "A_Em", "D_m", "D_Em"};

const char* const kNoVariance = "No variance found! mixed_model::var_cmp";

// The trait's environment shares in the order of its environment design, whose columns follow
// the first appearance of the labels among the trait's observed values: a trait whose first
// values come from a later environment has its own order. Environments without an observed
// value of the trait come last, with their share 0.
Vector design_order_shares(const data& d, int trait) {
    const Vector& by_level = d.environmentShares[trait];
    std::vector<bool> placed(by_level.size(), false);
    Vector shares;
    // With levels E1, E2, E3 and observed labels E2, E2, E1, the result is the shares of E2, E1,
    // E3: the repeated E2 is skipped through placed, and E3 is appended by the last loop.
    for (const std::string& label : d.environmentLabels(trait)) {
        for (std::size_t e = 0; e < d.environmentLevels.size() && e < by_level.size(); ++e) {
            if (d.environmentLevels[e] != label) continue;
            if (!placed[e]) shares.push_back(by_level[e]);
            placed[e] = true;
            break;
        }
        // Once every level has its place, the remaining labels can add nothing, so a long trait is
        // not read to its end.
        if (shares.size() == by_level.size()) break;
    }
    for (std::size_t e = 0; e < by_level.size(); ++e) {
        if (!placed[e]) shares.push_back(by_level[e]);
    }
    return shares;
}

}  // namespace

MCIM::EffectRow::EffectRow(int decimals_in, int longest_marker_name, double level_in)
    : decimals(decimals_in),
      name_width(ResultCells::name_width(longest_marker_name)),
      number_width(ResultCells::number_width(decimals_in)),
      level(level_in) {
    // These flags outlast finish, which replaces the stream's contents but not its format state,
    // so they are set once for the many rows a thread writes.
    text.setf(std::ios::fixed, std::ios::floatfield);
    text.setf(std::ios::left, std::ios::adjustfield);
    text.precision(decimals);
}

void MCIM::EffectRow::finish(std::vector<std::string>& rows, bool keep) {
    if (keep) rows.push_back(text.str());
    // The text is emptied for a dropped row too; otherwise its cells would lead the next row.
    text.str(std::string());
}

void MCIM::estimate(int precision) {
    estimate_traits(precision, [this](int t, EffectRow& row) {
        const int m = qtl_count[t];
        mixed_model model;
        open_estimation_model(model, t);
        for (int q = 0; q < m; ++q) push_qtl_effects(model, t, q);
        infer(model, false);
        // The mean design is the first fixed block pushed, so coefficient 0 is read as the
        // population mean.
        population_mean[t] = model._b[0];
        size_trait_effects(t);
        // A trait without QTLs gets no header, so its table stays empty rather than holding a lone
        // heading.
        if (m > 0) effect_header(t, row.name_width, row.number_width);
        for (int q = 0; q < m; ++q) {
            qtl_effect_row(row, model, t, q, m);
            row.finish(qtl_rows[t], true);
        }
        // Needs the rows above: qtl_effect_row fills the effects and P-values from which the QTL
        // variances are computed.
        decompose(model, t);
    });
    build_result_texts(precision);
}

void MCIM::estimate_traits(int precision,
                           const std::function<void(int trait, EffectRow& row)>& estimate_trait) {
    size_estimation_members();
    set_genotype_frequencies();  // before the threads, which then only read it
    // Traits are independent: they go to every thread, each with its own row text; a thread
    // takes the map function code of the map that was read. The Gibbs chain of a trait stays one
    // chain, on one thread, from the fixed seed.
    const std::size_t traits = static_cast<std::size_t>(trait_count);
    // One row text per worker, picked by worker number, so two threads do not write into the same
    // stream.
    std::vector<std::unique_ptr<EffectRow>> rows(
        static_cast<std::size_t>(Threads::workers_for(traits)));
    for (auto& row : rows) {
        row = std::make_unique<EffectRow>(precision, data_set->longestMarkerName(),
                                          settings()._SL_QTL);
    }
    const int map_function = mapFunctionCode;
    // Raised by all workers and read by worker 0, hence atomic.
    std::atomic<int> done{0};
    Threads::parallel_for(traits, [&](std::size_t trait, int w) {
        mapFunctionCode = map_function;
        const int t = static_cast<int>(trait);
        // Only worker 0 reports progress, so that threads do not mix their output. The fraction
        // counts finished traits of all workers: 3 done of 12 shows 0.25, whatever trait is at
        // hand.
        if (w == 0) {
            progress.show("effect estimation", t, trait_count,
                          static_cast<double>(done.load()) / static_cast<double>(trait_count));
        }
        // Set before the callback, which takes the number of QTLs from here to size its lists and
        // bound its loops.
        qtl_count[t] = static_cast<int>(qtl_interval[t].size());
        estimate_trait(t, *rows[static_cast<std::size_t>(w)]);
        ++done;
    });
    progress.clear();
}

void MCIM::set_genotype_frequencies() {
    const Vector frequencies = {kHomozygoteP1Frequency, kHeterozygoteFrequency,
                                kHomozygoteP2Frequency};
    // variance_decomposition calls this again inside the threads. The values then match already,
    // so nothing is written and the traits can read the member at the same time.
    if (genotype_frequencies != frequencies) genotype_frequencies = frequencies;
}

void MCIM::size_estimation_members() {
    // assign rather than resize: results of an earlier run are dropped, and rows do not pile up in
    // qtl_rows.
    qtl_count.assign(trait_count, 0);
    qtl_rows.assign(trait_count, std::vector<std::string>());
    qtl_keep.assign(trait_count, std::vector<bool>());
    population_mean.assign(trait_count, 0.0);
    phenotypic_variance.assign(trait_count, 0.0);
    genotypic_share.assign(trait_count, 0.0);
    interaction_share.assign(trait_count, 0.0);
    residual_share.assign(trait_count, 0.0);
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        qtl_h2_total[kind].assign(trait_count, 0.0);
        qtl_effect[kind].assign(trait_count, Vector());
        qtl_se[kind].assign(trait_count, Vector());
        qtl_p[kind].assign(trait_count, Vector());
        qtl_h2[kind].assign(trait_count, Vector());
        // The environment lists too, empty with one environment: every per-trait list gets its
        // entries here, before the traits' threads, so that no trait resizes one that another
        // is writing.
        qe_effect[kind].assign(trait_count, Matrix());
        qe_se[kind].assign(trait_count, Matrix());
        qe_p[kind].assign(trait_count, Matrix());
        qe_h2[kind].assign(trait_count, Matrix());
        qe_h2_total[kind].assign(trait_count, 0.0);
    }
}

// Resizes just this trait's own entries, so it may run inside a thread. qtl_count must be set. The
// P-values start at 0, which passes as significant in qtl_variances, so each must be overwritten
// by fixed_effect_cells before that step.
void MCIM::size_trait_effects(int trait) {
    qtl_keep[trait].assign(qtl_count[trait], true);
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        qtl_effect[kind][trait].assign(qtl_count[trait], 0.0);
        qtl_se[kind][trait].assign(qtl_count[trait], 0.0);
        qtl_p[kind][trait].assign(qtl_count[trait], 0.0);
    }
}

void MCIM::open_estimation_model(mixed_model& model, int trait) const {
    model.import(phenotypes[trait]);
    model.push_back_X(mean_design[trait]);
    // A random factor enters only with at least two levels; with a single one there is no
    // variation between levels to estimate.
    if (replication_count > 1) model.push_back_U(replication_design[trait]);
    if (environment_count > 1) model.push_back_U(environment_design[trait]);
    model.variance_method = kMinque1;
    model.fixed_effect_switch = 1;
    model.prediction_method = kPredictPrior;
}

// The push order, QTL by QTL and additive before dominance, decides where each coefficient lies in
// the model; qtl_effect_position has to follow the same layout.
void MCIM::push_qtl_effects(mixed_model& model, int trait, int q) const {
    Matrix columns;
    additive_columns(columns, trait, qtl_interval[trait][q], qtl_offset[trait][q]);
    model.push_back_X(columns);
    dominance_columns(columns, trait, qtl_interval[trait][q], qtl_offset[trait][q]);
    model.push_back_X(columns);
}

void MCIM::infer(mixed_model& model, bool with_random) const {
    const int sample_size = settings()._Gibbs_sample_size;
    // A sample size of 0 selects the jackknife, any other value Gibbs sampling. with_random
    // reaches the jackknife alone.
    if (sample_size != 0) {
        estimate_gibbs(model, sample_size);
    } else {
        estimate_jackknife(model, with_random, environment_count);
    }
}

bool MCIM::fixed_effect_cells(EffectRow& row, const mixed_model& model, int pos, double& estimate,
                              double& se, double& p_value) const {
    // The three outputs are references to the trait's stored lists, so printing a cell and keeping
    // its value for the variance step happen in one call.
    model.output_b(pos, estimate, se, p_value);
    return ResultCells::effect_cells(row.text, row.number_width, row.decimals, estimate, se,
                                     p_value, row.level);
}

void MCIM::qtl_row_cells(EffectRow& row, int trait, int q) const {
    qtl_cells(row.text, qtl_interval[trait][q], row.name_width, true, qtl_offset[trait][q],
              qtl_range[trait][0][q], qtl_range[trait][1][q]);
}

// groups is the number of QTLs in the model, which qtl_effect_position needs to find a
// coefficient. The result tells whether some kind was significant; estimate ignores it and keeps
// every row.
bool MCIM::qtl_effect_row(EffectRow& row, const mixed_model& model, int trait, int q, int groups) {
    qtl_row_cells(row, trait, q);
    bool significant = false;
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        // Every cell is written: no short-circuit past a significant kind.
        const bool below = fixed_effect_cells(row, model, qtl_effect_position(q, kind, groups),
                                              qtl_effect[kind][trait][q], qtl_se[kind][trait][q],
                                              qtl_p[kind][trait][q]);
        significant = significant || below;
    }
    return significant;
}

void MCIM::decompose(const mixed_model& model, int trait) {
    if (model._theta.empty()) throw Failure(kNoVariance);
    // The call is virtual, so a derived class can replace the decomposition and use the components
    // that the base form leaves unread.
    variance_decomposition(trait, model._theta);
}

// The order is fixed: heritability_model sets the phenotypic variance, qtl_variances adds to it,
// and qtl_heritabilities divides by the enlarged value.
void MCIM::variance_decomposition(int trait, const Vector& /*variance_components*/) {
    heritability_model(trait);
    set_genotype_frequencies();
    qtl_variances(trait);
    qtl_heritabilities(trait);
}

void MCIM::heritability_model(int trait) {
    mixed_model model;
    model.import(phenotypes[trait]);
    // Individual by environment can be told from the residual only when individuals are repeated
    // within environments, so both counts must exceed 1.
    const bool interaction = replication_count > 1 && environment_count > 1;
    {
        // The individual and individual-by-environment blocks go in as indicator columns: no
        // dense design of n x individuals (x environments) is formed.
        std::vector<std::string> labels;
        Matrix design;
        data_set->populationLabels(trait, labels);
        MatFunc::coeff_X(labels, design);
        model.push_back_X(design);
        Matrix environments;
        if (replication_count > 1) {
            MatFunc::coeff_X(data_set->replicationLabels(trait), design);
            model.push_back_U(design);
        }
        if (environment_count > 1) {
            MatFunc::coeff_X(data_set->environmentLabels(trait), environments);
            model.push_back_U(environments);
        }
        const std::vector<std::string> individuals = data_set->individualNames(trait);
        // The order of the random blocks matters: the components are read back by their distance
        // from the end, so individuals and their interaction must be pushed last.
        model.push_back_U_levels(individuals);
        if (interaction) {
            model.push_back_U_level_pairs(individuals, data_set->environmentLabels(trait));
        }
    }
    model.variance_method = kIteratedMinque;
    model.fixed_effect_switch = 1;
    model.prediction_method = kPredictPrior;
    const Vector v = model.var_cmp();
    if (v.empty()) throw Failure(kNoVariance);

    // The residual is the last component. With components 1, 2, 6, 2, 4 for replication,
    // environment, individual, interaction and residual, the phenotypic variance is 6 + 2 + 4 = 12
    // and the shares are 0.5, 0.167 and 0.333; replication and environment variance stay out of
    // the sum.
    const std::size_t last = v.size() - 1;
    double genotypic = 0.0, by_environment = 0.0;
    if (interaction) {
        genotypic = v[last - 2];
        by_environment = v[last - 1];
    } else {
        genotypic = v[last - 1];
    }
    const double residual = v[last];
    phenotypic_variance[trait] = genotypic + by_environment + residual;
    genotypic_share[trait] = genotypic / phenotypic_variance[trait];
    // Without the interaction term the share keeps the 0 given by size_estimation_members.
    if (interaction) interaction_share[trait] = by_environment / phenotypic_variance[trait];
    residual_share[trait] = residual / phenotypic_variance[trait];
}

void MCIM::qtl_variances(int trait) {
    const double f1 = genotype_frequencies[1];
    const double D = genotype_frequencies[0] - genotype_frequencies[2];
    const double Z = (1.0 - D * D) / 2.0;
    // At frequencies 0.25, 0.5, 0.25, D is 0 and Z is 0.5, so the coefficients are 0.5, 1.25, 0.5
    // and 0.5. An A_m effect of 2 then contributes 0.5 * 4 = 2.
    const double coefficient[kEffectKinds] = {Z, 2.0 * (1.0 - f1) + 0.25 - 2.25 * D, Z, Z};

    // Per environment and kind: the variance coefficient of the QTL-by-environment effect.
    std::vector<Vector> environment_coefficient;
    if (environment_count >= 2) {
        const Vector shares = design_order_shares(*data_set, trait);
        for (int e = 0; e < environment_count; ++e) {
            const double s = shares[e];
            // An environment in which the trait has no observed value has share 0 and ends the
            // estimation here.
            if (nearly_equal(s, 0.0)) throw Failure("Invalid sample ratio!");
            // For a share of 0.5 and D = 0 the four coefficients are 0.25, 0.625, 0.25 and 0.1875.
            const double main = (s - s * s * D * D) / 2.0;
            environment_coefficient.push_back({main,
                                               s * (2.0 * (1.0 - f1) + 0.25) - 2.25 * D * s * s,
                                               main, s * f1 * (1.0 - s * f1)});
        }
    }

    const int m = qtl_count[trait];
    const bool environments = environment_count > 1;
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        qtl_h2[kind][trait].assign(m, 0.0);
        if (environments) {
            // size_estimation_members has already given the list its full length, so this does not
            // resize it while other traits are running.
            if (static_cast<int>(qe_h2[kind].size()) < trait_count) qe_h2[kind].resize(trait_count);
            // Slot 0 holds the sum over environments and slot e + 1 environment e, while qe_p and
            // qe_effect are indexed by e itself.
            qe_h2[kind][trait].assign(m, Vector(environment_count + 1, 0.0));
        }
    }

    const double threshold = settings()._SL_effect;
    double S = 0.0;
    for (int q = 0; q < m; ++q) {
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            // An effect at or above _SL_effect counts as zero variance. This level is separate
            // from _SL_QTL, which the table rows use.
            if (qtl_p[kind][trait][q] < threshold) {
                const double a = qtl_effect[kind][trait][q];
                qtl_h2[kind][trait][q] = coefficient[kind] * a * a;
            }
            S += qtl_h2[kind][trait][q];
        }
        if (environments) {
            for (int e = 0; e < environment_count; ++e) {
                for (int kind = 0; kind < kEffectKinds; ++kind) {
                    Vector& h2 = qe_h2[kind][trait][q];
                    if (qe_p[kind][trait][q][e] < threshold) {
                        const double a = qe_effect[kind][trait][q][e];
                        h2[e + 1] = environment_coefficient[e][kind] * a * a;
                    }
                    h2[0] += h2[e + 1];
                }
            }
            // Only the sums in slot 0 go into S; adding the single environments as well would
            // count them twice.
            for (int kind = 0; kind < kEffectKinds; ++kind) S += qe_h2[kind][trait][q][0];
        }
    }
    phenotypic_variance[trait] += S;
}

// Totals are reset first because shares_of_phenotypic_variance adds to them; a repeated
// decomposition would otherwise build on the old sums.
void MCIM::qtl_heritabilities(int trait) {
    const bool environments = environment_count > 1;
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        if (static_cast<int>(qtl_h2_total[kind].size()) < trait_count) {
            qtl_h2_total[kind].resize(trait_count, 0.0);
        }
        qtl_h2_total[kind][trait] = 0.0;
        if (environments) {
            if (static_cast<int>(qe_h2_total[kind].size()) < trait_count) {
                qe_h2_total[kind].resize(trait_count, 0.0);
            }
            qe_h2_total[kind][trait] = 0.0;
        }
    }
    shares_of_phenotypic_variance(trait, qtl_count[trait], environments, qtl_h2, qtl_h2_total,
                                  qe_h2, qe_h2_total);
}

// Turns variances into shares in place, so it may run only once after the lists are filled: a
// second run would divide by P again. With P = 20 a variance of 2 becomes 0.1 and adds 0.1 to its
// kind's total. P must not be 0.
void MCIM::shares_of_phenotypic_variance(int trait, int count, bool environments,
                                         std::array<std::vector<Vector>, 4>& h2,
                                         std::array<Vector, 4>& total,
                                         std::array<std::vector<Matrix>, 4>& e_h2,
                                         std::array<Vector, 4>& e_total) const {
    const double P = phenotypic_variance[trait];
    for (int q = 0; q < count; ++q) {
        for (int kind = 0; kind < 4; ++kind) {
            h2[kind][trait][q] /= P;
            total[kind][trait] += h2[kind][trait][q];
            if (environments) {
                Vector& by_environment = e_h2[kind][trait][q];
                for (double& value : by_environment) value /= P;
                // Slot 0 was divided by P in the loop above, so the total gathers shares, not
                // variances.
                e_total[kind][trait] += by_environment[0];
            }
        }
    }
}

void MCIM::effect_header(int trait, int name_width, int number_width) {
    std::ostringstream header;
    ResultSections::qtl_header_cells(header, name_width);
    for (const char* name : kEffectNames) {
        ResultSections::effect_header_cells(header, name, number_width);
    }
    // Inserted at the front, so the header leads the table even if rows exist already; a second
    // call would add a second header.
    qtl_rows[trait].insert(qtl_rows[trait].begin(), header.str());
}

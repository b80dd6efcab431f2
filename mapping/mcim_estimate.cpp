#include <sstream>
#include <string>
#include <vector>

#include "app/failure.h"
#include "app/settings.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "mapping/mcim.h"
#include "mixed/mixed_model.h"
#include "numeric/mat_func.h"
#include "report/result_cells.h"
#include "report/single_locus_sections.h"

namespace {

constexpr double kHomozygoteP1Frequency = 0.25;
constexpr double kHeterozygoteFrequency = 0.5;
constexpr double kHomozygoteP2Frequency = 0.25;

const char* const kEffectNames[kEffectKinds] = {"A_m", "A_Em", "D_m", "D_Em"};

const char* const kNoVariance = "No variance found! mixed_model::var_cmp";

}  // namespace

void MCIM::estimate(int precision) {
    const int name_width = ResultCells::name_width(data_set->longestMarkerName());
    const int number_width = ResultCells::number_width(precision);
    std::ostringstream row;
    row.setf(std::ios::fixed, std::ios::floatfield);
    row.setf(std::ios::left, std::ios::adjustfield);
    row.precision(precision);

    qtl_count.assign(trait_count, 0);
    qtl_rows.assign(trait_count, std::vector<std::string>());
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
    }

    const int sample_size = settings()._Gibbs_sample_size;
    Matrix additive, dominance;
    for (int t = 0; t < trait_count; ++t) {
        progress.show("effect estimation", t, trait_count,
                      static_cast<double>(t) / static_cast<double>(trait_count));
        const int m = static_cast<int>(qtl_interval[t].size());
        qtl_count[t] = m;

        mixed_model model;
        model.import(phenotypes[t]);
        model.push_back_X(mean_design[t]);
        if (replication_count > 1) model.push_back_U(replication_design[t]);
        if (environment_count > 1) model.push_back_U(environment_design[t]);
        model.variance_method = kMinque1;
        model.fixed_effect_switch = 1;
        model.prediction_method = kPredictPrior;
        for (int q = 0; q < m; ++q) {
            const int g = qtl_interval[t][q];
            const double x = qtl_offset[t][q];
            const int c = data_set->chromosomeOf(g);
            const int k = data_set->indexInChromosome(g);
            const double L = data_set->intervalLength(c, k + 1);
            const double r1 = GenetFunc::r(x);
            const double r2 = GenetFunc::r(L - x);
            data_set->positionAdditiveCoefficients(additive, t, c, k, r1, r2);
            model.push_back_X(additive);
            dominance_columns(dominance, t, g, x);
            model.push_back_X(dominance);
        }

        if (sample_size != 0) {
            estimate_gibbs(model, sample_size);
        } else {
            estimate_jackknife(model, false, environment_count);
        }
        population_mean[t] = model._b[0];

        for (int kind = 0; kind < kEffectKinds; ++kind) {
            qtl_effect[kind][t].assign(m, 0.0);
            qtl_se[kind][t].assign(m, 0.0);
            qtl_p[kind][t].assign(m, 0.0);
        }
        if (m > 0) effect_header(t, name_width, number_width);
        for (int q = 0; q < m; ++q) {
            qtl_cells(row, qtl_interval[t][q], name_width, true, qtl_offset[t][q],
                      qtl_range[t][0][q], qtl_range[t][1][q]);
            for (int kind = 0; kind < kEffectKinds; ++kind) {
                // Positions count back from the last fixed effect: QTL q's Am column sits
                // 4 (m - q) columns before the end, its De column right after its Dm column.
                double estimate = 0.0, se = 0.0, p = 1.0;
                model.output_b(4 * (m - q) - 1 - kind, estimate, se, p);
                qtl_effect[kind][t][q] = estimate;
                qtl_se[kind][t][q] = se;
                qtl_p[kind][t][q] = p;
                ResultCells::effect_cells(row, number_width, precision, estimate, se, p);
            }
            qtl_rows[t].push_back(row.str());
            row.str(std::string());
        }

        if (model._theta.empty()) throw Failure(kNoVariance);
        variance_decomposition(t, model._theta);
    }
    progress.clear();
    build_result_texts(precision);
}

void MCIM::variance_decomposition(int trait, const Vector& /*variance_components*/) {
    heritability_model(trait);
    genotype_frequencies = {kHomozygoteP1Frequency, kHeterozygoteFrequency, kHomozygoteP2Frequency};
    qtl_variances(trait);
    qtl_heritabilities(trait);
}

void MCIM::heritability_model(int trait) {
    mixed_model model;
    model.import(phenotypes[trait]);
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
    Matrix individuals;
    MatFunc::coeff_X(data_set->individualNames(trait), individuals);
    model.push_back_U(individuals);
    const bool interaction = replication_count > 1 && environment_count > 1;
    if (interaction) {
        MatFunc::interact_coeff(individuals, environments, design);
        model.push_back_U(design);
    }
    model.variance_method = kIteratedMinque;
    model.fixed_effect_switch = 1;
    model.prediction_method = kPredictPrior;
    const Vector v = model.var_cmp();
    if (v.empty()) throw Failure(kNoVariance);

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
    if (interaction) interaction_share[trait] = by_environment / phenotypic_variance[trait];
    residual_share[trait] = residual / phenotypic_variance[trait];
}

void MCIM::qtl_variances(int trait) {
    const double f1 = genotype_frequencies[1];
    const double D = genotype_frequencies[0] - genotype_frequencies[2];
    const double Z = (1.0 - D * D) / 2.0;
    const double coefficient[kEffectKinds] = {Z, 2.0 * (1.0 - f1) + 0.25 - 2.25 * D, Z, Z};

    // Per environment and kind: the variance coefficient of the QTL-by-environment effect.
    std::vector<Vector> environment_coefficient;
    if (environment_count >= 2) {
        const Vector& shares = data_set->environmentShares[trait];
        for (int e = 0; e < environment_count; ++e) {
            const double s = shares[e];
            if (nearly_equal(s, 0.0)) throw Failure("Invalid sample ratio!");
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
            if (static_cast<int>(qe_h2[kind].size()) < trait_count) qe_h2[kind].resize(trait_count);
            qe_h2[kind][trait].assign(m, Vector(environment_count + 1, 0.0));
        }
    }

    const double threshold = settings()._SL_effect;
    double S = 0.0;
    for (int q = 0; q < m; ++q) {
        for (int kind = 0; kind < kEffectKinds; ++kind) {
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
            for (int kind = 0; kind < kEffectKinds; ++kind) S += qe_h2[kind][trait][q][0];
        }
    }
    phenotypic_variance[trait] += S;
}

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
    const double P = phenotypic_variance[trait];
    for (int q = 0; q < qtl_count[trait]; ++q) {
        for (int kind = 0; kind < kEffectKinds; ++kind) {
            qtl_h2[kind][trait][q] /= P;
            qtl_h2_total[kind][trait] += qtl_h2[kind][trait][q];
            if (environments) {
                Vector& h2 = qe_h2[kind][trait][q];
                for (double& value : h2) value /= P;
                qe_h2_total[kind][trait] += h2[0];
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
    qtl_rows[trait].insert(qtl_rows[trait].begin(), header.str());
}

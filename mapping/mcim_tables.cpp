#include <cmath>
#include <string>
#include <vector>

#include "input/data.h"
#include "mapping/mcim.h"
#include "numeric/stat_func.h"
#include "report/result_cells.h"

namespace {

const double kLn10 = std::log(10.0);

std::string chromosome_name(const data& d, int c) {
    const std::size_t i = static_cast<std::size_t>(c);
    if (i < d.chromosomeNames.size() && !d.chromosomeNames[i].empty()) {
        return d.chromosomeNames[i];
    }
    return std::to_string(c + 1);
}

}  // namespace

ResultTables::Locus MCIM::table_locus(int interval, double offset) const {
    ResultTables::Locus locus;
    const int c = data_set->chromosomeOf(interval);
    const int k = data_set->indexInChromosome(interval);
    locus.chromosome = c + 1;
    locus.chromosome_name = chromosome_name(*data_set, c);
    locus.interval = interval;
    locus.label = ResultCells::qtl_label(c, k);
    data_set->intervalMarkerNames(c, k, locus.left_marker, locus.right_marker);
    locus.offset = offset;
    locus.position = data_set->markerPosition(c, k) + offset;
    return locus;
}

double MCIM::scan_neg_log10_p(int trait, double F) const {
    return -log_f_upper_tail(df_1D[trait][0], df_1D[trait][1], F) / kLn10;
}

std::vector<ResultTables::ProfilePoint> MCIM::profile_points() const {
    std::vector<ResultTables::ProfilePoint> points;
    for (int t = 0; t < trait_count; ++t) {
        const std::string name = data_set->traitName(t);
        for (std::size_t i = 0; i < scan_F[t].size(); ++i) {
            ResultTables::ProfilePoint p;
            p.trait = t + 1;
            p.trait_name = name;
            p.locus = table_locus(scan_interval[t][i], scan_offset[t][i]);
            p.F = scan_F[t][i];
            p.neg_log10_p = scan_neg_log10_p(t, p.F);
            p.critical_F = critical_F[t];
            points.push_back(std::move(p));
        }
    }
    return points;
}

std::vector<ResultTables::QtlRecord> MCIM::qtl_records() const {
    std::vector<ResultTables::QtlRecord> records;
    const double none = std::nan("");
    for (int t = 0; t < trait_count; ++t) {
        const std::string name = data_set->traitName(t);
        for (int q = 0; q < qtl_count[t]; ++q) {
            ResultTables::QtlRecord r;
            r.trait = t + 1;
            r.trait_name = name;
            r.locus = table_locus(qtl_interval[t][q], qtl_offset[t][q]);
            r.range_low = qtl_range[t][0][q];
            r.range_high = qtl_range[t][1][q];
            r.F = scan_F[t][qtl_point[t][q]];
            r.neg_log10_p = scan_neg_log10_p(t, r.F);
            for (int kind = 0; kind < kEffectKinds; ++kind) {
                const bool has_se = t < static_cast<int>(qtl_se[kind].size());
                r.effects.push_back({qtl_effect[kind][t][q], has_se ? qtl_se[kind][t][q] : none,
                                     qtl_p[kind][t][q]});
                r.h2.push_back(qtl_h2[kind][t][q]);
                if (environment_count < 2) continue;
                std::vector<ResultTables::Estimate> by_environment;
                const Vector& effect = qe_effect[kind][t][q];
                const Vector& p = qe_p[kind][t][q];
                for (std::size_t e = 0; e < effect.size(); ++e) {
                    by_environment.push_back({effect[e], none, e < p.size() ? p[e] : none});
                }
                r.by_environment.push_back(std::move(by_environment));
                r.interaction_h2.push_back(qe_h2[kind][t][q]);
            }
            records.push_back(std::move(r));
        }
    }
    return records;
}

ResultPlots::ProfilePlot MCIM::profile_plot(int trait) const {
    ResultPlots::ProfilePlot plot;
    plot.title = "Trait " + std::to_string(trait + 1) + ": " + data_set->traitName(trait);
    const int chromosomes = data_set->chromosomeCount();
    for (int c = 0; c < chromosomes; ++c) {
        ResultPlots::Chromosome chromosome;
        chromosome.name = chromosome_name(*data_set, c);
        const int markers = data_set->markerCount(c);
        for (int k = 0; k < markers; ++k) {
            const double at = data_set->markerPosition(c, k);
            chromosome.markers.push_back({data_set->markerNames[c][k], at});
            chromosome.length = at;
        }
        plot.chromosomes.push_back(std::move(chromosome));
    }
    plot.points.assign(static_cast<std::size_t>(chromosomes), {});
    for (std::size_t i = 0; i < scan_F[trait].size(); ++i) {
        const int g = scan_interval[trait][i];
        const int c = data_set->chromosomeOf(g);
        plot.points[c].push_back(
            {data_set->markerPosition(c, data_set->indexInChromosome(g)) + scan_offset[trait][i],
             scan_F[trait][i]});
    }
    plot.critical_F = critical_F[trait];
    for (std::size_t q = 0; q < qtl_interval[trait].size(); ++q) {
        const int g = qtl_interval[trait][q];
        const int c = data_set->chromosomeOf(g);
        plot.qtls.push_back(
            {c, data_set->markerPosition(c, data_set->indexInChromosome(g)) + qtl_offset[trait][q],
             qtl_range[trait][0][q], qtl_range[trait][1][q],
             ResultCells::qtl_label(c, data_set->indexInChromosome(g))});
    }
    return plot;
}

/*
 * Copies the finished scan, QTL and epistasis results of MCIM into plain records for the tables,
 * the plots and the grid pictures. The methods are const and walk lists that run in parallel by
 * trait and then by item, so these lists must be in step before a call. table_locus gives scan
 * points, QTLs, pair sides and grid axes one common description of a place on the map. Values that
 * an analysis did not produce come out as NaN or as empty lists, and traits are numbered from 1 in
 * the records while the lists count from 0.
 */
#include <cmath>
#include <string>
#include <vector>

#include "input/data.h"
#include "mapping/mcim.h"
#include "numeric/stat_func.h"
#include "report/result_cells.h"

namespace {

const double kLn10 = std::log(10.0);

// Falls back to the one-based number when the chromosome has no name or an empty one, so index 0
// becomes "1".
std::string chromosome_name(const data& d, int c) {
    const std::size_t i = static_cast<std::size_t>(c);
    if (i < d.chromosomeNames.size() && !d.chromosomeNames[i].empty()) {
        return d.chromosomeNames[i];
    }
    return std::to_string(c + 1);
}

}  // namespace

// Splits the genome-wide interval index into a chromosome c and an index k within it. The same k
// picks the marker at which the interval starts, so the position is that marker's plus the offset:
// a marker at 30 with an offset of 4 gives 34. The interval field keeps the raw index, because
// grids() compares it with the tested pairs.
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

// Works on the logarithm of the tail probability, so an F whose P-value would underflow to zero
// still gets a finite figure. Dividing by ln 10 changes the base: a natural log of -23.03 gives
// about 10. All points of a trait use the same two degrees of freedom.
double MCIM::scan_neg_log10_p(int trait, double F) const {
    return -log_f_upper_tail(df_1D[trait][0], df_1D[trait][1], F) / kLn10;
}

// Points come out trait by trait in scan order, each carrying its trait's threshold so that a row
// can be read alone. The P-value is worked out from F and not read from scan_p, which scan_all
// leaves empty when it runs with permutations.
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

// qtl_count sets how many QTLs are read, so the places, ranges, effects and P-values of a trait
// must each hold at least that many entries. Only the keep flags and the standard errors may be
// absent.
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
            // A QTL without a keep flag counts as part of the result; only a flag that is present
            // and false takes it out. The size tests come first so that the flag is not read past
            // the end. Pairs follow the opposite rule in pair_records().
            r.in_result = t >= static_cast<int>(qtl_keep.size()) ||
                          q >= static_cast<int>(qtl_keep[t].size()) || qtl_keep[t][q];
            for (int kind = 0; kind < kEffectKinds; ++kind) {
                // Only the trait level is tested: once a trait has standard errors of this kind,
                // it must have one for each of its QTLs. Without them the estimate carries NaN.
                const bool has_se = t < static_cast<int>(qtl_se[kind].size());
                r.effects.push_back({qtl_effect[kind][t][q], has_se ? qtl_se[kind][t][q] : none,
                                     qtl_p[kind][t][q]});
                r.h2.push_back(qtl_h2[kind][t][q]);
                // The main effect and its h2 are stored before this test, so they are present for
                // each kind even with one environment, where by_environment and interaction_h2
                // stay empty.
                if (environment_count < 2) continue;
                std::vector<ResultTables::Estimate> by_environment;
                const Vector& effect = qe_effect[kind][t][q];
                const Vector& se = qe_se[kind][t][q];
                const Vector& p = qe_p[kind][t][q];
                for (std::size_t e = 0; e < effect.size(); ++e) {
                    // The effects decide how many environments are listed; a shorter list of
                    // errors or P-values is filled up with NaN. With three effects and two errors,
                    // the third estimate has an error of NaN.
                    by_environment.push_back(
                        {effect[e], e < se.size() ? se[e] : none, e < p.size() ? p[e] : none});
                }
                r.by_environment.push_back(std::move(by_environment));
                r.interaction_h2.push_back(qe_h2[kind][t][q]);
            }
            records.push_back(std::move(r));
        }
    }
    return records;
}

// Lays the trait's scan out by chromosome: positions are measured within a chromosome, and
// plot.points has the same index as plot.chromosomes.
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
            // Overwritten by each marker in turn, so the length ends as the last marker's
            // position; this relies on the markers being in map order.
            chromosome.length = at;
        }
        plot.chromosomes.push_back(std::move(chromosome));
    }
    // Each chromosome gets a list at once, even if no point falls on it, so that the index c in
    // the next loop is valid.
    plot.points.assign(static_cast<std::size_t>(chromosomes), {});
    for (std::size_t i = 0; i < scan_F[trait].size(); ++i) {
        const int g = scan_interval[trait][i];
        const int c = data_set->chromosomeOf(g);
        plot.points[c].push_back(
            {data_set->markerPosition(c, data_set->indexInChromosome(g)) + scan_offset[trait][i],
             scan_F[trait][i]});
    }
    plot.critical_F = critical_F[trait];
    // Runs over the QTL list itself and not qtl_count; the offsets and both range ends are read at
    // the same q and must be as long.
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

// The epistasis lists may be shorter than the trait list or empty, so nearly every read is guarded
// by size. With no epi_interval at all the result is empty.
std::vector<ResultTables::PairRecord> MCIM::pair_records() const {
    std::vector<ResultTables::PairRecord> records;
    const double none = std::nan("");
    // Gives NaN when the trait or the pair has no value in this list, so one missing estimate does
    // not drop the whole pair.
    auto entry = [none](const std::vector<Vector>& per_trait, int t, int m) {
        if (t >= static_cast<int>(per_trait.size())) return none;
        const Vector& v = per_trait[t];
        return m < static_cast<int>(v.size()) ? v[m] : none;
    };
    for (int t = 0; t < trait_count && t < static_cast<int>(epi_interval.size()); ++t) {
        const int pairs = t < static_cast<int>(epi_count.size()) ? epi_count[t] : 0;
        for (int m = 0; m < pairs; ++m) {
            ResultTables::PairRecord r;
            r.trait = t + 1;
            r.trait_name = data_set->traitName(t);
            // epi_range holds four lists per trait, a low and a high end for each side: side 0
            // reads lists 0 and 1, side 1 reads lists 2 and 3.
            for (int s = 0; s < 2; ++s) {
                r.side[s] = table_locus(epi_interval[t][s][m], epi_offset[t][s][m]);
                r.range_low[s] = epi_range[t][2 * s][m];
                r.range_high[s] = epi_range[t][2 * s + 1][m];
            }
            // Unlike a QTL, a pair with no keep flag is left out of the result.
            r.in_result = t < static_cast<int>(epi_keep.size()) &&
                          m < static_cast<int>(epi_keep[t].size()) && epi_keep[t][m];
            for (int kind = 0; kind < kEpistasisKinds; ++kind) {
                r.effects.push_back({entry(epi_effect[kind], t, m), entry(epi_se[kind], t, m),
                                     entry(epi_p[kind], t, m)});
                r.h2.push_back(entry(epi_h2[kind], t, m));
                if (environment_count < 2 || t >= static_cast<int>(epi_e_effect[kind].size()))
                    continue;
                std::vector<ResultTables::Estimate> by_environment;
                const Vector& effect = epi_e_effect[kind][t][m];
                const Vector& p = epi_e_p[kind][t][m];
                // An empty list to refer to when the pair has no standard errors; the size check
                // below then turns each of them into NaN.
                static const Vector kNone;
                const Vector& se = t < static_cast<int>(epi_e_se[kind].size()) &&
                                           m < static_cast<int>(epi_e_se[kind][t].size())
                                       ? epi_e_se[kind][t][m]
                                       : kNone;
                for (std::size_t e = 0; e < effect.size(); ++e) {
                    by_environment.push_back(
                        {effect[e], e < se.size() ? se[e] : none, e < p.size() ? p[e] : none});
                }
                r.by_environment.push_back(std::move(by_environment));
                // An empty list is stored when there is no h2, so that interaction_h2 grows
                // together with by_environment.
                const bool has_h2 = t < static_cast<int>(epi_e_h2[kind].size()) &&
                                    m < static_cast<int>(epi_e_h2[kind][t].size());
                r.interaction_h2.push_back(has_h2 ? epi_e_h2[kind][t][m] : Vector());
            }
            records.push_back(std::move(r));
        }
    }
    return records;
}

// Traits without a scanned grid or tested pairs are skipped, so a position in the returned list
// does not tell the trait; readers must use g.trait.
std::vector<ResultTables::Grid> MCIM::grids() const {
    std::vector<ResultTables::Grid> all;
    for (int t = 0; t < trait_count && t < static_cast<int>(grid_F.size()); ++t) {
        if (grid_F[t].empty() || t >= static_cast<int>(grid_pairs.size())) continue;
        ResultTables::Grid g;
        g.trait = t + 1;
        g.trait_name = data_set->traitName(t);
        for (std::size_t i = 0; i < grid_interval[t][0].size(); ++i) {
            g.rows.push_back(table_locus(grid_interval[t][0][i], grid_offset[t][0][i]));
        }
        for (std::size_t j = 0; j < grid_interval[t][1].size(); ++j) {
            g.columns.push_back(table_locus(grid_interval[t][1][j], grid_offset[t][1][j]));
        }
        // Only the tested interval pairs hold F values; the rest of the grid is left out.
        g.F.assign(g.rows.size(), std::vector<double>(g.columns.size(), std::nan("")));
        const IntervalPairs& tested = grid_pairs[t];
        // Each tested pair fills the block where the rows of its first interval cross the columns
        // of its second. An interval with 4 row points paired with one of 5 column points fills 20
        // cells. Matching by interval index means the points need not be adjacent.
        for (std::size_t k = 0; k < tested.first.size(); ++k) {
            for (std::size_t r = 0; r < g.rows.size(); ++r) {
                if (g.rows[r].interval != tested.first[k]) continue;
                for (std::size_t c = 0; c < g.columns.size(); ++c) {
                    if (g.columns[c].interval == tested.second[k]) g.F[r][c] = grid_F[t][r][c];
                }
            }
        }
        g.critical_F = t < static_cast<int>(critical_F_2D.size()) ? critical_F_2D[t] : std::nan("");
        if (t < static_cast<int>(epi_cell.size())) {
            // A peak is kept only if both of its indices lie inside this grid, as the peaks are
            // later used to address its rows and columns.
            for (std::size_t k = 0; k < epi_cell[t][0].size(); ++k) {
                const int r = epi_cell[t][0][k], c = epi_cell[t][1][k];
                if (r >= 0 && c >= 0 && r < static_cast<int>(g.rows.size()) &&
                    c < static_cast<int>(g.columns.size())) {
                    g.peaks.push_back({r, c});
                }
            }
        }
        all.push_back(std::move(g));
    }
    return all;
}

#include "sim/simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "app/failure.h"
#include "sim/sim_random.h"

namespace {

// A locus of one chromosome: a marker or a planted QTL, in map order.
struct Locus {
    double position;
    int marker;  // index in the chromosome, or -1 for a QTL
    int qtl;     // index in the QTL list, or -1 for a marker
};

struct ChromosomeLoci {
    std::vector<Locus> loci;
    std::vector<double> r;  // r[i]: recombination fraction between loci i-1 and i (r[0] unused)
};

using Haplotype = std::vector<std::uint8_t>;  // 0 the P1 allele, 1 the P2 allele, one per locus

// One meiosis without interference: a random starting strand, then a switch at every segment with
// the segment's recombination fraction.
void draw_gamete(SimRandom& rng, const std::vector<double>& r, const Haplotype& a,
                 const Haplotype& b, Haplotype& out) {
    out.resize(r.size());
    bool on_b = rng.chance(0.5);
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i > 0 && rng.chance(r[i])) on_b = !on_b;
        out[i] = on_b ? b[i] : a[i];
    }
}

std::string format_cm(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// The value of the pair's four epistasis effects e for a seed with coefficients i and j.
double pair_value(const std::array<double, 4>& e, const EffectCoefficients& i,
                  const EffectCoefficients& j) {
    return e[0] * i.Am * j.Am + e[1] * i.Ae * j.Ae + e[2] * i.Am * j.Ae + e[3] * i.Ae * j.Am;
}

}  // namespace

EffectCoefficients effect_coefficients(int qtl_class, int flag, bool endosperm) {
    const bool p1_from_mother = qtl_class <= 1;
    EffectCoefficients c{};
    c.Am = qtl_class == 0 ? 1.0 : (qtl_class == 3 ? -1.0 : 0.0);
    c.Dm = (qtl_class == 1 || qtl_class == 2) ? 1.0 : 0.0;
    // Endosperm: two maternal copies and one pollen copy, dose of P1 copies from the midpoint 1.5.
    // Embryo: one maternal and one pollen copy, dose from the midpoint 1.
    if (endosperm)
        c.Ae = (p1_from_mother ? 2.0 : 0.0) + (flag == 0 ? 1.0 : 0.0) - 1.5;
    else
        c.Ae = (p1_from_mother ? 1.0 : 0.0) + (flag == 0 ? 1.0 : 0.0) - 1.0;
    // A seed is heterozygous when the pollen allele differs from the mother's.
    c.De = (flag == 0) != p1_from_mother ? 1.0 : 0.0;
    return c;
}

double recombination_fraction(const std::string& map_function, double cM) {
    const double x = cM / 100.0;
    const double haldane = 0.5 * (1.0 - std::exp(-2.0 * x));
    if (map_function == "HW") return 2.0 * haldane / (1.0 + 2.0 * haldane);
    if (map_function == "K") return 0.5 * std::tanh(2.0 * x);
    return haldane;
}

SimulatedPopulation simulate(const PopulationDescription& d) {
    SimRandom rng(d.seed);
    SimulatedPopulation pop;
    const int G = d.chromosomes;

    // The map. Spacings are rounded to 0.01 cM, the precision the map file is written with, so
    // the genotypes follow exactly the map the analysis reads.
    pop.positions.resize(G);
    pop.marker_names.resize(G);
    for (int c = 0; c < G; ++c) {
        std::vector<double>& pos = pop.positions[c];
        pos.assign(d.markers[c], 0.0);
        for (int k = 1; k < d.markers[c]; ++k) {
            double step = d.spacing_min;
            if (d.spacing_max > d.spacing_min)
                step += (d.spacing_max - d.spacing_min) * rng.uniform();
            step = std::max(0.01, std::round(step * 100.0) / 100.0);
            pos[k] = pos[k - 1] + step;
        }
        for (int k = 0; k < d.markers[c]; ++k)
            pop.marker_names[c].push_back("C" + std::to_string(c + 1) + "M" +
                                          std::to_string(k + 1));
    }

    // Where each QTL sits.
    std::vector<int> markers_before(G, 0);
    for (int c = 1; c < G; ++c) markers_before[c] = markers_before[c - 1] + d.markers[c - 1];
    for (const QtlDescription& q : d.qtls) {
        const int c = q.chromosome - 1;
        const std::vector<double>& pos = pop.positions[c];
        if (q.position > pos.back() + 1e-9)
            throw Failure(d.source + " line " + std::to_string(q.line) +
                          ", key \"_QTL\": position " + format_cm(q.position) +
                          " cM lies beyond the last marker of chromosome " +
                          std::to_string(q.chromosome) + " (at " + format_cm(pos.back()) + " cM)");
        int k = 0;
        while (k + 2 < static_cast<int>(pos.size()) && pos[k + 1] <= q.position) ++k;
        SimulatedQtl s;
        s.chromosome = c;
        s.position = q.position;
        s.interval = markers_before[c] + k + 1;
        s.offset = q.position - pos[k];
        s.left_marker = pop.marker_names[c][k];
        s.right_marker = pop.marker_names[c][k + 1];
        pop.qtls.push_back(s);
    }

    std::vector<ChromosomeLoci> chromosomes(G);
    for (int c = 0; c < G; ++c) {
        std::vector<Locus>& loci = chromosomes[c].loci;
        for (int k = 0; k < d.markers[c]; ++k) loci.push_back({pop.positions[c][k], k, -1});
        for (std::size_t q = 0; q < d.qtls.size(); ++q)
            if (pop.qtls[q].chromosome == c)
                loci.push_back({d.qtls[q].position, -1, static_cast<int>(q)});
        std::stable_sort(loci.begin(), loci.end(),
                         [](const Locus& a, const Locus& b) { return a.position < b.position; });
        std::vector<double>& r = chromosomes[c].r;
        r.assign(loci.size(), 0.0);
        for (std::size_t i = 1; i < loci.size(); ++i)
            r[i] = recombination_fraction(d.map_function, loci[i].position - loci[i - 1].position);
    }

    const char c0 = d.marker_codes[0], c1 = d.marker_codes[1], c2 = d.marker_codes[2];
    const int A = d.mothers;
    const int N = d.mothers * d.seeds_per_mother;

    // Mothers are F2 plants: two gametes of F1 plants, whose strands are all-P1 and all-P2.
    // mother_haps[c][m] holds the two haplotypes of mother m on chromosome c.
    std::vector<std::vector<std::pair<Haplotype, Haplotype>>> mother_haps(G);
    pop.mother_genotypes.assign(G, std::vector<std::string>(A));
    for (int m = 0; m < A; ++m) {
        for (int c = 0; c < G; ++c) {
            const std::vector<Locus>& loci = chromosomes[c].loci;
            const Haplotype p1(loci.size(), 0), p2(loci.size(), 1);
            std::pair<Haplotype, Haplotype> haps;
            draw_gamete(rng, chromosomes[c].r, p1, p2, haps.first);
            draw_gamete(rng, chromosomes[c].r, p1, p2, haps.second);
            std::string& codes = pop.mother_genotypes[c][m];
            codes.assign(d.markers[c], '.');
            for (std::size_t i = 0; i < loci.size(); ++i) {
                if (loci[i].marker < 0) continue;
                const int dose = haps.first[i] + haps.second[i];
                const char code = dose == 0 ? c0 : (dose == 2 ? c1 : c2);
                codes[loci[i].marker] = rng.chance(d.mother_missing) ? '.' : code;
            }
            mother_haps[c].push_back(std::move(haps));
        }
    }

    // Seeds: a gamete of the mother and the pollen parent's allele. The P1-pollinated seeds are
    // spread over the mothers so that the whole population holds the share's rounded count.
    pop.seed_mother.resize(N);
    pop.seed_flag.resize(N);
    pop.seed_genotypes.assign(G, std::vector<std::string>(N));
    pop.qtl_class.assign(d.qtls.size(), std::vector<int>(N, 0));
    const double per_mother = d.seeds_per_mother * d.p1_share;
    Haplotype gamete;
    for (int m = 0; m < A; ++m) {
        const long long p1_seeds =
            std::llround((m + 1) * per_mother) - std::llround(m * per_mother);
        for (int j = 0; j < d.seeds_per_mother; ++j) {
            const int s = m * d.seeds_per_mother + j;
            const int flag = j < p1_seeds ? 0 : 1;
            pop.seed_mother[s] = m;
            pop.seed_flag[s] = flag;
            for (int c = 0; c < G; ++c) {
                const std::vector<Locus>& loci = chromosomes[c].loci;
                const std::pair<Haplotype, Haplotype>& haps = mother_haps[c][m];
                draw_gamete(rng, chromosomes[c].r, haps.first, haps.second, gamete);
                std::string& codes = pop.seed_genotypes[c][s];
                codes.assign(d.markers[c], '.');
                for (std::size_t i = 0; i < loci.size(); ++i) {
                    const int dose = gamete[i] + flag;
                    if (loci[i].marker >= 0) {
                        const char code = dose == 0 ? c0 : (dose == 2 ? c1 : c2);
                        codes[loci[i].marker] = rng.chance(d.seed_missing) ? '.' : code;
                    } else {
                        const int mother_dose = haps.first[i] + haps.second[i];
                        pop.qtl_class[loci[i].qtl][s] =
                            mother_dose == 0 ? 0 : (mother_dose == 2 ? 3 : 1 + gamete[i]);
                    }
                }
            }
        }
    }

    // Genetic values: the effects times the analysis' coefficients, and a[i] the additive pair of
    // QTL i for the epistasis products.
    const std::size_t Q = d.qtls.size();
    std::vector<double> genetic(N, 0.0);
    std::vector<std::vector<EffectCoefficients>> coeff(Q, std::vector<EffectCoefficients>(N));
    for (std::size_t q = 0; q < Q; ++q)
        for (int s = 0; s < N; ++s) {
            const EffectCoefficients k =
                effect_coefficients(pop.qtl_class[q][s], pop.seed_flag[s], d.endosperm);
            coeff[q][s] = k;
            const std::array<double, 4>& e = d.qtls[q].effects;
            genetic[s] += e[0] * k.Am + e[1] * k.Ae + e[2] * k.Dm + e[3] * k.De;
        }
    for (const EpistasisDescription& ep : d.epistasis)
        for (int s = 0; s < N; ++s) {
            const EffectCoefficients& i = coeff[ep.first][s];
            const EffectCoefficients& j = coeff[ep.second][s];
            genetic[s] += ep.effects[0] * i.Am * j.Am + ep.effects[1] * i.Ae * j.Ae +
                          ep.effects[2] * i.Am * j.Ae + ep.effects[3] * i.Ae * j.Am;
        }
    if (d.individual_sd > 0.0)
        for (int s = 0; s < N; ++s) genetic[s] += d.individual_sd * rng.normal();

    // Observations. Measured once, the seeds are dealt to the environment x replication cells in
    // equal numbers but random order, so that no cell gathers one mother's or one pollen's seeds.
    const int E = static_cast<int>(d.environments.size());
    const int R = static_cast<int>(d.replications.size());
    const int cells = E * R;
    auto observe = [&](int s, int cell) {
        SimulatedObservation o;
        o.seed = s;
        o.environment = cell / R;
        o.replication = cell % R;
        double y = d.mean + d.environment_effects[o.environment] +
                   d.replication_effects[o.replication] + genetic[s];
        for (std::size_t q = 0; q < Q; ++q) {
            const std::array<double, 4>& e = d.qtls[q].by_environment[o.environment];
            const EffectCoefficients& k = coeff[q][s];
            y += e[0] * k.Am + e[1] * k.Ae + e[2] * k.Dm + e[3] * k.De;
        }
        for (const EpistasisDescription& ep : d.epistasis)
            y += pair_value(ep.by_environment[o.environment], coeff[ep.first][s],
                            coeff[ep.second][s]);
        if (d.residual_sd > 0.0) y += d.residual_sd * rng.normal();
        o.value = y;
        o.missing = rng.chance(d.trait_missing);
        pop.observations.push_back(o);
    };
    if (d.every_cell) {
        pop.observations.reserve(static_cast<std::size_t>(N) * cells);
        for (int cell = 0; cell < cells; ++cell)
            for (int s = 0; s < N; ++s) observe(s, cell);
    } else {
        std::vector<int> cell_of(N);
        for (int s = 0; s < N; ++s) cell_of[s] = s % cells;
        for (int s = N - 1; s > 0; --s) std::swap(cell_of[s], cell_of[rng.below(s + 1)]);
        pop.observations.reserve(N);
        for (int s = 0; s < N; ++s) observe(s, cell_of[s]);
    }

    // The traits after the first, drawn after everything of the first so that a description
    // with one trait draws exactly what it always drew. Same QTLs, the trait's own effects.
    for (std::size_t k = 0; k < d.more_traits.size(); ++k) {
        const MoreTrait& trait = d.more_traits[k];
        std::vector<double> value(N, 0.0);
        for (std::size_t q = 0; q < Q; ++q) {
            const std::array<double, 4>& e = d.qtls[q].more_effects[k];
            for (int s = 0; s < N; ++s) {
                const EffectCoefficients& c = coeff[q][s];
                value[s] += e[0] * c.Am + e[1] * c.Ae + e[2] * c.Dm + e[3] * c.De;
            }
        }
        for (const EpistasisDescription& ep : d.epistasis) {
            const std::array<double, 4>& e = ep.more_effects[k];
            for (int s = 0; s < N; ++s) {
                const EffectCoefficients& i = coeff[ep.first][s];
                const EffectCoefficients& j = coeff[ep.second][s];
                value[s] += e[0] * i.Am * j.Am + e[1] * i.Ae * j.Ae + e[2] * i.Am * j.Ae +
                            e[3] * i.Ae * j.Am;
            }
        }
        if (trait.individual_sd > 0.0)
            for (int s = 0; s < N; ++s) value[s] += trait.individual_sd * rng.normal();
        for (SimulatedObservation& o : pop.observations) {
            double y = trait.mean + d.environment_effects[o.environment] +
                       d.replication_effects[o.replication] + value[o.seed];
            for (std::size_t q = 0; q < Q; ++q) {
                const std::array<double, 4>& e = d.qtls[q].more_by_environment[k][o.environment];
                const EffectCoefficients& c = coeff[q][o.seed];
                y += e[0] * c.Am + e[1] * c.Ae + e[2] * c.Dm + e[3] * c.De;
            }
            for (const EpistasisDescription& ep : d.epistasis)
                y += pair_value(ep.more_by_environment[k][o.environment], coeff[ep.first][o.seed],
                                coeff[ep.second][o.seed]);
            if (trait.residual_sd > 0.0) y += trait.residual_sd * rng.normal();
            o.more_values.push_back(y);
            o.more_missing.push_back(rng.chance(d.trait_missing));
        }
    }
    return pop;
}

#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// A small F2 population of mothers with backcross seeds, written as a map file and a data file.
// Marker alleles follow Haldane recombination along each chromosome; the trait adds a maternal
// and an offspring additive effect at one marker to Gaussian noise. Deterministic for a seed.
struct PopulationFixture {
    std::vector<int> markers = {4};  // per chromosome
    double spacing = 10.0;           // cM between neighbouring markers
    int mothers = 30;
    int seeds_per_mother = 4;
    int environments = 1;
    int replications = 1;
    int qtl_marker = 1;  // 0-based global marker carrying the effects
    double maternal_effect = 1.0;
    double offspring_effect = 1.0;
    // Per environment, a maternal effect of the QTL marker added in that environment only.
    std::vector<double> maternal_by_environment;
    // A maternal-by-maternal epistasis of the QTL marker with this 0-based marker (none when
    // negative): its effect in all environments, and per environment one added there only.
    int epistasis_marker = -1;
    double epistasis_effect = 0.0;
    std::vector<double> epistasis_by_environment;
    double mean = 10.0;
    double noise_sd = 0.5;
    unsigned seed = 7;

    int total_markers() const {
        int n = 0;
        for (int m : markers) n += m;
        return n;
    }

    std::string map_text() const {
        std::ostringstream out;
        out << "_Chromosomes " << markers.size() << "\n_MarkerNumbers";
        for (int m : markers) out << ' ' << m;
        out << "\n_DistanceUnit cM\n_MapFunction H\n*MapBegin*\nMarker";
        for (std::size_t c = 0; c < markers.size(); ++c) out << " Chr" << c + 1;
        out << '\n';
        int longest = 0;
        for (int m : markers) longest = std::max(longest, m);
        for (int r = 0; r < longest; ++r) {
            out << r + 1;
            for (int m : markers) {
                if (r < m) out << ' ' << (r == 0 ? 0.0 : spacing);
            }
            out << '\n';
        }
        out << "*MapEnd*\n";
        return out.str();
    }

    std::string data_text() const {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, noise_sd);
        const double r = 0.5 * (1.0 - std::exp(-2.0 * spacing / 100.0));
        const int T = total_markers();

        // A gamete of a parent with haplotypes a and b: switches with probability r between
        // neighbouring markers of one chromosome and starts afresh on each chromosome.
        auto gamete = [&](const std::vector<int>& a, const std::vector<int>& b) {
            std::vector<int> g(T);
            int pos = 0;
            for (int m : markers) {
                bool from_a = uniform(gen) < 0.5;
                for (int k = 0; k < m; ++k, ++pos) {
                    if (k > 0 && uniform(gen) < r) from_a = !from_a;
                    g[pos] = from_a ? a[pos] : b[pos];
                }
            }
            return g;
        };
        const std::vector<int> p1(T, 0), p2(T, 1);
        auto code = [](int x, int y) { return x + y == 0 ? 'A' : (x + y == 2 ? 'B' : 'H'); };

        std::vector<std::string> mother_codes, seed_codes, generation;
        std::vector<int> seed_mother;
        std::vector<double> genetic, maternal, maternal_pair;
        for (int a = 0; a < mothers; ++a) {
            const std::vector<int> h1 = gamete(p1, p2), h2 = gamete(p1, p2);
            std::string mc;
            for (int k = 0; k < T; ++k) mc += code(h1[k], h2[k]);
            mother_codes.push_back(mc);
            for (int s = 0; s < seeds_per_mother; ++s) {
                const bool bc1 = uniform(gen) < 0.5;
                const std::vector<int> egg = gamete(h1, h2);
                std::string sc;
                for (int k = 0; k < T; ++k) sc += code(egg[k], bc1 ? 0 : 1);
                seed_codes.push_back(sc);
                generation.push_back(bc1 ? "BC1" : "BC2");
                seed_mother.push_back(a);
                const int q = qtl_marker;
                maternal.push_back(1.0 - (h1[q] + h2[q]));
                const int p = epistasis_marker;
                maternal_pair.push_back(p < 0 ? 0.0 : maternal.back() * (1.0 - (h1[p] + h2[p])));
                genetic.push_back(maternal_effect * maternal.back() +
                                  offspring_effect * (egg[q] == 0 ? 1.0 : -1.0));
                if (p >= 0) genetic.back() += epistasis_effect * maternal_pair.back();
            }
        }

        std::ostringstream out;
        const int N = static_cast<int>(seed_codes.size());
        out << "_Population F2\n_Mode ENDOSPERM\n_Genotypes " << mothers << ' ' << N
            << "\n_Observations " << N * environments * replications << "\n_TotalMarker " << T
            << "\n_TraitNumber 1\n_MarkerCode P1=A P2=B F1=H\n_Environments "
            << (environments > 1 ? "yes" : "no") << "\n_Replications "
            << (replications > 1 ? "yes" : "no") << "\n*MarkerBegin*\nind";
        for (int k = 0; k < T; ++k) out << " m" << k + 1;
        out << ";\n";
        for (int i = 0; i < N; ++i) {
            out << 'S' << i + 1;
            for (char c : seed_codes[i]) out << ' ' << c;
            out << ";\n";
        }
        out << "*MarkerEnd*\n*Ma_MarkerBegin*\nma";
        for (int k = 0; k < T; ++k) out << " m" << k + 1;
        out << ";\n";
        for (int a = 0; a < mothers; ++a) {
            out << 'M' << a + 1;
            for (char c : mother_codes[a]) out << ' ' << c;
            out << ";\n";
        }
        out << "*Ma_MarkerEnd*\n*TraitBegin*\n";
        if (environments > 1) out << "env ";
        if (replications > 1) out << "rep ";
        out << "ma ind gen y;\n";
        for (int e = 0; e < environments; ++e) {
            for (int rep = 0; rep < replications; ++rep) {
                for (int i = 0; i < N; ++i) {
                    if (environments > 1) out << 'E' << e + 1 << ' ';
                    if (replications > 1) out << 'R' << rep + 1 << ' ';
                    double y = mean + 0.5 * e + genetic[i] + noise(gen);
                    if (e < static_cast<int>(maternal_by_environment.size()))
                        y += maternal_by_environment[e] * maternal[i];
                    if (e < static_cast<int>(epistasis_by_environment.size()))
                        y += epistasis_by_environment[e] * maternal_pair[i];
                    out << 'M' << seed_mother[i] + 1 << " S" << i + 1 << ' ' << generation[i] << ' '
                        << y << ";\n";
                }
            }
        }
        out << "*TraitEnd*\n";
        return out.str();
    }
};

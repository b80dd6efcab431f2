#pragma once

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "numeric/random.h"
#include "selection/mk_slct.h"
#include "tests/support/test_support.h"

// A population of n seeds, each on its own mother and pollinated by P1 ("BC1"), with
// independent marker genotypes. Trait "strong" is 10 + 2 s(5) + 2 s(6) + N(0, 1), where s(g) is
// +1, 0, -1 for a mother A, H, B at global marker g (so interval 5 carries the effect);
// trait "noise" is N(0, 1). An "empty" trait has no observed value. With pair_markers {a, b}
// a trait "pair" follows: 10 + pair_effect s(a) s(b) + N(0, 1), an interaction without main
// effects. With several environments every seed is observed once in each, environment e adding
// e to every trait and its own noise. The extra traits and environments draw from a second
// random stream, so the default population stays the same.
struct Population {
    std::vector<int> markers = {3, 4};
    std::vector<std::vector<double>> distances = {{0, 10, 10}, {0, 10, 10, 10}};
    int n = 120;
    bool empty_trait = false;
    std::vector<int> pair_markers;
    double pair_effect = 2.0;
    int environments = 1;

    std::string map_text() const {
        std::ostringstream out;
        out << "_Chromosomes " << markers.size() << "\n_MarkerNumbers";
        for (int m : markers) out << " " << m;
        out << "\n_DistanceUnit cM\n_MapFunction H\n*MapBegin*\nMarker";
        for (std::size_t c = 0; c < markers.size(); ++c) out << " Chr" << c + 1;
        out << "\n";
        const int longest = *std::max_element(markers.begin(), markers.end());
        for (int k = 0; k < longest; ++k) {
            out << k + 1;
            for (std::size_t c = 0; c < markers.size(); ++c) {
                if (k < markers[c]) out << " " << distances[c][k];
            }
            out << "\n";
        }
        out << "*MapEnd*\n";
        return out.str();
    }

    std::string data_text() const {
        int total = 0;
        for (int m : markers) total += m;
        int seed = kFixedSeed;
        int extra_seed = 20261224;
        const bool pair = pair_markers.size() == 2;
        std::vector<std::string> mothers(n), seeds(n);
        std::vector<double> strong(n), noise(n), interaction(n, 0.0);
        const char codes[] = {'A', 'H', 'B'};
        for (int i = 0; i < n; ++i) {
            double genetic = 10;
            std::vector<int> s(total + 1, 0);
            for (int g = 1; g <= total; ++g) {
                const int type = std::min(2, static_cast<int>(uniform_deviate(seed) * 3));
                const bool passes_p1 = type == 0 || (type == 1 && uniform_deviate(seed) < 0.5);
                mothers[i] += codes[type];
                seeds[i] += passes_p1 ? 'A' : 'H';
                s[g] = 1 - type;
                if (g == 5 || g == 6) genetic += 2.0 * (1 - type);
            }
            strong[i] = genetic + normal_deviate(seed);
            noise[i] = normal_deviate(seed);
            if (pair) interaction[i] = 10 + pair_effect * s[pair_markers[0]] * s[pair_markers[1]];
        }
        const int traits = 2 + (pair ? 1 : 0) + (empty_trait ? 1 : 0);
        std::ostringstream out;
        out << "_Population BC\n_Mode ENDOSPERM\n_Genotypes " << n << " " << n << "\n_Observations "
            << n * environments << "\n_TotalMarker " << total << "\n_TraitNumber " << traits
            << "\n_MarkerCode P1=A P2=B F1=H\n_Environments " << (environments > 1 ? "yes" : "no")
            << "\n_Replications no\n";
        auto marker_header = [&](const char* label) {
            out << label;
            for (int g = 1; g <= total; ++g) out << " m" << g;
            out << ";\n";
        };
        out << "*MarkerBegin*\n";
        marker_header("ind");
        for (int i = 0; i < n; ++i) {
            out << "S" << i;
            for (char code : seeds[i]) out << " " << code;
            out << ";\n";
        }
        out << "*MarkerEnd*\n*Ma_MarkerBegin*\n";
        marker_header("ma");
        for (int i = 0; i < n; ++i) {
            out << "M" << i;
            for (char code : mothers[i]) out << " " << code;
            out << ";\n";
        }
        out << "*Ma_MarkerEnd*\n*TraitBegin*\n"
            << (environments > 1 ? "env " : "") << "ma ind gen strong noise"
            << (pair ? " pair" : "") << (empty_trait ? " empty" : "") << ";\n";
        for (int e = 0; e < environments; ++e) {
            for (int i = 0; i < n; ++i) {
                // Left to right: the draws of the second stream keep their order.
                const double strong_value =
                    e == 0 ? strong[i] : strong[i] + e + normal_deviate(extra_seed);
                const double noise_value =
                    e == 0 ? noise[i] : noise[i] + e + normal_deviate(extra_seed);
                if (environments > 1) out << "E" << e + 1 << " ";
                out << "M" << i << " S" << i << " BC1 " << strong_value << " " << noise_value;
                if (pair) out << " " << interaction[i] + e + normal_deviate(extra_seed);
                out << (empty_trait ? " ." : "") << ";\n";
            }
        }
        out << "*TraitEnd*\n";
        return out.str();
    }

    std::unique_ptr<data> load() const {
        TempDir dir;
        auto d = std::make_unique<data>();
        mapFunctionCode = 0;
        loadDataSet(dir.write("map.txt", map_text()), *d, dir.write("data.txt", data_text()));
        return d;
    }
};

// The one-dimensional selection passes in the order the mapping object calls them.
inline void run_interval_passes(mk_slct& selection, int T) {
    selection.load_designs(T);
    selection.scan_intervals();
    selection.critical_values();
    selection.pick_peaks();
    selection.select_intervals();
}

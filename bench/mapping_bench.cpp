// The hot path of the genome scan: the test points of one marker interval, with 1000
// permutations and without, on a population of 1500 seeds (and with 1000 permutations on the
// same seeds measured in three environments, 12 columns per test point against 4500
// observations); the QTL columns of one test point
// built into a reused matrix against a fresh one; and the cells of one interval pair of the 2D
// scan with 1000 permutations, with their rate against the arithmetic floor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "input/readers.h"
#include "mapping/mcim.h"
#include "mapping/mcim_e.h"
#include "mapping/mcim_i.h"
#include "selection/mk_slct.h"
#include "selection/mk_slct_e.h"

namespace {

constexpr int kChromosomes = 2;
constexpr int kMarkers = 10;  // per chromosome, 10 cM apart
constexpr int kMothers = 150;
constexpr int kSeedsPerMother = 10;

// A seeded population with a maternal QTL on the third marker, written as files and loaded;
// with several environments every seed is measured in each.
struct BenchPopulation {
    explicit BenchPopulation(int environments = 1) {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("brv-mapping-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, 1.0);
        const double r = 0.5 * (1 - std::exp(-0.2));
        const int T = kChromosomes * kMarkers;
        auto gamete = [&](const std::vector<int>& a, const std::vector<int>& b) {
            std::vector<int> g(T);
            int strand = 0;
            for (int m = 0; m < T; ++m) {
                if (m % kMarkers == 0) {
                    strand = u(rng) < 0.5;
                } else if (u(rng) < r) {
                    strand = 1 - strand;
                }
                g[m] = strand ? b[m] : a[m];
            }
            return g;
        };

        std::ofstream map(dir / "map.txt");
        map << "_Chromosomes " << kChromosomes << "\n_MarkerNumbers";
        for (int c = 0; c < kChromosomes; ++c) map << ' ' << kMarkers;
        map << "\n*MapBegin*\nMarker";
        for (int c = 0; c < kChromosomes; ++c) map << " C" << c + 1;
        for (int k = 0; k < kMarkers; ++k) {
            map << "\nm" << k;
            for (int c = 0; c < kChromosomes; ++c) map << ' ' << (k == 0 ? 0 : 10);
        }
        map << "\n*MapEnd*\n";
        map.close();

        const char code[] = {'A', 'H', 'B'};
        std::ostringstream mothers, seeds, traits, names;
        for (int m = 0; m < T; ++m) names << " k" << m;
        const std::vector<int> p1(T, 0), p2(T, 1);
        int n = 0;
        for (int a = 0; a < kMothers; ++a) {
            const std::vector<int> h0 = gamete(p1, p2), h1 = gamete(p1, p2);
            mothers << "MA" << a;
            for (int m = 0; m < T; ++m) mothers << ' ' << code[h0[m] + h1[m]];
            mothers << ";\n";
            for (int s = 0; s < kSeedsPerMother; ++s, ++n) {
                const std::vector<int> egg = gamete(h0, h1);
                seeds << 'S' << n;
                for (int m = 0; m < T; ++m) seeds << ' ' << code[egg[m] + a % 2];
                seeds << ";\n";
                for (int e = 0; e < environments; ++e) {
                    if (environments > 1) traits << 'E' << e + 1 << ' ';
                    traits << "MA" << a << " S" << n << (a % 2 ? " BC2 " : " BC1 ")
                           << 10 + 0.5 * e + 0.8 * (h0[2] + h1[2] - 1) + noise(rng) << ";\n";
                }
            }
        }
        std::ofstream file(dir / "data.txt");
        file << "_Population F2\n_Mode ENDOSPERM\n_Genotypes " << kMothers << ' ' << n
             << "\n_Observations " << n * environments << "\n_TotalMarker " << T
             << "\n_TraitNumber 1\n_MarkerCode P1=A P2=B F1=H\n_Environments "
             << (environments > 1 ? "yes" : "no") << "\n"
             << "_Replications no\n*MarkerBegin*\nind" << names.str() << ";\n"
             << seeds.str() << "*MarkerEnd*\n*Ma_MarkerBegin*\nma" << names.str() << ";\n"
             << mothers.str() << "*Ma_MarkerEnd*\n*TraitBegin*\n"
             << (environments > 1 ? "env " : "") << "ma ind gen y;\n"
             << traits.str() << "*TraitEnd*\n";
        file.close();
        loadDataSet((dir / "map.txt").string(), d, (dir / "data.txt").string());
        std::filesystem::remove_all(dir);
    }

    // A mapping object with its inputs prepared and the selection's cofactors in place.
    std::unique_ptr<MCIM> mapping(int permutations) {
        *overrides = Settings();
        overrides->_Permutation_times = permutations;
        std::unique_ptr<MCIM> m;
        if (d.environmentCount() > 1) {
            m = std::make_unique<MCIM_E>(std::make_unique<mk_slct_E>(d), d);
        } else {
            m = std::make_unique<MCIM>(std::make_unique<mk_slct>(d), d);
        }
        m->prepare_inputs();
        m->selection->load_designs(0);
        m->selection->scan_intervals();
        m->selection->critical_values();
        m->selection->pick_peaks();
        m->selection->select_intervals();
        m->candidate_intervals = m->selection->candidate_list();
        m->scan_F.assign(1, Vector());
        m->scan_p.assign(1, Vector());
        m->scan_interval.assign(1, IntList());
        m->scan_offset.assign(1, Vector());
        m->df_1D.assign(1, Vector(2, 0.0));
        m->perm_max.assign(1, Vector(permutations, 0.0));
        return m;
    }

    ScopedSettings overrides;
    data d;
};

BenchPopulation& population() {
    static BenchPopulation p;
    return p;
}

BenchPopulation& three_environments() {
    static BenchPopulation p(3);
    return p;
}

void scan_interval(benchmark::State& state, int permutations,
                   BenchPopulation& seeds = population()) {
    auto m = seeds.mapping(permutations);
    // The scan of one interval (10 test points): scan_all over a candidate list of interval 5.
    m->candidate_intervals = {5};
    for (auto _ : state) {
        m->scan_all();
        benchmark::DoNotOptimize(m->scan_F[0].data());
    }
    state.SetItemsProcessed(state.iterations() * 10);  // test points
}

void BM_ScanIntervalPermutation1000(benchmark::State& state) {
    scan_interval(state, 1000);
}
void BM_ScanIntervalFdr(benchmark::State& state) {
    scan_interval(state, 0);
}
// 4 E = 12 columns against 3 n observations: about nine times the work of the one-environment
// scan per test point.
void BM_ScanIntervalPermutation1000ThreeEnvironments(benchmark::State& state) {
    scan_interval(state, 1000, three_environments());
}

void BM_QtlColumnsReused(benchmark::State& state) {
    auto m = population().mapping(0);
    Matrix M;
    double x = 0;
    for (auto _ : state) {
        m->qtl_columns(0, 5, x, M);
        benchmark::DoNotOptimize(M[0].data());
        x = x < 9 ? x + 1 : 0;
    }
}

void BM_QtlColumnsFresh(benchmark::State& state) {
    auto m = population().mapping(0);
    double x = 0;
    for (auto _ : state) {
        Matrix M;
        m->qtl_columns(0, 5, x, M);
        benchmark::DoNotOptimize(M[0].data());
        x = x < 9 ? x + 1 : 0;
    }
}

// One interval pair of two 10 cM intervals (100 cells) with 1000 permutations: the base fit and
// its permutations once, then every cell's four epistasis columns against the 1001 responses.
// GFLOP/s counts the floor of a cell, 8 (T + 1) n flops (the products of the four columns with
// every response); this machine's core does about 38.
void BM_ScanIntervalPair2DPermutation1000(benchmark::State& state) {
    constexpr int kPermutations = 1000;
    BenchPopulation& p = population();
    *p.overrides = Settings();
    p.overrides->_Permutation_times = kPermutations;
    MCIM_I m(std::make_unique<mk_slct>(p.d), p.d);
    m.prepare_inputs();
    m.qtl_design.assign(1, std::vector<Matrix>());
    const IntervalPairs pair{{3}, {14}};
    for (auto _ : state) {
        m.selected_pairs.assign(1, pair);
        m.scan_2D();
        benchmark::DoNotOptimize(m.grid_F[0][0].data());
    }
    const double cells = 100.0, n = static_cast<double>(m.phenotypes[0].size());
    state.SetItemsProcessed(state.iterations() * 100);
    state.counters["GFLOP/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * cells * 8.0 * (kPermutations + 1) * n / 1e9,
        benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ScanIntervalPair2DPermutation1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIntervalPermutation1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIntervalPermutation1000ThreeEnvironments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanIntervalFdr)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtlColumnsReused)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtlColumnsFresh)->Unit(benchmark::kMicrosecond);

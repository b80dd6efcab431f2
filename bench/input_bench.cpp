// Coefficients of a putative QTL for every observed value: the innermost work of every genome
// scan. A 30-marker chromosome, 1500 seeds on 100 mothers, 10 % of the genotypes unknown.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "numeric/mat_func.h"

namespace {

// Times the QTL coefficient calculations of one simulated population, which is written as text
// files, loaded back through the normal reader and then shared by the benchmarks. The two position
// benchmarks hand their kernel to one common scan loop, so they walk identical test points and
// differ only in how the coefficients are obtained. The replaced operator new below raises this
// counter, and the scan loop reports its growth per test point. The marker benchmark uses the same
// population but reports no allocations.
std::size_t allocations = 0;

constexpr int kMarkers = 30, kMothers = 100, kSeeds = 1500;
constexpr double kSpacing = 5;  // cM

// One chromosome of an F2 mother: allele 1 (P1) or 2 (P2) per marker, recombining as it goes.
std::string haplotype(std::mt19937& random, double r) {
    std::bernoulli_distribution recombines(r), p1(0.5);
    std::string h;
    char allele = p1(random) ? '1' : '2';
    for (int j = 0; j < kMarkers; ++j) {
        // The first marker has no predecessor, so its allele stays the fair draw made above.
        if (j > 0 && recombines(random)) allele = allele == '1' ? '2' : '1';
        h += allele;
    }
    return h;
}

// Must agree with the _MarkerCode line of the data file: two '1' alleles give A, two '2' alleles
// give B, and a mixed pair gives H in either order.
std::string code(char a, char b) {
    return a != b ? "H" : a == '1' ? "A" : "B";
}

std::unique_ptr<data> make_population() {
    mapFunctionCode = 0;
    const double r = GenetFunc::r(kSpacing);
    // The fixed seed makes repeated runs time the same genotypes and the same pattern of unknowns.
    std::mt19937 random(20240607);
    std::bernoulli_distribution missing(0.1), first(0.5), bc1(0.5);
    // Masks only the written code. The haplotypes stay complete, so a marker unknown in a mother
    // still passes its real allele to her seeds.
    const auto observed = [&](const std::string& g) { return missing(random) ? "." : g; };

    // The process id keeps benchmark processes running at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("brv-input-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream map(dir / "map.txt");
    map << "_Chromosomes 1\n_MarkerNumbers " << kMarkers << "\n*MapBegin*\nm C1\n1 0\n";
    for (int j = 2; j <= kMarkers; ++j) map << j << " " << kSpacing << "\n";
    map << "*MapEnd*\n";
    // Closing flushes the buffer; the loader opens the file by name while this stream object is
    // still in scope.
    map.close();

    std::string mothers_block = "ma", seeds_block = "ind", traits = "ma ind gen y;\n";
    for (int j = 1; j <= kMarkers; ++j) {
        mothers_block += " m" + std::to_string(j);
        seeds_block += " m" + std::to_string(j);
    }
    mothers_block += ";\n";
    seeds_block += ";\n";
    std::vector<std::pair<std::string, std::string>> mothers;
    for (int a = 0; a < kMothers; ++a) {
        mothers.emplace_back(haplotype(random, r), haplotype(random, r));
        mothers_block += "M" + std::to_string(a);
        for (int j = 0; j < kMarkers; ++j)
            mothers_block += " " + observed(code(mothers[a].first[j], mothers[a].second[j]));
        mothers_block += ";\n";
    }
    std::bernoulli_distribution recombines(r);
    for (int s = 0; s < kSeeds; ++s) {
        // Seeds take the mothers in turn, 15 each: S0, S100, S200 and so on all belong to M0.
        const auto& mother = mothers[s % kMothers];
        // Drawn once per seed because the pollen parent is an inbred line, giving the same allele
        // at each marker. With P1 pollen a maternal '1' is written A and a maternal '2' H.
        const bool p1_pollen = bc1(random);
        bool from_first = first(random);
        seeds_block += "S" + std::to_string(s);
        for (int j = 0; j < kMarkers; ++j) {
            // A recombination switches to the mother's other haplotype, and the seed keeps copying
            // from it until the next switch.
            if (j > 0 && recombines(random)) from_first = !from_first;
            const char maternal = from_first ? mother.first[j] : mother.second[j];
            seeds_block += " " + observed(code(maternal, p1_pollen ? '1' : '2'));
        }
        seeds_block += ";\n";
        traits += "M" + std::to_string(s % kMothers) + " S" + std::to_string(s) +
                  (p1_pollen ? " BC1 " : " BC2 ") + std::to_string(s % 17) + ";\n";
    }
    std::ofstream out(dir / "data.txt");
    out << "_Population F2\n_Mode ENDOSPERM\n_Genotypes " << kMothers << " " << kSeeds
        << "\n_Observations " << kSeeds << "\n_TotalMarker " << kMarkers
        << "\n_TraitNumber 1\n_MarkerCode P1=A P2=B F1=H\n_Environments no\n_Replications no\n"
        << "*MarkerBegin*\n"
        << seeds_block << "*MarkerEnd*\n*Ma_MarkerBegin*\n"
        << mothers_block << "*Ma_MarkerEnd*\n*TraitBegin*\n"
        << traits << "*TraitEnd*\n";
    out.close();

    auto d = std::make_unique<data>();
    loadDataSet((dir / "map.txt").string(), *d, (dir / "data.txt").string());
    std::filesystem::remove_all(dir);
    return d;
}

const data& population() {
    // Built on the first call and kept for the whole process, so later benchmarks reuse it.
    static const std::unique_ptr<data> d = make_population();
    return *d;
}

// Test points 1 cM apart over the whole chromosome, as a scan walks it.
template <class Body>
void scan_points(benchmark::State& state, Body body) {
    // Fetched before the counter is read and the timed loop starts, so building the population
    // enters neither figure.
    const data& d = population();
    // Kept across iterations, so a kernel that reuses its output storage shows almost no
    // allocations per point.
    Matrix additive, dominance;
    int k = 0;
    double x = 0.5;
    std::size_t calls = 0;
    const std::size_t before = allocations;
    for (auto _ : state) {
        // Interval k + 1 lies between markers k and k + 1. At x = 0.5 in a 5 cM interval, r1
        // covers 0.5 cM to the left marker and r2 4.5 cM to the right one.
        const double length = d.intervalLength(0, k + 1);
        const double r1 = GenetFunc::r(x), r2 = GenetFunc::r(length - x);
        body(d, additive, dominance, k, r1, r2);
        benchmark::DoNotOptimize(additive[1].data());
        benchmark::DoNotOptimize(dominance[1].data());
        ++calls;
        // A 5 cM interval gets x = 0.5, 1.5, 2.5, 3.5 and 4.5; the next value, 5.5, moves on to
        // the following interval. The modulus keeps k + 1 a valid marker, and a full sweep takes
        // 145 points.
        if ((x += 1) > length) {
            x = 0.5;
            k = (k + 1) % (kMarkers - 1);
        }
    }
    state.counters["allocations_per_point"] =
        static_cast<double>(allocations - before) / static_cast<double>(calls);
    // One item is one seed at one test point.
    state.SetItemsProcessed(static_cast<int64_t>(calls) * kSeeds);
}

void BM_PositionCoefficients(benchmark::State& state) {
    scan_points(
        state, [](const data& d, Matrix& additive, Matrix& dominance, int k, double r1, double r2) {
            d.positionAdditiveCoefficients(additive, 0, 0, k, r1, r2);
            d.positionDominanceCoefficients(dominance, 0, 0, k, r1, r2);
        });
}
BENCHMARK(BM_PositionCoefficients)->Unit(benchmark::kMicrosecond);

// The same coefficients through the general Matrix toolkit, one fresh transition Matrix per
// marker walked: the baseline the fixed-size kernel is measured against.
void BM_PositionCoefficientsMatrixRoute(benchmark::State& state) {
    scan_points(state, [](const data& d, Matrix& additive, Matrix& dominance, int k, double r1,
                          double r2) {
        const std::size_t m = d.observedIndividualIndex[0].size();
        additive.assign(2, Vector(m));
        dominance.assign(2, Vector(m));
        const char c0 = d.markerCodes[0], c1 = d.markerCodes[1], c2 = d.markerCodes[2];
        const auto known = [&](char x) { return x == c0 || x == c1 || x == c2; };
        for (std::size_t j = 0; j < m; ++j) {
            const std::string& own = d.offspringGenotypes[0][d.observedIndividualIndex[0][j]];
            const std::string& mother = d.motherGenotypes[0][d.observedMotherIndex[0][j]];
            const int flag = d.generationFlags[0][j];
            Vector side[2];
            // Side 0 walks left from marker k towards marker 0, side 1 right from marker k + 1
            // towards the last marker.
            for (int s = 0; s < 2; ++s) {
                std::vector<Matrix> chain;
                const int step = s == 0 ? -1 : 1, last = s == 0 ? 0 : kMarkers - 1;
                for (int i = s == 0 ? k : k + 1;; i += step) {
                    const bool start = i == (s == 0 ? k : k + 1);
                    // The first step spans test point to flanking marker, later ones neighbouring
                    // markers. With k = 3, the left walk uses r1 at marker 3, then the length of
                    // interval 3 at marker 2.
                    const double r = start ? (s == 0 ? r1 : r2)
                                           : GenetFunc::r(d.intervalLength(0, s == 0 ? i + 1 : i));
                    Matrix t;
                    d.transitionMatrix(t, r, own[i], mother[i], flag);
                    chain.push_back(t);
                    // Tested after the push, so the chain includes the marker that ends it and is
                    // never empty. A marker ends the walk only when both seed and mother are known
                    // there.
                    if ((known(own[i]) && known(mother[i])) || i == last) break;
                }
                Matrix product;
                mat_funcion::multi_multiply(chain, product);
                side[s].assign(4, 0.0);
                // Summing row c over its columns leaves one weight per class at the test point.
                for (int c = 0; c < 4; ++c)
                    for (int h = 0; h < 4; ++h) side[s][c] += product[c][h];
            }
            Vector lr, v;
            MatFunc::comp_product(side[0], side[1], lr);
            MatFunc::comp_product(lr, d.classPrior, v);
            // N is the prior-weighted total, which scales the four class values to probabilities.
            const double N = MatFunc::vec_multiply(d.classPrior, lr);
            const double p[4] = {v[0] / N, v[1] / N, v[2] / N, v[3] / N};
            additive[0][j] = p[0] - p[3];
            // With p = {0.7, 0.1, 0.1, 0.1}, flag 0 gives 1.2 - 0.1 = 1.1 and any other flag 0.4 -
            // 0.3 = 0.1; the two cases always lie 1 apart.
            additive[1][j] = flag == 0 ? 1.5 * (p[0] + p[1]) - 0.5 * (p[2] + p[3])
                                       : 0.5 * (p[0] + p[1]) - 1.5 * (p[2] + p[3]);
            dominance[0][j] = 1 - p[0] - p[3];
            // For the same p this is 0.2 with flag 0 and 0.8 otherwise.
            dominance[1][j] = flag == 0 ? p[2] + p[3] : p[0] + p[1];
        }
    });
}
BENCHMARK(BM_PositionCoefficientsMatrixRoute)->Unit(benchmark::kMicrosecond);

void BM_MarkerCoefficients(benchmark::State& state) {
    const data& d = population();
    std::vector<Matrix> additive, dominance;
    for (auto _ : state) {
        d.markerAdditiveCoefficients(0, additive);
        d.markerDominanceCoefficients(0, dominance);
        benchmark::DoNotOptimize(additive.data());
    }
    // Each iteration covers the whole chromosome, so an item here is one seed at one marker.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSeeds * kMarkers);
}
BENCHMARK(BM_MarkerCoefficients)->Unit(benchmark::kMillisecond);

}  // namespace

// Counts every heap allocation of the process, so the benchmarks can report them per call.
// GCC takes the malloc/free pair of a replaced operator new for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++allocations;
    // malloc(0) may return null, which would be mistaken for exhausted memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Has to pair with the malloc in operator new above.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

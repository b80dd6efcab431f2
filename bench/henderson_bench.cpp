// TestAll of a permutation scan (1000 permutations, n = 1500, a 4-column term) against one plain
// read of a response block of the same size; their ratio is the cost of the kernel over memory.
// The test points of one interval, exactly and through the classes of the seeds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "henderson/hend3_permu.h"
#include "numeric/random.h"

namespace {

constexpr int kN = 1500;
constexpr int kT = 1000;

struct ScanFixture {
    Vector y;
    Matrix mean;
    Matrix term;
    Hend3_Permu permu{kT};
    ScanFixture() {
        int seed = kFixedSeed;
        y.resize(kN);
        for (double& v : y) v = normal_deviate(seed);
        mean = {Vector(kN, 1.0)};
        term.assign(4, Vector(kN));
        for (Vector& column : term) {
            for (double& v : column) v = uniform_deviate(seed) - 0.5;
        }
        permu.init(y);
        permu.SumSquareY();
        permu.PushBackX(mean);
        permu.FitBase();
    }
};

ScanFixture& fixture() {
    static ScanFixture f;
    return f;
}

void BM_TestAll(benchmark::State& state) {
    ScanFixture& f = fixture();
    Vector F;
    for (auto _ : state) {
        f.permu.TestAll(f.term, F);
        benchmark::DoNotOptimize(F.data());
    }
}
BENCHMARK(BM_TestAll)->Unit(benchmark::kMicrosecond);

void BM_ReadResponseBlock(benchmark::State& state) {
    ScanFixture& f = fixture();
    Vector block(static_cast<std::size_t>(kN) * (kT + 1));
    for (int m = 0; m < kN; ++m) {
        for (int i = 0; i <= kT; ++i) block[m * (kT + 1) + i] = f.permu.response_value(i, m);
    }
    // Eight running sums, so that the read is bound by memory and not by the latency of one sum.
    for (auto _ : state) {
        double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        const double* b = block.data();
        const std::size_t size = block.size() - block.size() % 8;
        for (std::size_t i = 0; i < size; i += 8) {
            for (int k = 0; k < 8; ++k) s[k] += b[i + k];
        }
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ReadResponseBlock)->Unit(benchmark::kMicrosecond);

// Building the permutation set once per object (the orders are reused across objects).
void BM_PermuFitBase(benchmark::State& state) {
    ScanFixture& f = fixture();
    for (auto _ : state) {
        Hend3_Permu permu(kT);
        permu.init(f.y);
        permu.SumSquareY();
        permu.PushBackX(f.mean);
        permu.FitBase();
        benchmark::DoNotOptimize(permu.yy_list().data());
    }
}
BENCHMARK(BM_PermuFitBase)->Unit(benchmark::kMillisecond);

// The ten test points of one interval, four columns each, functions of 90 classes of the seeds
// (as the genotypes at the interval's markers make them): every F formed exactly (TestEach),
// against the permutation maxima through the classes (RaiseMaxima, the same figures). The
// maxima start at those of ten other intervals, as later in a scan.
struct IntervalFixture {
    std::vector<Matrix> terms;
    std::vector<std::size_t> runs{0};
    Vector maxima;
    IntervalFixture() {
        int seed = kFixedSeed;
        maxima.assign(kT, 0.0);
        std::vector<Vector> F;
        for (int interval = 0; interval <= 10; ++interval) {
            std::vector<int> row_class(kN);
            for (int& c : row_class) c = static_cast<int>(uniform_deviate(seed) * 90);
            terms.clear();
            for (int point = 0; point < 10; ++point) {
                Matrix term(4, Vector(kN));
                for (Vector& column : term) {
                    Vector values(90);
                    for (double& v : values) v = uniform_deviate(seed) - 0.5;
                    for (int m = 0; m < kN; ++m) column[m] = values[row_class[m]];
                }
                terms.push_back(term);
            }
            if (interval == 10) break;
            fixture().permu.TestEach(terms, F);
            for (const Vector& all : F) Hend3_MT::raise_maxima(all, maxima);
        }
    }
};

IntervalFixture& interval() {
    static IntervalFixture f;
    return f;
}

void BM_IntervalTestEach(benchmark::State& state) {
    IntervalFixture& f = interval();
    std::vector<Vector> F;
    for (auto _ : state) {
        fixture().permu.TestEach(f.terms, F);
        benchmark::DoNotOptimize(F.data());
    }
}
BENCHMARK(BM_IntervalTestEach)->Unit(benchmark::kMillisecond);

void BM_IntervalRaiseMaxima(benchmark::State& state) {
    IntervalFixture& f = interval();
    std::vector<std::atomic<double>> maxima(f.maxima.size());
    Vector observed(f.terms.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < maxima.size(); ++i) maxima[i] = f.maxima[i];
        fixture().permu.RaiseMaxima(f.terms, f.runs, observed.data(), maxima.data(), maxima.size());
        benchmark::DoNotOptimize(observed.data());
    }
}
BENCHMARK(BM_IntervalRaiseMaxima)->Unit(benchmark::kMillisecond);

}  // namespace

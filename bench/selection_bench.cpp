// Stepwise selection among interval-like terms of many columns, as the selection of several
// environments makes it (24 columns a term, fits of a few hundred columns), on one thread and on
// four; and the generalized inverse at the sizes of its fits.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "app/threads.h"
#include "henderson/hend3_st.h"
#include "numeric/mat_func.h"
#include "numeric/random.h"
#include "numeric/svd.h"

namespace {

constexpr int kN = 2400;
constexpr int kTerms = 16;
constexpr int kColumns = 24;

struct SelectionFixture {
    Vector y;
    Matrix base;
    std::vector<Matrix> terms;
    SelectionFixture() {
        int seed = kFixedSeed;
        base.assign(3, Vector(kN, 0.0));
        for (int i = 0; i < kN; ++i) {
            base[0][i] = 1.0;
            base[1 + i % 2][i] = 1.0;  // two indicators that sum to the mean, as real bases have
        }
        terms.assign(kTerms, Matrix(kColumns, Vector(kN)));
        for (Matrix& term : terms)
            for (Vector& column : term)
                for (double& v : column) v = uniform_deviate(seed) - 0.5;
        y.resize(kN);
        for (int i = 0; i < kN; ++i) {
            y[i] = normal_deviate(seed);
            for (int t = 0; t < kTerms; t += 2) y[i] += 0.5 * terms[t][t % kColumns][i];
        }
    }
};

void BM_StepwiseSelect(benchmark::State& state) {
    static const SelectionFixture f;
    Threads::set_count(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Hend3_ST test;
        test.init(f.y);
        test.SumSquareY();
        test.PushBackX(f.base);
        test.FitBase();
        benchmark::DoNotOptimize(test.StepwiseSelect(f.terms, 0.01, 0.01));
    }
    Threads::set_count(0);
}
BENCHMARK(BM_StepwiseSelect)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// X'X of intercept, two indicators summing to it and random codes: p x p, rank p - 1.
void BM_InverseOfAFit(benchmark::State& state) {
    const std::size_t p = static_cast<std::size_t>(state.range(0));
    int seed = kFixedSeed;
    Matrix X(p, Vector(3 * p, 0.0));
    for (std::size_t i = 0; i < 3 * p; ++i) {
        X[0][i] = 1.0;
        X[1 + i % 2][i] = 1.0;
        for (std::size_t j = 3; j < p; ++j) X[j][i] = uniform_deviate(seed) - 0.5;
    }
    Matrix original, A;
    MatFunc::At_A(X, original);
    SvdWorkspace work;
    for (auto _ : state) {
        A = original;
        benchmark::DoNotOptimize(mat_function::inverse_svdcmp(A, kSvdThreshold, work));
    }
}
BENCHMARK(BM_InverseOfAFit)->Arg(100)->Arg(250)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>

#include "numeric/mat_func.h"
#include "numeric/random.h"
#include "numeric/stat_func.h"
#include "numeric/svd.h"

namespace {

// Columns of a design with an intercept, two indicator columns that sum to it (so the
// cross-product is rank deficient, as real designs are) and random codes.
Matrix design(std::size_t columns, std::size_t rows) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> code(-1.0, 1.0);
    Matrix X(columns, Vector(rows));
    for (std::size_t i = 0; i < rows; ++i) {
        X[0][i] = 1.0;
        if (columns > 2) {
            X[1][i] = i % 2 == 0 ? 1.0 : 0.0;
            X[2][i] = 1.0 - X[1][i];
        }
        for (std::size_t j = 3; j < columns; ++j) X[j][i] = code(gen);
    }
    return X;
}

Matrix cross_product(std::size_t p) {
    Matrix W;
    MatFunc::At_A(design(p, 200), W);
    return W;
}

// The per-test-point call: a fresh copy of X'X inverted with the caller's scratch.
void BM_InverseSvdcmpWorkspace(benchmark::State& state) {
    const std::size_t p = static_cast<std::size_t>(state.range(0));
    const Matrix original = cross_product(p);
    Matrix A = original;
    SvdWorkspace work;
    for (auto _ : state) {
        for (std::size_t i = 0; i < p; ++i) A[i] = original[i];  // same sizes: no allocation
        benchmark::DoNotOptimize(mat_function::inverse_svdcmp(A, kSvdThreshold, work));
    }
}
BENCHMARK(BM_InverseSvdcmpWorkspace)->Arg(8)->Arg(24)->Arg(48);

void BM_InverseSvdcmpSimple(benchmark::State& state) {
    const std::size_t p = static_cast<std::size_t>(state.range(0));
    const Matrix original = cross_product(p);
    for (auto _ : state) {
        Matrix A = original;
        benchmark::DoNotOptimize(mat_function::inverse_svdcmp(A, kSvdThreshold));
    }
}
BENCHMARK(BM_InverseSvdcmpSimple)->Arg(8)->Arg(24)->Arg(48);

void BM_AtA_48x1500(benchmark::State& state) {
    const Matrix X = design(48, 1500);
    Matrix W;
    for (auto _ : state) {
        MatFunc::At_A(X, W);
        benchmark::DoNotOptimize(W.data());
    }
}
BENCHMARK(BM_AtA_48x1500);

void BM_FUpperTail(benchmark::State& state) {
    double F = 0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f_upper_tail(4.0, 1500.0, F));
        F = F < 12.0 ? F + 0.37 : 0.5;
    }
}
BENCHMARK(BM_FUpperTail);

void BM_FCriticalValue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(f_critical_value(4.0, 1500.0, 0.001));
}
BENCHMARK(BM_FCriticalValue);

// Into an output kept from the previous call.
void BM_ShuffleVec_1500x1000(benchmark::State& state) {
    Vector v(1500);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
    Matrix result;
    for (auto _ : state) {
        MatFunc::ShuffleVec(v, 1000, result);
        benchmark::DoNotOptimize(result.data());
    }
}
BENCHMARK(BM_ShuffleVec_1500x1000);

// The same into a fresh output, as a caller that does not keep its orders between traits.
void BM_ShuffleVec_1500x1000_FreshOutput(benchmark::State& state) {
    Vector v(1500);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
    for (auto _ : state) {
        Matrix result;
        MatFunc::ShuffleVec(v, 1000, result);
        benchmark::DoNotOptimize(result.data());
    }
}
BENCHMARK(BM_ShuffleVec_1500x1000_FreshOutput);

}  // namespace

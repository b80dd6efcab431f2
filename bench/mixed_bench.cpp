// Mixed-model costs at the sizes of a mapping run. Peak memory is the process's high-water mark
// (ru_maxrss), so run one benchmark per process to read it: --benchmark_filter=<name>.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mixed/mixed_model.h"

namespace {

class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    double uniform() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
    }
    double normal() {
        const double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::uint64_t state_;
};

Matrix indicators(const std::vector<int>& labels, int levels) {
    Matrix U(static_cast<std::size_t>(levels), Vector(labels.size(), 0.0));
    for (std::size_t r = 0; r < labels.size(); ++r) U[labels[r]][r] = 1.0;
    return U;
}

// n observations of `individuals` individuals (n / individuals each) in two replications, with
// `qtl` QTLs of four columns each (codes in {-1, 0, 1} like the coefficient designs).
struct Trait {
    Vector y;
    Matrix mean, qtl;
    Matrix replication, individual;
};

Trait make_trait(int n, int individuals, int qtl) {
    Lcg rng(12345);
    Trait t;
    std::vector<int> rep(n), ind(n);
    Vector genetic(individuals);
    for (double& g : genetic) g = rng.normal();
    t.qtl.assign(4 * qtl, Vector(n));
    for (int r = 0; r < n; ++r) {
        ind[r] = r % individuals;
        rep[r] = (r / individuals) % 2;
        double y = 10.0 + genetic[ind[r]] + 0.3 * rep[r] + rng.normal();
        for (int k = 0; k < 4 * qtl; ++k) {
            const double code = std::floor(rng.uniform() * 3.0) - 1.0;
            t.qtl[k][r] = code;
            if (k % 4 == 0) y += 0.4 * code;
        }
        t.y.push_back(y);
    }
    t.mean = {Vector(n, 1.0)};
    t.replication = indicators(rep, 2);
    t.individual = indicators(ind, individuals);
    return t;
}

void report_peak(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The heritability model: mean, optionally replications, one column per individual.
void BM_VarCmpIteratedIndividuals(benchmark::State& state) {
    const bool with_replication = state.range(0) != 0;
    const Trait t = make_trait(1500, 500, 0);
    for (auto _ : state) {
        mixed_model m;
        m.import(t.y);
        m.push_back_X(t.mean);
        if (with_replication) m.push_back_U(t.replication);
        m.push_back_U(t.individual);
        m.variance_method = kIteratedMinque;
        benchmark::DoNotOptimize(m.var_cmp());
    }
    report_peak(state);
}
BENCHMARK(BM_VarCmpIteratedIndividuals)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The heritability model of several environments: `individuals` seeds in 3 environments x 2
// replications, with replication, environment, individual and individual-by-environment blocks
// (6 n / 4 + 9 random columns). The individual blocks are held as per-group blocks of the weight,
// so time and memory grow linearly with the seeds.
void BM_VarCmpIteratedIndividualsInEnvironments(benchmark::State& state) {
    const int individuals = static_cast<int>(state.range(0));
    Lcg rng(777);
    Vector y, genetic(static_cast<std::size_t>(individuals));
    for (double& g : genetic) g = rng.normal();
    std::vector<std::string> individual, environment, replication;
    for (int e = 0; e < 3; ++e)
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < individuals; ++i) {
                individual.push_back("S" + std::to_string(i));
                environment.push_back("E" + std::to_string(e));
                replication.push_back("E" + std::to_string(e) + "R" + std::to_string(r));
                y.push_back(50.0 + e + 0.3 * r + genetic[static_cast<std::size_t>(i)] +
                            0.4 * rng.normal() + 1.5 * rng.normal());
            }
    const std::size_t n = y.size();
    for (auto _ : state) {
        mixed_model m;
        m.import(y);
        m.push_back_X(Vector(n, 1.0));
        m.push_back_U_levels(replication);
        m.push_back_U_levels(environment);
        m.push_back_U_levels(individual);
        m.push_back_U_level_pairs(individual, environment);
        m.variance_method = kIteratedMinque;
        benchmark::DoNotOptimize(m.var_cmp());
    }
    report_peak(state);
}
BENCHMARK(BM_VarCmpIteratedIndividualsInEnvironments)
    ->Arg(1500)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond);

// The estimation model of ten QTLs: 41 fixed effects and the replication block. Arg 1 holds the
// weight factored, as the model would be past the dense bound; arg 0 takes the default.
void BM_GibbsTenQtl(benchmark::State& state) {
    const Trait t = make_trait(1500, 500, 10);
    for (auto _ : state) {
        mixed_model m;
        if (state.range(0) != 0) m.dense_weight_observations = 0;
        m.import(t.y);
        m.push_back_X(t.mean);
        m.push_back_U(t.replication);
        m.push_back_X(t.qtl);
        estimate_gibbs(m, 20000);
        benchmark::DoNotOptimize(m._b.data());
    }
    report_peak(state);
}
BENCHMARK(BM_GibbsTenQtl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// One observation left out at a time: 300 refits of a two-QTL model. Arg 1 holds the weight
// factored; arg 0 takes the default.
void BM_JackknifeTwoQtl(benchmark::State& state) {
    const Trait t = make_trait(300, 100, 2);
    for (auto _ : state) {
        mixed_model m;
        if (state.range(0) != 0) m.dense_weight_observations = 0;
        m.import(t.y);
        m.push_back_X(t.mean);
        m.push_back_U(t.replication);
        m.push_back_X(t.qtl);
        estimate_jackknife(m, false, 1);
        benchmark::DoNotOptimize(m._b.data());
    }
    report_peak(state);
}
BENCHMARK(BM_JackknifeTwoQtl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The single-locus estimation model of one environment and one replication: the mean and four
// columns per QTL, no random block, every one of the 1500 observations left out once.
void BM_JackknifeWithoutRandomBlocks(benchmark::State& state) {
    const Trait t = make_trait(1500, 500, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        mixed_model m;
        m.import(t.y);
        m.push_back_X(t.mean);
        m.push_back_X(t.qtl);
        estimate_jackknife(m, false, 1);
        benchmark::DoNotOptimize(m._b.data());
    }
    report_peak(state);
}
BENCHMARK(BM_JackknifeWithoutRandomBlocks)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

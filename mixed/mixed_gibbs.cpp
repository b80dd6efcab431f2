#include <algorithm>
#include <cmath>
#include <cstddef>

#include "app/failure.h"
#include "mixed/mixed_internal.h"
#include "mixed/mixed_model.h"
#include "numeric/random.h"

namespace {

constexpr long long kSweepsPerSample = 11;
constexpr long long kRecordEvery = 10;

}  // namespace

void estimate_gibbs(mixed_model& model, int sample_size) {
    // No sample would leave every average a division by zero.
    if (sample_size < 1) throw Failure("Illegal Gibbs sample size! estimate_gibbs");
    const std::size_t n = static_cast<std::size_t>(model._n);
    const std::size_t p = model.X.size();
    const std::size_t T = static_cast<std::size_t>(model.total_random_columns);
    const std::size_t m = p + T;
    const std::size_t K = model.block_sizes.size() - 1;

    // G = A'A and rhs = A'y for A = [X U], the random part through its sparse columns.
    Matrix G(m, Vector(m, 0.0));
    Vector rhs(m, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        const double* x = model.X[j].data();
        for (std::size_t k = j; k < p; ++k) {
            const double* z = model.X[k].data();
            double s = 0.0;
            for (std::size_t r = 0; r < n; ++r) s += x[r] * z[r];
            G[j][k] = G[k][j] = s;
        }
        for (std::size_t a = 0; a < T; ++a) {
            const SparseColumn& u = model.U[a];
            double s = 0.0;
            for (std::size_t l = 0; l < u.row.size(); ++l) s += x[u.row[l]] * u.value[l];
            G[j][p + a] = G[p + a][j] = s;
        }
        double s = 0.0;
        for (std::size_t r = 0; r < n; ++r) s += x[r] * model.Y[r];
        rhs[j] = s;
    }
    Vector dense(n, 0.0);
    for (std::size_t a = 0; a < T; ++a) {
        const SparseColumn& u = model.U[a];
        for (std::size_t l = 0; l < u.row.size(); ++l) dense[u.row[l]] = u.value[l];
        for (std::size_t b = a; b < T; ++b) {
            const SparseColumn& w = model.U[b];
            double s = 0.0;
            for (std::size_t l = 0; l < w.row.size(); ++l) s += dense[w.row[l]] * w.value[l];
            G[p + a][p + b] = G[p + b][p + a] = s;
        }
        double s = 0.0;
        for (std::size_t l = 0; l < u.row.size(); ++l) s += u.value[l] * model.Y[u.row[l]];
        rhs[p + a] = s;
        for (std::size_t l = 0; l < u.row.size(); ++l) dense[u.row[l]] = 0.0;
    }

    model.variance_method = kMinqueAlpha;
    model.fixed_effect_switch = 1;
    model.prediction_method = kPredictFinal;
    model.var_cmp();
    model.estimate_fixed(false);
    model.predict_random();
    const Vector& theta = model._theta;
    const double theta_e = theta[K];

    // The mixed-model-equation diagonal; the off-diagonal entries stay those of A'A. A parameter
    // whose diagonal is nearly zero (a fixed column of zeros) has nothing to be drawn from: its
    // conditional mean would be 0/0 and spread NaN through every later draw. It keeps its
    // starting value instead, which the others see as a constant term, and gets no error.
    Vector c(m), v(m), sd(m), q(m);
    std::vector<bool> held(m);
    std::vector<std::size_t> block_of(T);
    for (std::size_t i = 0, a = 0; i < K; ++i)
        for (int k = 0; k < model.block_sizes[i]; ++k, ++a) block_of[a] = i;
    for (std::size_t j = 0; j < m; ++j) {
        c[j] = j < p ? G[j][j] : G[j][j] + theta_e / theta[block_of[j - p]];
        held[j] = nearly_equal(c[j], 0.0);
        v[j] = held[j] ? 0.0 : theta_e / c[j];
        sd[j] = std::sqrt(v[j]);
    }
    for (std::size_t j = 0; j < p; ++j) q[j] = model._b[j];
    for (std::size_t i = 0, a = p; i < K; ++i)
        for (double x : model._e[i]) q[a++] = x;
    const Vector start = q;

    // Each sum over k != j runs in k order: the terms k < j are added into partial[j] as soon as
    // q_k is drawn, so only the terms k > j remain when q_j's turn comes.
    const long long N = sample_size;
    const long long sweeps = kSweepsPerSample * N;
    Vector a = start, partial(m), sum_a(m, 0.0), sum_a2(m, 0.0), sum_v(m, 0.0);
    for (long long w = 0; w < sweeps; ++w) {
        for (std::size_t j = 0; j < m; ++j) partial[j] = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double* g = G[j].data();
            if (!held[j]) {
                double s = partial[j];
                for (std::size_t k = j + 1; k < m; ++k) s += g[k] * q[k];
                a[j] = (rhs[j] - s) / c[j];
                q[j] = a[j] + sd[j] * normal_deviate(model.seed);
            }
            const double qj = q[j];
            double* pk = partial.data();
            for (std::size_t k = j + 1; k < m; ++k) pk[k] += g[k] * qj;
        }
        if (w >= N && w % kRecordEvery == 0) {
            for (std::size_t j = 0; j < m; ++j) {
                sum_a[j] += a[j];
                sum_a2[j] += a[j] * a[j];
                sum_v[j] += v[j];
            }
        }
    }

    const double records = static_cast<double>(N);
    // v_j is the variance of effect j given all the others; on correlated columns alone it
    // understates the error several times. The spread of the recorded conditional means adds the
    // part the other effects carry (total variance); rounding may take it a hair below zero.
    const auto standard_error = [&](std::size_t j, double mean) {
        const double spread = std::max(0.0, sum_a2[j] / records - mean * mean);
        return std::sqrt(sum_v[j] / records + spread);
    };
    model._b_se.assign(p, 0.0);
    model._b_t.assign(p, 0.0);
    model._b_p.assign(p, 1.0);
    for (std::size_t j = 0; j < p; ++j) {
        if (held[j]) {
            model._b[j] = start[j];  // standard error 0, t 0 and p-value 1 as assigned
            continue;
        }
        const double b = sum_a[j] / records;
        model._b[j] = b;
        model._b_se[j] = standard_error(j, b);
        effect_statistics(b, std::fabs(b), records, model._b_se[j], model._b_t[j], model._b_p[j]);
    }
    model._e_se.resize(K);
    model._e_p.resize(K);
    double t = 0.0;
    for (std::size_t i = 0, j = p; i < K; ++i) {
        Vector& e = model._e[i];
        model._e_se[i].assign(e.size(), 0.0);
        model._e_p[i].assign(e.size(), 1.0);
        for (std::size_t x = 0; x < e.size(); ++x, ++j) {
            if (held[j]) {
                e[x] = start[j];
                continue;
            }
            e[x] = sum_a[j] / records;
            model._e_se[i][x] = standard_error(j, e[x]);
            effect_statistics(e[x], std::fabs(e[x]), records, model._e_se[i][x], t,
                              model._e_p[i][x]);
        }
    }
}

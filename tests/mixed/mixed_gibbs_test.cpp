/*
 * Checks the Gibbs sampler of the mixed model, estimate_gibbs, against plain dense arithmetic.
 * Seeded data are loaded into a mixed_model as response, fixed columns and random blocks, and then
 * sampled. The results are compared with a plainly written copy of the sampler, with the method-5
 * fit it starts from, or with the exact posterior spread. Comparisons with the plain copy and
 * between repeated runs are bit for bit, so they depend on the stream of deviates and on the order
 * of the sums; the others leave room for sampling error or rounding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "mixed/mixed_model.h"
#include "numeric/random.h"
#include "tests/mixed/dense_reference.h"
#include "tests/support/test_support.h"

namespace {

struct Data {
    Vector y;
    Matrix X;                    // by column
    std::vector<Matrix> blocks;  // by column
};

// The same n and seed give the same data, which the exact comparisons rely on. Groups cycle 0, 1,
// 2 and pairs run 0, 0, 1, 1, so the two blocks cross instead of nesting. Each observation draws x
// first and its noise second; swapping the draws would change every later value.
Data make_data(int n, std::uint64_t seed) {
    dense::Rng rng(seed);
    Data d;
    Vector x(n);
    const double effect[] = {1.5, -0.5, -1.0};
    std::vector<int> group, pair;
    for (int r = 0; r < n; ++r) {
        group.push_back(r % 3);
        pair.push_back((r / 2) % 2);
        x[r] = rng.uniform() * 2.0;
        d.y.push_back(3.0 + 2.0 * x[r] + effect[r % 3] + 0.8 * (pair[r] - 0.5) + rng.normal());
    }
    d.X = {Vector(n, 1.0), x};
    d.blocks = {dense::indicators(group, 3), dense::indicators(pair, 2)};
    return d;
}

void load(mixed_model& m, const Data& d) {
    m.import(d.y);
    m.push_back_X(d.X);
    for (const Matrix& u : d.blocks) m.push_back_U(u);
}

// The method-5 fit the sampler starts from: components, GLS estimates and final predictions.
struct Start {
    // theta holds one component per random block with the residual last; b follows the order of
    // the fixed columns.
    Vector theta, b;
    // One vector of predictions per random block, then the residual vector at the end.
    Matrix e;
};

// The components must come first, because the fixed effects and the final predictions both use the
// weight built from them. Prediction method 0 gives the final predictions, and no errors are
// requested for the fixed effects.
Start method5_fit(const Data& d) {
    mixed_model m;
    load(m, d);
    m.variance_method = 5;
    m.var_cmp();
    m.estimate_fixed(false);
    m.prediction_method = 0;
    m.predict_random();
    return {m._theta, m._b, m._e};
}

// The sampler written as plainly as possible: dense A'A, each sum over k != j in k order. The
// recording rule is a parameter so that a shifted rule can be shown to differ.
void plain_gibbs(const Data& d, int N, const std::function<bool(long long)>& record, Vector& mean,
                 Vector& se) {
    const Start s = method5_fit(d);
    Matrix A = d.X;
    std::vector<std::size_t> block_of;
    for (std::size_t i = 0; i < d.blocks.size(); ++i)
        for (const Vector& u : d.blocks[i]) {
            A.push_back(u);
            block_of.push_back(i);
        }
    // Parameters are numbered with the p fixed columns first and the random columns block after
    // block behind them, so parameter j >= p belongs to block_of[j - p].
    const std::size_t m = A.size(), p = d.X.size(), n = d.y.size();
    Matrix G = dense::zeros(m, m);
    Vector r(m, 0.0), c(m), v(m), q;
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t o = 0; o < n; ++o)
                G[j][k] += A[std::min(j, k)][o] * A[std::max(j, k)][o];
        for (std::size_t o = 0; o < n; ++o) r[j] += A[j][o] * d.y[o];
    }
    const double theta_e = s.theta.back();
    for (std::size_t j = 0; j < m; ++j) {
        // Diagonal of the mixed-model matrix: a random column adds the ratio theta_e / theta_i,
        // which shrinks its effect, and a fixed column adds nothing. A group of 7 observations
        // with theta_e = 1 and theta_i = 0.5 gets 7 + 2 = 9, hence a conditional variance of 1/9.
        c[j] = j < p ? G[j][j] : G[j][j] + theta_e / s.theta[block_of[j - p]];
        v[j] = theta_e / c[j];
    }
    q = s.b;
    for (std::size_t i = 0; i < d.blocks.size(); ++i)
        q.insert(q.end(), s.e[i].begin(), s.e[i].end());
    mean.assign(m, 0.0);
    se.assign(m, 0.0);
    Vector a(m), squares(m, 0.0);
    int seed = kFixedSeed;
    // Of the 11 N sweeps the first N serve as burn-in, and every tenth of the other 10 N gives N
    // records, the divisor used below. For N = 203 the recorded sweeps are 210, 220, ..., 2230,
    // which is 203 of them.
    for (long long w = 0; w < 11LL * N; ++w) {
        for (std::size_t j = 0; j < m; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < m; ++k)
                if (k != j) sum += G[j][k] * q[k];
            // The conditional mean given the current values of all other parameters. q is updated
            // in place, so parameter j already sees the new values of the parameters before it;
            // the conditional mean a[j], not the noisier draw q[j], is what gets recorded.
            a[j] = (r[j] - sum) / c[j];
            q[j] = a[j] + std::sqrt(v[j]) * normal_deviate(seed);
        }
        if (record(w))
            for (std::size_t j = 0; j < m; ++j) {
                mean[j] += a[j];
                squares[j] += a[j] * a[j];
                se[j] += v[j];
            }
    }
    // Total variance: the mean conditional variance plus the spread of the conditional means.
    for (std::size_t j = 0; j < m; ++j) {
        mean[j] /= N;
        // The spread is a difference of two nearly equal numbers when the conditional means hardly
        // move, so rounding could take it below zero; the maximum keeps it from reducing the
        // conditional variance.
        se[j] = std::sqrt(se[j] / N + std::max(0.0, squares[j] / N - mean[j] * mean[j]));
    }
}

// The model's results in parameter order: fixed effects, then the random blocks.
void sampled(const mixed_model& m, Vector& mean, Vector& se) {
    mean = m._b;
    se = m._b_se;
    // The last entry of _e is the residual, which is not a sampled parameter, so the loop stops
    // one short of it. A model without random blocks contributes only its fixed effects.
    for (std::size_t i = 0; i + 1 < m._e.size(); ++i) {
        mean.insert(mean.end(), m._e[i].begin(), m._e[i].end());
        se.insert(se.end(), m._e_se[i].begin(), m._e_se[i].end());
    }
}

}  // namespace

TEST(MixedGibbs, RecordsAfterSweepsNThenEveryTenth) {
    const Data d = make_data(20, 4);
    // N is deliberately no multiple of ten: the first recorded sweep is then 210 and not N itself,
    // which separates a rule on the sweep number from one counting ten sweeps on from N.
    const int N = 203;
    mixed_model m;
    load(m, d);
    estimate_gibbs(m, N);
    Vector got_mean, got_se;
    sampled(m, got_mean, got_se);

    Vector mean, se;
    plain_gibbs(
        d, N, [&](long long w) { return w >= N && w % 10 == 0; }, mean, se);
    EXPECT_EQ(got_mean, mean);
    EXPECT_EQ(got_se, se);
    // The shifted rule starts at sweep 220 and so drops just the record of sweep 210. That the
    // means then differ shows the exact comparison above can tell the two rules apart.
    plain_gibbs(
        d, N, [&](long long w) { return w > N + 10 && w % 10 == 0; }, mean, se);
    EXPECT_NE(got_mean, mean);
}

TEST(MixedGibbs, RunsOnEqualInputAgreeAndKeepTheMethodFiveComponents) {
    const Data d = make_data(20, 6);
    mixed_model first, second;
    load(first, d);
    load(second, d);
    second.variance_method = 4;  // overwritten by the sampler, so never reported
    // An illegal option as well: both settings would fail in a direct fit, so equal results show
    // that the sampler puts its own methods in place before it estimates.
    second.prediction_method = 3;
    estimate_gibbs(first, 100);
    estimate_gibbs(second, 100);
    EXPECT_EQ(first._theta, method5_fit(d).theta);
    EXPECT_EQ(first._theta, second._theta);
    EXPECT_EQ(first._b, second._b);
    EXPECT_EQ(first._b_se, second._b_se);
    EXPECT_EQ(first._b_p, second._b_p);
    EXPECT_EQ(first._e, second._e);
    EXPECT_EQ(first._e_se, second._e_se);
    EXPECT_EQ(first._e_p, second._e_p);
}

TEST(MixedGibbs, AveragedConditionalMeansApproachTheMixedModelSolution) {
    const Data d = make_data(30, 8);
    mixed_model m;
    load(m, d);
    estimate_gibbs(m, 4000);
    const Start s = method5_fit(d);
    Vector mean, se;
    sampled(m, mean, se);
    Vector want = s.b;
    for (std::size_t i = 0; i < d.blocks.size(); ++i)
        want.insert(want.end(), s.e[i].begin(), s.e[i].end());
    ASSERT_EQ(mean.size(), want.size());
    for (std::size_t j = 0; j < want.size(); ++j) {
        SCOPED_TRACE(j);
        // The tolerance is a tenth of each parameter's own error, since an average over 4000
        // records still carries Monte Carlo noise that grows with the posterior spread.
        EXPECT_NEAR(mean[j], want[j], 0.1 * se[j]);
    }
    // The residual keeps the prediction of the fit; only the random blocks carry errors.
    EXPECT_EQ(m._e.back(), s.e.back());
    Vector e, e_se, e_p;
    m.output_e(0, e, e_se, e_p);
    EXPECT_EQ(e, s.e.back());
    EXPECT_TRUE(e_se.empty() && e_p.empty());
    // Positions count from the end, so 1 is the last random block, the pairs with two levels, and
    // 0 above is the residual.
    m.output_e(1, e, e_se, e_p);
    EXPECT_EQ(e_se.size(), 2u);
    EXPECT_EQ(e_p.size(), 2u);
}

TEST(MixedGibbs, NeedsAtLeastOneSample) {
    const Data d = make_data(12, 1);
    mixed_model m;
    load(m, d);
    EXPECT_EQ(failure_text([&] { estimate_gibbs(m, 0); }),
              "Illegal Gibbs sample size! estimate_gibbs");
}

TEST(MixedGibbs, ColumnOfZerosIsHeldAndLeavesTheOtherEffectsAlone) {
    Data with_blocks = make_data(24, 3);
    Data without_blocks = with_blocks;
    without_blocks.blocks.clear();
    const struct {
        const char* name;
        Data d;
    } cases[] = {{"two random blocks", with_blocks}, {"no random block", without_blocks}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Data zero = c.d;
        // The zeros go between the mean and the covariate, so the padded model has the columns
        // mean, zeros, covariate. Such a column has a zero diagonal, and dividing by it would
        // spoil the whole chain.
        zero.X.insert(zero.X.begin() + 1, Vector(c.d.y.size(), 0.0));
        mixed_model plain, padded;
        load(plain, c.d);
        load(padded, zero);
        estimate_gibbs(plain, 200);
        estimate_gibbs(padded, 200);

        double b = 1.0, se = 1.0, p = 0.0;
        padded.output_b(1, b, se, p);
        EXPECT_TRUE(nearly_equal(b, 0.0));
        EXPECT_EQ(se, 0.0);
        EXPECT_EQ(p, 1.0);
        for (int pos : {0, 2}) {
            SCOPED_TRACE(pos);
            double want_b, want_se, want_p;
            // Counted from the end, the covariate is position 0 in both models, while the mean is
            // 2 in the padded model and 1 in the plain one. Agreement to 1e-9 also requires that
            // the held column takes no deviate, as one extra draw would shift the rest of the
            // stream.
            plain.output_b(pos == 2 ? 1 : 0, want_b, want_se, want_p);
            padded.output_b(pos, b, se, p);
            EXPECT_NEAR(b, want_b, 1e-9 * std::fabs(want_b));
            EXPECT_NEAR(se, want_se, 1e-9 * want_se);
            EXPECT_NEAR(p, want_p, 1e-9);
        }
        ASSERT_EQ(padded._e.size(), plain._e.size());
        for (std::size_t i = 0; i + 1 < plain._e.size(); ++i) {
            SCOPED_TRACE(i);
            for (std::size_t a = 0; a < plain._e[i].size(); ++a) {
                EXPECT_NEAR(padded._e[i][a], plain._e[i][a], 1e-9 * std::fabs(plain._e[i][a]));
                EXPECT_NEAR(padded._e_se[i][a], plain._e_se[i][a], 1e-9 * plain._e_se[i][a]);
            }
        }
    }
}

// Two nearly collinear covariates: each effect alone is pinned down far more tightly than the
// pair, so an error from the conditional variances only would be several times too small. Given
// the components the posterior is normal with covariance theta_e C^-1, C the mixed-model matrix.
TEST(MixedGibbs, ErrorsOfCorrelatedEffectsAreTheirPosteriorSpread) {
    const int n = 40;
    dense::Rng rng(11);
    Data d;
    Vector x1(n), x2(n);
    std::vector<int> group;
    for (int r = 0; r < n; ++r) {
        x1[r] = rng.uniform() * 2.0 - 1.0;
        // With var(x1) = 1/3 and an added variance of 0.0225, the variance inflation is about
        // 0.356 / 0.0225 = 15.8, so the posterior error should be near four times the conditional
        // one. That leaves room above the factor 2.5 tested at the end.
        x2[r] = x1[r] + 0.15 * rng.normal();
        group.push_back(r % 4);
        d.y.push_back(1.0 + x1[r] + 0.5 * x2[r] + 0.6 * (group[r] - 1.5) + rng.normal());
    }
    d.X = {Vector(n, 1.0), x1, x2};
    d.blocks = {dense::indicators(group, 4)};
    mixed_model m;
    load(m, d);
    estimate_gibbs(m, 5000);
    Vector mean, se;
    sampled(m, mean, se);

    Matrix columns = d.X;
    columns.insert(columns.end(), d.blocks[0].begin(), d.blocks[0].end());
    const Matrix A = dense::from_columns(columns);
    Matrix C = dense::multiply(dense::transpose(A), A);
    const double theta_e = m._theta.back();
    // The ratio goes on the diagonal of the random columns only. With the components fixed,
    // theta_e times the inverse of this matrix is the exact posterior covariance, and its diagonal
    // gives the errors the sampler must reach within a tenth.
    for (std::size_t j = d.X.size(); j < C.size(); ++j) C[j][j] += theta_e / m._theta[0];
    const Matrix Cinv = dense::inverse(C);
    ASSERT_EQ(se.size(), C.size());
    for (std::size_t j = 0; j < C.size(); ++j) {
        SCOPED_TRACE(j);
        const double exact = std::sqrt(theta_e * Cinv[j][j]);
        EXPECT_NEAR(se[j], exact, 0.1 * exact);
    }
    // The conditional spread alone, the old error, is far below for the collinear pair.
    for (std::size_t j : {1, 2}) {
        SCOPED_TRACE(j);
        EXPECT_GT(se[j], 2.5 * std::sqrt(theta_e / C[j][j]));
    }
}

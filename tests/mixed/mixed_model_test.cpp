/*
 * Checks the mixed model's estimates against textbook dense algebra: variance components by the
 * MINQUE and EM-type methods, fixed effects by generalized and ordinary least squares, and random
 * predictions. A model is filled by import, then by its fixed and random columns; var_cmp must run
 * before estimate_fixed and predict_random, which use its components and weight. One part compares
 * with explicit inverses and closed forms within a tolerance. Another runs the same data with the
 * weight held dense, diagonal, factored or in groups and asks for equal figures, exactly where the
 * arithmetic is the same and up to rounding where it is not.
 */
#include "mixed/mixed_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mixed/mixed_internal.h"
#include "numeric/mat_func.h"
#include "numeric/stat_func.h"
#include "numeric/svd.h"
#include "tests/mixed/dense_reference.h"
#include "tests/support/test_support.h"

namespace {

// A one-way layout: levels groups of replicates observations each, y = 10 + 3 g + e.
struct OneWay {
    int levels, replicates;
    Vector y;
    std::vector<int> group;
};

// Group effects have standard deviation 3 against 1 for the residual, which makes a positive
// between-group estimate likely. Observations are stored group by group.
OneWay balanced_one_way(int levels, int replicates, std::uint64_t seed) {
    dense::Rng rng(seed);
    OneWay d{levels, replicates, {}, {}};
    for (int g = 0; g < levels; ++g) {
        const double effect = 3.0 * rng.normal();
        for (int r = 0; r < replicates; ++r) {
            d.y.push_back(10.0 + effect + rng.normal());
            d.group.push_back(g);
        }
    }
    return d;
}

Vector ones(std::size_t n) {
    return Vector(n, 1.0);
}

// ((MS_between - MS_within) / r, MS_within) of a balanced one-way layout.
Vector anova(const OneWay& d) {
    // Valid only for equal group sizes, since one r serves for every group mean and for the final
    // division.
    const int a = d.levels, r = d.replicates;
    Vector mean(a, 0.0);
    double grand = 0.0;
    for (std::size_t i = 0; i < d.y.size(); ++i) {
        mean[d.group[i]] += d.y[i] / r;
        grand += d.y[i] / d.y.size();
    }
    double ssb = 0.0, ssw = 0.0;
    for (int g = 0; g < a; ++g) ssb += r * (mean[g] - grand) * (mean[g] - grand);
    for (std::size_t i = 0; i < d.y.size(); ++i)
        ssw += (d.y[i] - mean[d.group[i]]) * (d.y[i] - mean[d.group[i]]);
    // Six groups of four give the divisors 5 and 18. The between-group mean square expects r times
    // the group variance plus the residual variance, hence the subtraction and the division by r.
    const double msb = ssb / (a - 1), msw = ssw / (a * (r - 1));
    return {(msb - msw) / r, msw};
}

// Two random blocks of unequal group sizes, and a covariate beside the mean.
struct TwoBlocks {
    Vector y;
    Matrix X;  // by column
    std::vector<Matrix> blocks;
};

TwoBlocks two_blocks() {
    const int n = 30;
    dense::Rng rng(7);
    std::vector<int> a, b;
    for (int r = 0; r < n; ++r) {
        // Group sizes of the first block are 3, 7, 4, 10 and 6. The second block's label equals r
        // % 3, with ten observations each, so the two blocks cross and no closed ANOVA form
        // applies.
        a.push_back(r < 3 ? 0 : r < 10 ? 1 : r < 14 ? 2 : r < 24 ? 3 : 4);
        b.push_back((r * 7) % 3);
    }
    Vector ea(5), eb(3);
    for (double& x : ea) x = 2.0 * rng.normal();
    for (double& x : eb) x = 1.5 * rng.normal();
    TwoBlocks d;
    Vector x(n);
    for (int r = 0; r < n; ++r) {
        x[r] = rng.uniform() * 4.0;
        d.y.push_back(5.0 + 0.8 * x[r] + ea[a[r]] + eb[b[r]] + 0.7 * rng.normal());
    }
    d.X = {ones(n), x};
    d.blocks = {dense::indicators(a, 5), dense::indicators(b, 3)};
    return d;
}

void load(mixed_model& m, const TwoBlocks& d) {
    m.import(d.y);
    m.push_back_X(d.X);
    for (const Matrix& u : d.blocks) m.push_back_U(u);
}

// The tolerance scales with each wanted value; the tiny added term only avoids a bound of exactly
// zero. A wrong size ends this helper alone, not the calling test.
void expect_close(const Vector& got, const Vector& want, double relative) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i], want[i], relative * (std::fabs(want[i]) + 1e-12));
    }
}

bool all_positive(const Vector& v) {
    for (double x : v)
        if (!(x > 0.0)) return false;
    return true;
}

// Fixed effects by GLS and final predictions theta_i U_i'Qy, both under the weight V(prior)^-1.
void expect_fit_under_weight(mixed_model& m, const TwoBlocks& d, const Vector& prior,
                             const Vector& theta) {
    // The caller must have run var_cmp. prior is the set of components the weight was built from
    // and theta the set that scales the predictions; they differ for the iterated methods, which
    // stop with a weight one step behind their estimates.
    const Matrix X = dense::from_columns(d.X);
    const Matrix Vinv = dense::inverse(dense::covariance(d.blocks, prior));
    const Matrix G = dense::inverse(dense::multiply(dense::transpose(X), dense::multiply(Vinv, X)));
    m.estimate_fixed(false);
    expect_close(
        m._b, dense::multiply(G, dense::multiply(dense::transpose(X), dense::multiply(Vinv, d.y))),
        1e-9);
    // Qy equals V^-1 (y - Xb) for the generalized least-squares b, so the predictions can be
    // checked without using the model's own fixed effects.
    const Vector Qy = dense::multiply(dense::projection(Vinv, X), d.y);
    m.prediction_method = 0;
    m.predict_random();
    ASSERT_EQ(m._e.size(), d.blocks.size() + 1);
    for (std::size_t i = 0; i < d.blocks.size(); ++i) {
        Vector want;
        for (const Vector& u : d.blocks[i]) want.push_back(theta[i] * dense::dot(u, Qy));
        expect_close(m._e[i], want, 1e-8);
    }
    Vector want;
    for (double x : Qy) want.push_back(theta.back() * x);
    expect_close(m._e.back(), want, 1e-8);
}

}  // namespace

TEST(MixedModel, BalancedOneWayMinqueEqualsAnovaForEveryPrior) {
    const OneWay d = balanced_one_way(6, 4, 11);
    const Vector want = anova(d);
    // A negative component would be replaced by a small fixed value and no longer equal the ANOVA
    // estimate, so the seed must give a positive one.
    ASSERT_GT(want[0], 0.0);
    // In a balanced layout the MINQUE equations have the same solution for any prior, so one
    // answer serves these four methods. Method 3 is left out because its EM-type update does not
    // solve those equations.
    for (int method : {0, 1, 2, 5}) {
        SCOPED_TRACE(method);
        mixed_model m;
        m.import(d.y);
        m.push_back_X(ones(d.y.size()));
        m.push_back_U(dense::indicators(d.group, d.levels));
        m.variance_method = method;
        expect_close(m.var_cmp(), want, 1e-9);
        EXPECT_EQ(m._theta, m.var_cmp());
    }
}

TEST(MixedModel, UnbalancedMinqueMatchesDenseTraceEquations) {
    const TwoBlocks d = two_blocks();
    const Matrix X = dense::from_columns(d.X);
    // Priors list the blocks first and the residual last. Method 0 puts all prior weight on the
    // residual, method 1 weighs all components equally, and method 5 takes the result of method 1
    // as its prior.
    const Vector minque0 = dense::minque(X, d.blocks, d.y, {0.0, 0.0, 1.0});
    const Vector minque1 = dense::minque(X, d.blocks, d.y, {1.0, 1.0, 1.0});
    const Vector minque5 = dense::minque(X, d.blocks, d.y, minque1);
    // The dense reference does not replace negative components as the model does, so the
    // comparison makes sense only when all of them are positive.
    ASSERT_TRUE(all_positive(minque0) && all_positive(minque1) && all_positive(minque5));
    // Iterated to the model's stopping rule (no component is small here).
    Vector iterated = minque1, last_prior;
    for (int k = 0; k < 10; ++k) {
        const Vector next = dense::minque(X, d.blocks, d.y, iterated);
        bool converged = true;
        for (std::size_t i = 0; i < next.size(); ++i)
            if (std::fabs((next[i] - iterated[i]) / iterated[i]) > 0.01) converged = false;
        // last_prior lags one step behind the estimate: it is the prior of the solve that produced
        // the final components. The loop ends once no component changes by more than 1 percent, or
        // after ten solves.
        last_prior = iterated;
        iterated = next;
        if (converged) break;
    }
    // The iteration's fixed effects and final predictions use the weight of its last solve, the
    // other methods one rebuilt from their estimates.
    const struct {
        int method;
        Vector want, weight_prior;
    } cases[] = {{0, minque0, minque0},
                 {1, minque1, minque1},
                 {5, minque5, minque5},
                 {2, iterated, last_prior}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        mixed_model m;
        load(m, d);
        m.variance_method = c.method;
        expect_close(m.var_cmp(), c.want, 1e-8);
        expect_fit_under_weight(m, d, c.weight_prior, m._theta);
    }
}

TEST(MixedModel, EmIterationMatchesDenseUpdates) {
    const TwoBlocks d = two_blocks();
    const Matrix X = dense::from_columns(d.X);
    const std::size_t n = d.y.size();
    // The iteration starts from the MINQUE(1) estimates, not from ones.
    Vector alpha = dense::minque(X, d.blocks, d.y, {1.0, 1.0, 1.0});
    Vector theta;
    for (int k = 0; k < 10; ++k) {
        const Matrix W = dense::inverse(dense::covariance(d.blocks, alpha));
        const Vector Qy = dense::multiply(dense::projection(W, X), d.y);
        theta.assign(alpha.size(), 0.0);
        for (std::size_t i = 0; i <= d.blocks.size(); ++i) {
            const bool residual = i == d.blocks.size();
            const std::size_t c = residual ? n : d.blocks[i].size();
            double q = 0.0, trace = 0.0;
            // Each column adds its squared projection and what is left of its prior variance. For
            // the residual the design is the identity, so u'Qy is simply Qy[a], u'Wu is the
            // diagonal entry W[a][a], and u itself stays unused.
            for (std::size_t a = 0; a < c; ++a) {
                const Vector& u = residual ? Vector() : d.blocks[i][a];
                const double uqy = residual ? Qy[a] : dense::dot(u, Qy);
                const double t = residual ? W[a][a] : dense::dot(u, dense::multiply(W, u));
                q += uqy * uqy;
                trace += alpha[i] * (1.0 - alpha[i] * t);
            }
            // The new component is the expected squared length of the effects divided by their
            // number. The trace uses W, not Q, so the loss of degrees of freedom through the fixed
            // effects is not corrected for.
            theta[i] = (alpha[i] * alpha[i] * q + trace) / c;
        }
        bool converged = true;
        for (std::size_t i = 0; i < theta.size(); ++i)
            if (std::fabs((theta[i] - alpha[i]) / alpha[i]) > 0.05) converged = false;
        // Leaving before alpha is overwritten keeps alpha as the prior of the last W, which the
        // check of fixed effects and predictions below needs. The limit here is a change of 5
        // percent.
        if (converged) break;
        alpha = theta;
    }
    mixed_model m;
    load(m, d);
    m.variance_method = 3;
    expect_close(m.var_cmp(), theta, 1e-8);
    expect_fit_under_weight(m, d, alpha, m._theta);  // the weight of the last update
}

namespace {

// The residuals of y on the span of the columns (modified Gram-Schmidt); rank counts the columns
// that add a direction.
Vector residuals(const Matrix& X, const Vector& y, int& rank) {
    Matrix basis;
    for (const Vector& x : X) {
        Vector v = x;
        for (const Vector& q : basis) {
            const double f = dense::dot(q, v);
            for (std::size_t r = 0; r < v.size(); ++r) v[r] -= f * q[r];
        }
        const double norm = std::sqrt(dense::dot(v, v));
        // A column of zeros has norm 0 and a repeated one leaves only rounding, so both are
        // skipped and do not raise the rank. The bound grows with the length of the original
        // column.
        if (norm < 1e-9 * (1.0 + std::sqrt(dense::dot(x, x)))) continue;
        for (double& a : v) a /= norm;
        basis.push_back(v);
    }
    rank = static_cast<int>(basis.size());
    Vector e = y;
    // The basis is orthonormal, so removing the projections one after another leaves the part of y
    // orthogonal to the whole span.
    for (const Vector& q : basis) {
        const double f = dense::dot(q, e);
        for (std::size_t r = 0; r < e.size(); ++r) e[r] -= f * q[r];
    }
    return e;
}

}  // namespace

// Without random blocks V = theta_e I, so MINQUE with any prior is the residual mean square
// RSS / (n - rank), and the EM-type iteration goes to RSS / n in one step, a relative change of
// rank / n. The final predictions of the residual are theta_e Q y, the least-squares residuals
// scaled by theta_e over the prior of the W in place: (n - rank) / n when that first step already
// converged (rank / n <= 0.05), else 1.
TEST(MixedModel, WithoutRandomBlocksComponentsAreResidualMeanSquares) {
    const std::size_t n = 40;
    dense::Rng rng(17);
    Vector x1(n), x2(n), y(n);
    for (std::size_t r = 0; r < n; ++r) {
        x1[r] = rng.uniform() * 3.0;
        x2[r] = std::floor(rng.uniform() * 3.0) - 1.0;
        y[r] = 20.0 + x1[r] - 0.5 * x2[r] + rng.normal();
    }
    const Vector zeros(n, 0.0);
    const struct {
        const char* name;
        Matrix X;
    } cases[] = {
        {"mean column", {ones(n)}},
        {"a column of twos", {Vector(n, 2.0)}},
        {"mean and two covariates", {ones(n), x1, x2}},
        {"a repeated covariate and a column of zeros", {ones(n), x1, zeros, x1, x2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int rank = 0;
        const Vector e = residuals(c.X, y, rank);
        const double rss = dense::dot(e, e);
        for (int method : {0, 1, 2, 3, 5}) {
            SCOPED_TRACE(method);
            mixed_model m;
            m.import(y);
            m.push_back_X(c.X);
            m.variance_method = method;
            // rank, not the number of columns, enters the divisor. The five-column case has rank 3
            // and so divides by 37; the EM-type method divides by all 40.
            const double want = rss / (method == 3 ? n : n - rank);
            expect_close(m.var_cmp(), {want}, 1e-10);
            m.prediction_method = 0;
            // Runs before any estimate_fixed call: the predictions come from the projection of y
            // and need no fixed effects.
            m.predict_random();
            ASSERT_EQ(m._e.size(), 1u);
            // With 40 observations the limit is rank 2. The single-column cases stop after one
            // step and scale by 39/40 = 0.975; rank 3 changes the component by 0.075, so a second
            // step follows and the scale is 1.
            const bool one_step = method == 3 && rank <= 0.05 * n;
            const double scale = one_step ? (n - rank) / static_cast<double>(n) : 1.0;
            for (std::size_t r = 0; r < n; ++r) EXPECT_NEAR(m._e[0][r], scale * e[r], 1e-9);
            // The weight is a multiple of the identity, so generalized and ordinary least squares
            // must give the same fitted values.
            for (int gls : {1, 0}) {
                SCOPED_TRACE(gls);
                m.fixed_effect_switch = gls;
                m.estimate_fixed(true);
                for (std::size_t r = 0; r < n; ++r) {
                    double fitted = 0.0;
                    // Fitted values are compared instead of coefficients, because with a repeated
                    // covariate the split between the two equal columns is not unique while their
                    // sum is.
                    for (std::size_t k = 0; k < c.X.size(); ++k) fitted += c.X[k][r] * m._b[k];
                    EXPECT_NEAR(fitted, y[r] - e[r], 1e-9);
                }
                for (std::size_t k = 0; k < c.X.size(); ++k) {
                    EXPECT_TRUE(std::isfinite(m._b_se[k]) && std::isfinite(m._b_p[k]));
                    if (c.X[k] == zeros) {
                        EXPECT_EQ(m._b_se[k], 0.0);
                        EXPECT_EQ(m._b_p[k], 1.0);
                    }
                }
            }
        }
    }
}

TEST(MixedModel, SingleColumnShortcutAgreesWithGeneralProjection) {
    const OneWay d = balanced_one_way(5, 3, 3);
    // Unbalance it so that no closed form hides a wrong projection.
    Vector y = d.y;
    std::vector<int> group = d.group;
    // The extra observation makes the group sizes 4, 3, 3, 3 and 3, with 16 observations in all.
    y.push_back(20.0);
    group.push_back(0);
    const std::size_t n = y.size();
    const Matrix U = dense::indicators(group, d.levels);
    // Both designs span the same space as the column of ones, so the projection and the components
    // must agree with the reference although the columns differ in scale or number.
    const struct {
        const char* name;
        Matrix X;
    } cases[] = {
        {"twice the mean column", {Vector(n, 2.0)}},
        {"mean column repeated", {ones(n), ones(n)}},
    };
    mixed_model reference;
    reference.import(y);
    reference.push_back_X(ones(n));
    reference.push_back_U(U);
    const Vector want = reference.var_cmp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mixed_model m;
        m.import(y);
        m.push_back_X(c.X);
        m.push_back_U(U);
        expect_close(m.var_cmp(), want, 1e-9);
    }
}

TEST(MixedModel, NegativeComponentIsReplacedByTheFixedSmallValue) {
    // Every group holds the same four values, so the between-group estimate is negative.
    const Vector y = {3, 1, 4, 2, 1, 2, 3, 4, 4, 3, 2, 1, 2, 4, 1, 3};
    std::vector<int> group;
    for (int r = 0; r < 16; ++r) group.push_back(r / 4);
    // All group means are 2.5, so the between-group mean square is 0 and the within-group one is
    // 20 / 12 = 1.67. The block estimate would be -1.67 / 4 = -0.42 for each of these priors.
    for (int method : {0, 1, 5}) {
        SCOPED_TRACE(method);
        mixed_model m;
        m.import(y);
        m.push_back_X(ones(16));
        m.push_back_U(dense::indicators(group, 4));
        m.variance_method = method;
        const Vector theta = m.var_cmp();
        ASSERT_EQ(theta.size(), 2u);
        // Compared exactly: the replacement is a constant that depends on neither the data nor the
        // method. The residual component must stay near its own estimate of 1.67.
        EXPECT_EQ(theta[0], 0.29528207997571776 * 3.0 * 1e-5);
        EXPECT_GT(theta[1], 1.0);
    }
}

TEST(MixedModel, GeneralizedLeastSquaresMatchesDirectFormula) {
    const TwoBlocks d = two_blocks();
    const Matrix X = dense::from_columns(d.X);
    for (int method : {1, 5}) {
        SCOPED_TRACE(method);
        mixed_model m;
        load(m, d);
        m.variance_method = method;
        const Vector theta = m.var_cmp();
        m.estimate_fixed(true);
        // For these two methods the weight is rebuilt from the estimated components after the
        // solve, so the reference uses theta itself and not the prior.
        const Matrix Vinv = dense::inverse(dense::covariance(d.blocks, theta));
        const Matrix G =
            dense::inverse(dense::multiply(dense::transpose(X), dense::multiply(Vinv, X)));
        const Vector b =
            dense::multiply(G, dense::multiply(dense::transpose(X), dense::multiply(Vinv, d.y)));
        expect_close(m._b, b, 1e-9);
        // Observations minus fixed columns: 28 degrees of freedom, without any correction for the
        // estimated components. The p-value is the two-sided t probability written as an
        // incomplete beta function.
        const double df = 30 - 2;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(m._b_se[i], std::sqrt(G[i][i]), 1e-9 * std::sqrt(G[i][i]));
            EXPECT_DOUBLE_EQ(m._b_t[i], m._b[i] / m._b_se[i]);
            EXPECT_DOUBLE_EQ(m._b_p[i], betai(df / 2, 0.5, df / (df + m._b_t[i] * m._b_t[i])));
        }
    }
}

TEST(MixedModel, OrdinaryLeastSquaresMatchesNormalEquations) {
    const TwoBlocks d = two_blocks();
    const Matrix X = dense::from_columns(d.X);
    mixed_model m;
    load(m, d);
    const Vector theta = m.var_cmp();
    m.fixed_effect_switch = 0;
    m.estimate_fixed(true);
    const Matrix G = dense::inverse(dense::multiply(dense::transpose(X), X));
    const Vector b = dense::multiply(G, dense::multiply(dense::transpose(X), d.y));
    expect_close(m._b, b, 1e-9);
    // R maps y to the ordinary least-squares estimate, so its covariance is R V R'. The errors
    // thus still allow for the random blocks although the estimate ignores them; X'X inverse alone
    // would not.
    const Matrix R = dense::multiply(G, dense::transpose(X));
    const Matrix cov = dense::multiply(dense::multiply(R, dense::covariance(d.blocks, theta)),
                                       dense::transpose(R));
    for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(m._b_se[i], std::sqrt(cov[i][i]), 1e-9);
}

TEST(MixedModel, ZeroEstimateHasNoErrorAndPValueOne) {
    const TwoBlocks d = two_blocks();
    for (int gls : {1, 0}) {
        SCOPED_TRACE(gls);
        mixed_model m;
        m.import(d.y);
        m.push_back_X(d.X);
        // Appended last, so the column is position 0 for output_b, which counts from the end, and
        // index 2 in _b_t.
        m.push_back_X(Vector(d.y.size(), 0.0));
        m.push_back_U(d.blocks[0]);
        m.var_cmp();
        m.fixed_effect_switch = gls;
        m.estimate_fixed(true);
        // Start values differ from the expected results, so outputs that were left untouched would
        // be noticed.
        double b = 1, se = 1, p = 0;
        m.output_b(0, b, se, p);
        EXPECT_TRUE(nearly_equal(b, 0.0));
        EXPECT_EQ(se, 0.0);
        EXPECT_EQ(m._b_t[2], 0.0);
        EXPECT_EQ(p, 1.0);
    }
}

TEST(MixedModel, FinalPredictionsAreBlupOfTheEstimatedComponents) {
    const TwoBlocks d = two_blocks();
    const Matrix X = dense::from_columns(d.X);
    mixed_model m;
    load(m, d);
    const Vector theta = m.var_cmp();
    m.estimate_fixed(false);
    m.prediction_method = 0;
    m.predict_random();
    const Matrix Vinv = dense::inverse(dense::covariance(d.blocks, theta));
    Vector residual = d.y;
    // Removes the fitted fixed part with the model's own estimates. The predictions are then
    // theta_i U_i' V^-1 times this residual, the direct form of the best linear unbiased
    // prediction.
    for (std::size_t r = 0; r < residual.size(); ++r)
        for (std::size_t k = 0; k < 2; ++k) residual[r] -= X[r][k] * m._b[k];
    const Vector Vr = dense::multiply(Vinv, residual);
    ASSERT_EQ(m._e.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        Vector want;
        for (const Vector& u : d.blocks[i]) want.push_back(theta[i] * dense::dot(u, Vr));
        expect_close(m._e[i], want, 1e-8);
    }
    Vector want;
    for (double x : Vr) want.push_back(theta[2] * x);
    expect_close(m._e[2], want, 1e-8);
}

TEST(MixedModel, PriorAndScaledPredictionsUseTheLastSolve) {
    const TwoBlocks d = two_blocks();
    const Matrix X = dense::from_columns(d.X);
    // MINQUE(1): prior 1 everywhere, so method 1 gives U_i'Qy of V = sum U_i U_i' + I.
    mixed_model m;
    load(m, d);
    const Vector theta = m.var_cmp();
    m.prediction_method = 1;
    m.predict_random();
    const Vector Qy = dense::multiply(
        dense::projection(dense::inverse(dense::covariance(d.blocks, {1, 1, 1})), X), d.y);
    for (std::size_t i = 0; i < 2; ++i) {
        Vector want;
        for (const Vector& u : d.blocks[i]) want.push_back(dense::dot(u, Qy));
        expect_close(m._e[i], want, 1e-8);
    }
    expect_close(m._e[2], Qy, 1e-8);

    // Scaled: block i gets squared length (c_i - 1) theta_i, also after MINQUE(0), whose block
    // priors are 0.
    for (int method : {1, 0}) {
        SCOPED_TRACE(method);
        mixed_model s;
        load(s, d);
        s.variance_method = method;
        const Vector th = s.var_cmp();
        s.prediction_method = 1;
        s.predict_random();
        // Copied before the next call, because predict_random replaces _e.
        const Matrix prior = s._e;
        s.prediction_method = 2;
        s.predict_random();
        // Columns of the two blocks and the number of observations. The first block must therefore
        // reach a squared length of 4 times its component, the residual 29 times.
        const std::size_t sizes[] = {5, 3, 30};
        for (std::size_t i = 0; i < 3; ++i) {
            double sq = 0.0;
            for (double x : s._e[i]) sq += x * x;
            EXPECT_NEAR(sq, (sizes[i] - 1) * th[i], 1e-9 * (sizes[i] - 1) * th[i]);
            // Scaling may only stretch a block, so one factor taken from its first entry must fit
            // all the others. This is asked only after MINQUE(1), whose block priors are 1 and not
            // 0.
            if (method == 1) {
                const double f = s._e[i][0] / prior[i][0];
                for (std::size_t a = 0; a < prior[i].size(); ++a)
                    EXPECT_NEAR(s._e[i][a], f * prior[i][a], 1e-9 * std::fabs(s._e[i][a]));
            }
        }
    }
}

TEST(MixedModel, OutputsCountFromTheEnd) {
    const TwoBlocks d = two_blocks();
    mixed_model m;
    load(m, d);
    m.push_back_X(Vector(d.y.size(), 0.5));  // collinear with the mean: the inverse copes
    m.var_cmp();
    m.estimate_fixed(true);
    m.predict_random();
    double b, se, p;
    // With three fixed columns, position 0 is index 2 and position 2 is index 0. For the random
    // part, position 0 is the residual and position 2 the first block.
    m.output_b(0, b, se, p);
    EXPECT_EQ(b, m._b[2]);
    EXPECT_EQ(se, m._b_se[2]);
    EXPECT_EQ(p, m._b_p[2]);
    m.output_b(2, b, se, p);
    EXPECT_EQ(b, m._b[0]);
    Vector e, ese, ep;
    m.output_e(1, e, ese, ep);
    EXPECT_EQ(e, m._e[1]);
    EXPECT_TRUE(ese.empty());  // no errors were asked for
    m.output_e(0, e, ese, ep);
    EXPECT_EQ(e.size(), d.y.size());
    m.output_e(2, e, ese, ep);
    EXPECT_EQ(e, m._e[0]);
}

TEST(MixedModel, FaultsNameTheFault) {
    const Matrix empty;
    const Vector short_col(2, 1.0), col(3, 1.0);
    // Each case runs on a fresh model of three observations, imported first because the design
    // checks compare lengths with the imported size. The model then has one fixed column and one
    // block, so position 1 is out of range for output_b and 2 for output_e.
    const struct {
        const char* name;
        bool with_designs;  // a mean column and a two-column block after the import
        std::function<void(mixed_model&)> act;
        const char* text;
    } cases[] = {
        {"import empty", false, [](mixed_model& m) { m.import(Vector()); },
         "\"Y\" is a empty vector! mixed_model::import"},
        {"X without column", false, [&](mixed_model& m) { m.push_back_X(empty); },
         "\"X\" is empty! mixed_model::push_back_X"},
        {"X column short", false, [&](mixed_model& m) { m.push_back_X(Matrix{short_col}); },
         "The size of \"X\" and \"_n\" mismatch! mixed_model::push_back_X"},
        {"X later column short", false,
         [&](mixed_model& m) {
             m.push_back_X(Matrix{col, short_col});
         },
         "The size of \"X\" and \"_n\" mismatch! mixed_model::push_back_X"},
        {"X_col short", false, [&](mixed_model& m) { m.push_back_X(short_col); },
         "The size of \"X_col\" and \"_n\" mismatch! mixed_model::push_back_X"},
        {"U without column", false, [&](mixed_model& m) { m.push_back_U(empty); },
         "Empty Ui! mixed_model::push_back_U"},
        {"U column short", false, [&](mixed_model& m) { m.push_back_U(Matrix{short_col}); },
         "The row number of \"Ui\" and \"_n\" mismatch! mixed_model::push_back_U"},
        {"variance method 4", true,
         [](mixed_model& m) {
             m.variance_method = 4;
             m.var_cmp();
         },
         "Illegal method option of variance estimation!"},
        {"prediction method 3", true,
         [](mixed_model& m) {
             m.var_cmp();
             m.prediction_method = 3;
             m.predict_random();
         },
         "Illegal method option for random prediction!"},
        {"output_b(p)", true,
         [](mixed_model& m) {
             double b, se, p;
             m.var_cmp();
             m.estimate_fixed(true);
             m.output_b(1, b, se, p);
         },
         "\"pos\" exceed the size of \"_b\"! mixed_model::output_b"},
        {"output_b(-1)", true,
         [](mixed_model& m) {
             double b, se, p;
             m.var_cmp();
             m.estimate_fixed(true);
             m.output_b(-1, b, se, p);
         },
         "\"pos\" exceed the size of \"_b\"! mixed_model::output_b"},
        {"output_e(K + 1)", true,
         [](mixed_model& m) {
             Vector e, se, p;
             m.var_cmp();
             m.predict_random();
             m.output_e(2, e, se, p);
         },
         "pos exceed the size of _e! mixed_model::output_e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mixed_model m;
        m.import({1.0, 2.0, 4.0});
        if (c.with_designs) {
            m.push_back_X(col);
            m.push_back_U(Matrix{{1, 0, 0}, {0, 1, 1}});
        }
        EXPECT_EQ(failure_text([&] { c.act(m); }), c.text);
    }
}

namespace {

// V(alpha)^-1 by Sherman-Morrison in the plainest form: full matrix, updated entry by entry.
Matrix plain_weight(const std::vector<Matrix>& blocks, const Vector& alpha, std::size_t n) {
    Matrix W = dense::zeros(n, n);
    // Starts from the inverse of the residual part alone; each random column then adds a term
    // alpha_i uu' to V, which changes the inverse by one rank-one correction.
    for (std::size_t r = 0; r < n; ++r) W[r][r] = 1.0 / alpha.back();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        for (const Vector& u : blocks[i]) {
            std::vector<std::size_t> at;
            for (std::size_t r = 0; r < n; ++r)
                if (!nearly_equal(u[r], 0.0)) at.push_back(r);
            Vector wu(n, 0.0);
            for (std::size_t k : at)
                for (std::size_t r = 0; r < n; ++r) wu[r] += u[k] * W[r][k];
            double uwu = 0.0;
            for (std::size_t k : at) uwu += u[k] * wu[k];
            // For two observations, alpha 1 for both components and u = (1, 1): Wu = (1, 1), u'Wu
            // = 2 and c = 1/3. W becomes 2/3 on the diagonal and -1/3 beside it, the inverse of
            // the matrix with 2 and 1.
            const double c = alpha[i] / (1.0 + alpha[i] * uwu);
            // wu is complete before W changes, as the correction must use the old weight
            // throughout. Only the upper triangle is computed and then mirrored, which keeps W
            // exactly symmetric.
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t s = r; s < n; ++s)
                    if (wu[r] != 0.0) W[r][s] = W[s][r] = W[r][s] - c * wu[r] * wu[s];
        }
    }
    return W;
}

// (X'WX)^- X'Wy with the sums in the model's order.
Vector plain_gls(const Matrix& W, const Matrix& X, const Vector& y) {
    const std::size_t n = y.size(), p = X.size();
    // The order of the sums is part of the reference: the caller compares bit for bit, so
    // regrouping them could break the test although the result is mathematically the same.
    Matrix WX = dense::zeros(n, p), G = dense::zeros(p, p);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t k = 0; k < p; ++k)
            for (std::size_t s = 0; s < n; ++s) WX[r][k] += W[r][s] * X[k][s];
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t k = j; k < p; ++k) {
            double s = 0.0;
            for (std::size_t r = 0; r < n; ++r) s += X[j][r] * WX[r][k];
            G[j][k] = G[k][j] = s;
        }
    // Replaces G by its generalized inverse in place, with the same threshold constant for small
    // singular values in every call, so dependent fixed columns are tolerated.
    mat_function::inverse_svdcmp(G, kSvdThreshold);
    Vector XWy(p, 0.0), b(p, 0.0);
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t r = 0; r < n; ++r) XWy[j] += WX[r][j] * y[r];
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j) b[i] += G[i][j] * XWy[j];
    return b;
}

}  // namespace

TEST(MixedModel, WeightUpdatesMatchPlainShermanMorrisonExactly) {
    const std::size_t n = 150;
    dense::Rng rng(21);
    std::vector<int> rep, ind;
    Vector x(n), y(n);
    for (std::size_t r = 0; r < n; ++r) {
        rep.push_back(r % 2);
        // Fifty individuals with three observations each, so their columns touch few rows, while a
        // replication column covers 75 of the 150.
        ind.push_back(r % 50);
        x[r] = rng.uniform() * 2.0 - 1.0;
        y[r] = 3.0 + x[r] + 0.5 * rep[r] + (r % 50) % 7 * 0.3 + rng.normal();
    }
    Matrix slope(3, Vector(n, 0.0));  // non-indicator columns of 50 entries each
    for (std::size_t r = 0; r < n; ++r) slope[r % 3][r] = x[r];
    const Matrix R = dense::indicators(rep, 2), I = dense::indicators(ind, 50);
    const Matrix X = {ones(n), x};
    // Nine fixed columns: W X passes over them eight and then one (padded) at a time.
    Matrix wide = {ones(n), x};
    // Column k is non-zero on every seventh row from row k on, which together with the mean and
    // the covariate makes nine columns.
    for (std::size_t k = 0; k < 7; ++k) {
        Vector column(n, 0.0);
        for (std::size_t r = k; r < n; r += 7)
            column[r] = x[r] * x[r] + 0.1 * static_cast<double>(k);
        wide.push_back(column);
    }
    // The order of the blocks matters for the path taken: columns with few entries keep the
    // updates sparse only as long as no wide column has yet linked the rows.
    const struct {
        const char* name;
        std::vector<Matrix> blocks;
        const Matrix& X;
    } cases[] = {
        {"replications first: every update dense", {R, I, slope}, X},
        {"individuals first: sparse updates, then dense", {I, slope, R}, X},
        {"no random block: the weight is a scalar", {}, X},
        {"nine fixed columns", {R, I, slope}, wide},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mixed_model m;
        m.import(y);
        m.push_back_X(c.X);
        for (const Matrix& u : c.blocks) m.push_back_U(u);
        const Vector theta = m.var_cmp();
        m.estimate_fixed(false);
        // theta serves as the prior of the reference because the default method rebuilds its
        // weight from the estimates before the fixed effects are computed.
        EXPECT_EQ(m._b, plain_gls(plain_weight(c.blocks, theta, n), c.X, y));
    }
}

// A replication block of two dense columns and a block of three covariate columns: few random
// columns against 80 observations, so with the dense bound lowered the weight is held factored
// unless that is switched off. Left at its default, the bound keeps so small a model on the dense
// matrices, figure for figure.
TEST(MixedModel, FactoredWeightAgreesWithDenseMatrices) {
    const std::size_t n = 80;
    dense::Rng rng(5);
    std::vector<int> rep;
    Vector x(n), y(n);
    Matrix slope(3, Vector(n, 0.0));
    for (std::size_t r = 0; r < n; ++r) {
        rep.push_back(r < 35 ? 0 : 1);
        x[r] = rng.uniform() * 2.0 - 1.0;
        // Each row belongs to just one slope column, and the values lie between 0.5 and 1.5, so
        // these columns are not mere indicators.
        slope[r % 3][r] = rng.uniform() + 0.5;
        y[r] =
            4.0 + 0.7 * x[r] + 0.6 * rep[r] + 0.8 * slope[r % 3][r] * rng.normal() + rng.normal();
    }
    const Matrix R = dense::indicators(rep, 2);
    const struct {
        const char* name;
        Matrix X;
    } designs[] = {{"mean column alone", {ones(n)}},
                   {"mean and covariate", {ones(n), x}},
                   {"a column of zeros and a repeated covariate: a generalized inverse",
                    {ones(n), x, Vector(n, 0.0), x}}};
    const int methods[] = {kMinque0, kMinque1, kIteratedMinque, kEmIteration, kMinqueAlpha};
    const int predictions[] = {kPredictFinal, kPredictPrior, kPredictScaled};
    for (const auto& d : designs) {
        for (int method : methods) {
            for (int prediction : predictions) {
                SCOPED_TRACE(std::string(d.name) + ", variance method " + std::to_string(method) +
                             ", prediction method " + std::to_string(prediction));
                // Three models get the same data and options and differ only in how the weight may
                // be held: factored as soon as possible, never factored, and left at the defaults.
                mixed_model fast, plain, by_default;
                for (mixed_model* m : {&fast, &plain, &by_default}) {
                    m->import(y);
                    m->push_back_X(d.X);
                    m->push_back_U(R);
                    m->push_back_U(slope);
                    m->variance_method = method;
                    m->prediction_method = prediction;
                }
                fast.dense_weight_observations = 0;
                plain.factored_weight_allowed = false;
                const Vector theta = plain.var_cmp();
                expect_close(fast.var_cmp(), theta, 1e-10);
                // Without this check the test could pass by comparing the dense path with itself.
                EXPECT_TRUE(fast.weight_is_factored());
                EXPECT_FALSE(plain.weight_is_factored());
                // The default takes the same dense path, so it must agree to the last bit, whereas
                // the factored form adds in another order and is allowed rounding differences.
                EXPECT_EQ(by_default.var_cmp(), theta);
                EXPECT_FALSE(by_default.weight_is_factored());
                for (mixed_model* m : {&fast, &plain, &by_default}) {
                    m->estimate_fixed(true);
                    m->predict_random();
                }
                EXPECT_EQ(by_default._b, plain._b);
                EXPECT_EQ(by_default._b_se, plain._b_se);
                EXPECT_EQ(by_default._e, plain._e);
                expect_close(fast._b, plain._b, 1e-10);
                expect_close(fast._b_se, plain._b_se, 1e-10);
                ASSERT_EQ(fast._e.size(), plain._e.size());
                for (std::size_t i = 0; i < plain._e.size(); ++i) {
                    SCOPED_TRACE("block " + std::to_string(i));
                    expect_close(fast._e[i], plain._e[i], 1e-9);
                }
            }
        }
    }
}

TEST(MixedModel, EffectWithoutDegreesOfFreedomHasPValueOne) {
    // As many fixed columns as observations, or one jackknife replicate, leave df <= 0.
    for (const double df : {0.0, -3.0, 1e-17}) {
        SCOPED_TRACE(df);
        double se = 0.5, t = 0, p = 0;
        effect_statistics(2.0, 2.0, df, se, t, p);
        EXPECT_EQ(t, 4.0);
        EXPECT_EQ(p, 1.0);
    }
    double se = 0.5, t = 0, p = 0;
    effect_statistics(2.0, 2.0, 10.0, se, t, p);
    // With ten degrees of freedom and t = 4 the last argument is 10 / (10 + 16), and the first is
    // half the degrees of freedom.
    EXPECT_EQ(p, betai(5.0, 0.5, 10.0 / 26.0));
}

// One observation per individual: the individual block's columns have one entry each on rows of
// their own, so the weight is kept as its diagonal. Every figure must be the dense weight's, bit
// for bit, with the mean alone (implicit projection) and with a covariate.
TEST(MixedModel, DiagonalWeightGivesTheDenseFiguresExactly) {
    const std::size_t n = 40;
    dense::Rng rng(8);
    std::vector<std::string> names;
    Vector x(n), y(n);
    for (std::size_t r = 0; r < n; ++r) {
        // Each label occurs once, so the block's covariance is the identity and V is diagonal.
        // With both priors 1, every diagonal entry of V is 2 and of the weight 0.5.
        names.push_back("S" + std::to_string(r));
        x[r] = rng.uniform();
        y[r] = 2.0 + x[r] + 0.7 * rng.normal() + rng.normal();
    }
    const Matrix designs[] = {{ones(n)}, {ones(n), x}};
    const int methods[] = {kMinque0, kMinque1, kIteratedMinque, kEmIteration, kMinqueAlpha};
    for (const Matrix& X : designs) {
        for (int method : methods) {
            SCOPED_TRACE(std::to_string(X.size()) + " fixed columns, variance method " +
                         std::to_string(method));
            mixed_model diagonal, dense;
            for (mixed_model* m : {&diagonal, &dense}) {
                m->import(y);
                m->push_back_X(X);
                m->push_back_U_levels(names);
                m->variance_method = method;
                m->prediction_method = kPredictFinal;
            }
            // Switches off the diagonal form for one model only; all else is equal, including the
            // order of the calls.
            dense.diagonal_weight_allowed = false;
            EXPECT_EQ(diagonal.var_cmp(), dense.var_cmp());
            for (mixed_model* m : {&diagonal, &dense}) {
                m->estimate_fixed(true);
                m->predict_random();
            }
            EXPECT_EQ(diagonal._b, dense._b);
            EXPECT_EQ(diagonal._b_se, dense._b_se);
            EXPECT_EQ(diagonal._e, dense._e);
        }
    }
}

// The indicator blocks pushed from labels are the sparse columns of the dense designs.
TEST(MixedModel, LevelBlocksAreTheirDenseDesigns) {
    // The labels are not in sorted order, so the two ways of building a block must also agree on
    // the order of the columns. Individual c does not occur in E1, which leaves five observed
    // pairs of six possible ones.
    const std::vector<std::string> individual = {"b", "a", "b", "c", "a", "c", "b", "a"};
    const std::vector<std::string> environment = {"E1", "E1", "E2", "E2", "E1", "E2", "E1", "E2"};
    Matrix I, E, IE;
    MatFunc::coeff_X(individual, I);
    MatFunc::coeff_X(environment, E);
    MatFunc::interact_coeff(I, E, IE);
    mixed_model from_labels, from_designs;
    for (mixed_model* m : {&from_labels, &from_designs}) m->import(Vector(8, 1.0));
    from_labels.push_back_U_levels(individual);
    from_labels.push_back_U_level_pairs(individual, environment);
    from_designs.push_back_U(I);
    from_designs.push_back_U(IE);
    EXPECT_EQ(from_labels.block_sizes, from_designs.block_sizes);
    EXPECT_EQ(from_labels.total_random_columns, from_designs.total_random_columns);
    ASSERT_EQ(from_labels.U.size(), from_designs.U.size());
    for (std::size_t c = 0; c < from_labels.U.size(); ++c) {
        EXPECT_EQ(from_labels.U[c].row, from_designs.U[c].row) << c;
        EXPECT_EQ(from_labels.U[c].value, from_designs.U[c].value) << c;
    }
    // Labels are checked like designs: none at all gives the message of the design builder, and
    // two labels for eight observations give the length mismatch.
    EXPECT_EQ(failure_text([&] { from_labels.push_back_U_levels({}); }),
              "Empty vector! MatFunc::coeff_X");
    EXPECT_EQ(failure_text([&] {
                  from_labels.push_back_U_levels({"a", "b"});
              }),
              "The row number of \"Ui\" and \"_n\" mismatch! mixed_model::push_back_U");
}

namespace {

// Individuals in environments with replications, as the heritability model lays them out: the
// individual and individual-by-environment columns join the observations into groups of four,
// the replication and environment columns span them all.
struct Layout {
    Vector y, x;
    std::vector<std::string> individual, environment, replication;
};

// Observation (2e + r) * individuals + i belongs to individual i in environment e and replication
// r, so each individual has four observations, two per environment. Replication labels repeat
// across environments, which makes the two factors cross.
Layout individuals_in_environments(int individuals, std::uint64_t seed) {
    dense::Rng rng(seed);
    Layout d;
    for (int e = 0; e < 2; ++e)
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < individuals; ++i) {
                d.individual.push_back("I" + std::to_string(i));
                d.environment.push_back("E" + std::to_string(e));
                d.replication.push_back("R" + std::to_string(r));
                const double x = rng.uniform();
                d.x.push_back(x);
                // Individual and interaction effects are fixed sine and cosine values, so only the
                // covariate and the residual noise depend on the seed.
                d.y.push_back(5.0 + 0.4 * x + 0.8 * e + 0.3 * r + std::sin(1.7 * i) +
                              0.5 * std::cos(2.3 * i + e) + 0.6 * rng.normal());
            }
    return d;
}

// The wide blocks, replication and environment, are pushed before the local ones of the
// individuals. Any form of the weight therefore has to cope with the columns that link all
// observations coming first.
void load_layout(mixed_model& m, const Layout& d, const Matrix& X, bool slopes) {
    m.import(d.y);
    m.push_back_X(X);
    Matrix design;
    MatFunc::coeff_X(d.replication, design);
    m.push_back_U(design);
    MatFunc::coeff_X(d.environment, design);
    m.push_back_U(design);
    m.push_back_U_levels(d.individual);
    m.push_back_U_level_pairs(d.individual, d.environment);
    if (!slopes) return;
    // A local block of other values than ones: each individual's covariate slope.
    Matrix I;
    MatFunc::coeff_X(d.individual, I);
    for (Vector& column : I)
        for (std::size_t r = 0; r < column.size(); ++r) column[r] *= d.x[r] - 0.5;
    m.push_back_U(I);
}

// Stops at a differing number of blocks, since the loop would otherwise read past the shorter
// list.
void expect_blocks_close(const Matrix& got, const Matrix& want, double relative) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        expect_close(got[i], want[i], relative);
    }
}

}  // namespace

// With the dense bound lowered the weight is held as per-group blocks for the individual blocks
// and factors for the replication and environment columns; every estimate must be the dense
// matrices' up to rounding.
TEST(MixedModel, GroupedWeightAgreesWithDenseMatrices) {
    // Thirty individuals with four observations each make 120 observations.
    const Layout d = individuals_in_environments(30, 17);
    const std::size_t n = d.y.size();
    const struct {
        const char* name;
        Matrix X;
        bool slopes;
    } designs[] = {
        {"mean column alone", {ones(n)}, false},
        {"mean, covariate and individual slopes", {ones(n), d.x}, true},
        {"a repeated covariate: a generalized inverse", {ones(n), d.x, d.x}, false},
    };
    const int methods[] = {kMinque0, kMinque1, kIteratedMinque, kEmIteration, kMinqueAlpha};
    for (const auto& design : designs) {
        for (int method : methods) {
            for (int fixed = 0; fixed < 2; ++fixed) {
                SCOPED_TRACE(std::string(design.name) + ", variance method " +
                             std::to_string(method) + (fixed ? ", GLS" : ", OLS"));
                mixed_model grouped, dense;
                for (mixed_model* m : {&grouped, &dense}) {
                    load_layout(*m, d, design.X, design.slopes);
                    m->variance_method = method;
                    m->fixed_effect_switch = fixed;
                }
                grouped.dense_weight_observations = 0;
                dense.factored_weight_allowed = false;
                const Vector theta = dense.var_cmp();
                expect_close(grouped.var_cmp(), theta, 1e-9);
                // Confirms that the models really took different paths before their figures are
                // compared.
                EXPECT_TRUE(grouped.weight_has_groups());
                EXPECT_FALSE(dense.weight_is_factored());
                for (mixed_model* m : {&grouped, &dense}) m->estimate_fixed(true);
                expect_close(grouped._b, dense._b, 1e-9);
                expect_close(grouped._b_se, dense._b_se, 1e-9);
                // The three prediction methods run one after another on a single solve: changing
                // the method needs no new var_cmp, and each call replaces _e. estimate_fixed in
                // between must leave what they need intact.
                for (int prediction : {kPredictFinal, kPredictPrior, kPredictScaled}) {
                    SCOPED_TRACE("prediction method " + std::to_string(prediction));
                    for (mixed_model* m : {&grouped, &dense}) {
                        m->prediction_method = prediction;
                        m->predict_random();
                    }
                    expect_blocks_close(grouped._e, dense._e, 1e-9);
                }
            }
        }
    }
}

// The jackknife refits and the Gibbs sampler on the grouped weight against the dense one.
TEST(MixedModel, GroupedWeightInferenceAgreesWithDenseMatrices) {
    const Layout d = individuals_in_environments(12, 29);
    const Matrix X = {ones(d.y.size()), d.x};
    for (const bool gibbs : {false, true}) {
        SCOPED_TRACE(gibbs ? "Gibbs sampling" : "jackknife");
        mixed_model grouped, dense;
        for (mixed_model* m : {&grouped, &dense}) {
            load_layout(*m, d, X, false);
            // Applies to the jackknife fits; the sampler puts its own variance method in its
            // place.
            m->variance_method = kIteratedMinque;
        }
        grouped.dense_weight_observations = 0;
        dense.factored_weight_allowed = false;
        for (mixed_model* m : {&grouped, &dense}) {
            if (gibbs)
                estimate_gibbs(*m, 300);
            else
                estimate_jackknife(*m, true, 4);
        }
        // The grouped form is demanded only after the sampler; for the jackknife the condition
        // holds whatever form the model is left with.
        EXPECT_TRUE(grouped.weight_has_groups() || !gibbs);
        expect_close(grouped._theta, dense._theta, 1e-9);
        expect_close(grouped._b, dense._b, 1e-9);
        // Errors and p-values pass through every refit or sweep, so they would show a difference
        // that the single full fit hides. Both sampler runs must use the same deviates for the
        // 1e-9 bound to hold.
        expect_close(grouped._b_se, dense._b_se, 1e-9);
        expect_close(grouped._b_p, dense._b_p, 1e-9);
        expect_blocks_close(grouped._e, dense._e, 1e-9);
        expect_blocks_close(grouped._e_se, dense._e_se, 1e-9);
        expect_blocks_close(grouped._e_p, dense._e_p, 1e-9);
    }
}

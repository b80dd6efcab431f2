/*
 * Checks the jackknife of the mixed model, estimate_jackknife, which refits the data with
 * consecutive blocks of observations left out and derives errors and p-values from the spread of
 * the refits. The tests repeat each refit on a separate mixed_model holding the shortened data,
 * collect the replicate values of one estimate and put them through the jackknife formulas. Others
 * cover the least number of usable replicates, illegal options, a column of zeros and equal
 * figures on one and four threads. The thread count is state shared by the process, so the test
 * that sets it also sets it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/threads.h"
#include "mixed/mixed_model.h"
#include "numeric/stat_func.h"
#include "tests/mixed/dense_reference.h"
#include "tests/support/test_support.h"

namespace {

struct Data {
    Vector y;
    Matrix X;  // by column
    std::vector<Matrix> blocks;
};

// Mean, a covariate and a column of zeros; one random block of `levels` groups.
Data make_data(int n, int levels, std::uint64_t seed) {
    dense::Rng rng(seed);
    Data d;
    Vector x(n), effect(levels);
    // The group effects are drawn before any observation, with standard deviation 2 against 1 for
    // the residual, so the random block carries clear variance.
    for (double& e : effect) e = 2.0 * rng.normal();
    std::vector<int> group;
    for (int r = 0; r < n; ++r) {
        // Mixes the groups along the data so that a block of consecutive observations does not
        // remove one whole group. With 3 levels, observations 0 to 5 fall in groups 0, 2, 1, 1, 0,
        // 2.
        group.push_back((r * 5 + r / 3) % levels);
        x[r] = rng.uniform() * 3.0;
        d.y.push_back(4.0 + 1.5 * x[r] + effect[group[r]] + rng.normal());
    }
    d.X = {Vector(n, 1.0), x, Vector(n, 0.0)};
    d.blocks = {dense::indicators(group, levels)};
    return d;
}

// Drops the half-open range [start, stop) and keeps the order, so an entry behind the gap moves
// down by stop - start. Equal bounds return the whole vector.
Vector without(const Vector& v, int start, int stop) {
    Vector out(v.begin(), v.begin() + start);
    out.insert(out.end(), v.begin() + stop, v.end());
    return out;
}

// The defaults load the complete data. Response, fixed columns and random columns must lose the
// same rows, or the model rejects the lengths. Random columns are kept even when their rows are
// gone, so an effect has the same index in every replicate.
void load(mixed_model& m, const Data& d, int start = 0, int stop = 0) {
    m.import(without(d.y, start, stop));
    for (const Vector& x : d.X) m.push_back_X(without(x, start, stop));
    for (const Matrix& block : d.blocks) {
        Matrix u;
        for (const Vector& c : block) u.push_back(without(c, start, stop));
        m.push_back_U(u);
    }
}

struct Fit {
    Vector b;
    Matrix e;
};

// The estimate of one replicate, fitted on its own model.
Fit fit(const Data& d, int start, int stop, bool with_random) {
    mixed_model m;
    load(m, d, start, stop);
    m.var_cmp();
    m.estimate_fixed(false);
    if (with_random) m.predict_random();
    return {m._b, m._e};
}

// SE and p-value of the jackknife from the full estimate and its replicate values.
void expected(double estimate, const Vector& values, double& se, double& p) {
    // R counts the replicates that contribute to this estimate, which can be fewer than the
    // blocks, as for a residual that one replicate left out. It must be at least 2 for a spread to
    // exist.
    const double R = values.size();
    double mean = 0.0, ss = 0.0;
    for (double v : values) mean += v / R;
    for (double v : values) ss += (v - mean) * (v - mean);
    // The jackknife factor (R - 1) / R replaces the usual divisor, because leave-out estimates
    // differ far less than independent samples would. Replicates 1, 2, 3, 4, 5 have ss = 10 and
    // give sqrt(0.8 * 10) = 2.83.
    se = std::sqrt((R - 1) / R * ss);
    // An estimate of zero, such as that of a column of zeros, has replicates without spread;
    // returning here avoids the division 0 / 0 in t.
    if (nearly_equal(estimate, 0.0)) {
        se = 0.0;
        p = 1.0;
        return;
    }
    // The numerator is the bias-corrected estimate, and p is the two-sided t probability on R - 1
    // degrees of freedom. In the example above a full estimate of 3 gives |15 - 12| / 2.83 = 1.06.
    const double t = std::fabs(R * estimate - (R - 1) * mean) / se;
    p = betai((R - 1) / 2, 0.5, (R - 1) / ((R - 1) + t * t));
}

void expect_entry(double got_se, double got_p, double estimate, const Vector& values) {
    double se, p;
    expected(estimate, values, se, p);
    // The small absolute term lets an expected error of exactly 0 pass the comparison.
    EXPECT_NEAR(got_se, se, 1e-7 * se + 1e-12);
    EXPECT_NEAR(got_p, p, 1e-7);
}

}  // namespace

TEST(MixedJackknife, BlocksOfThreeLeaveOutConsecutiveObservations) {
    const Data d = make_data(13, 4, 5);
    mixed_model m;
    load(m, d);
    estimate_jackknife(m, false, 3);

    mixed_model full;
    load(full, d);
    // The components and fixed effects reported must stay those of all 13 observations, bit for
    // bit; the replicates supply errors only and may not overwrite them.
    EXPECT_EQ(m._theta, full.var_cmp());
    full.estimate_fixed(false);
    EXPECT_EQ(m._b, full._b);

    // Left out: 0-2, 3-5, 6-8, 9-11 and 12.
    std::vector<Fit> replicates;
    for (int start : {0, 3, 6, 9, 12})
        replicates.push_back(fit(d, start, std::min(start + 3, 13), false));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Vector values;
        for (const Fit& f : replicates) values.push_back(f.b[i]);
        expect_entry(m._b_se[i], m._b_p[i], m._b[i], values);
    }
    double b, se, p;
    m.output_b(0, b, se, p);  // the column of zeros
    EXPECT_EQ(se, 0.0);
    EXPECT_EQ(p, 1.0);
    // Random effects were not requested, so no errors may be stored for them.
    EXPECT_TRUE(m._e_se.empty());
}

TEST(MixedJackknife, NeedsFiveEstimatedReplicates) {
    const auto nonzero_head = [](int n) {
        Data d;
        dense::Rng rng(n);
        for (int r = 0; r < n; ++r) d.y.push_back(rng.normal());
        Vector x(n, 0.0);
        // The single fixed column is non-zero in the first three rows only. Leaving out block 0-2
        // turns it into zeros, so that replicate has nothing to estimate and does not count.
        x[0] = 1.0, x[1] = 2.0, x[2] = 1.5;
        d.X = {x};
        return d;
    };
    // The count that matters is of estimated replicates, with a short last block counting too: 10
    // observations in blocks of 3 give 4. With the head column, 15 observations give 5 blocks but
    // 4 estimates, which fails, and 18 give 6 and 5, which passes.
    const struct {
        const char* name;
        Data d;
        int block_size;
        const char* text;
    } cases[] = {
        {"4 observations, block 1", make_data(4, 2, 1), 1, "Too few jackknife sampling times!"},
        {"5 observations, block 1", make_data(5, 2, 1), 1, "<no failure>"},
        {"10 observations, block 3", make_data(10, 2, 1), 3, "Too few jackknife sampling times!"},
        {"5 blocks, the first with nothing left to fit", nonzero_head(15), 3,
         "Too few jackknife sampling times!"},
        {"6 blocks, the first with nothing left to fit", nonzero_head(18), 3, "<no failure>"},
        {"block larger than the data", make_data(8, 2, 1), 9, "Too few jackknife sampling times!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mixed_model m;
        load(m, c.d);
        EXPECT_EQ(failure_text([&] { estimate_jackknife(m, false, c.block_size); }), c.text);
    }
}

TEST(MixedJackknife, ResidualErrorsUseOnlyReplicatesThatKeptTheObservation) {
    const Data d = make_data(11, 3, 9);
    mixed_model m;
    load(m, d);
    estimate_jackknife(m, true, 2);

    std::vector<Fit> replicates;
    std::vector<int> starts;
    // Eleven observations in blocks of two give six replicates; the last one leaves out
    // observation 10 alone.
    for (int start = 0; start < 11; start += 2) {
        starts.push_back(start);
        replicates.push_back(fit(d, start, std::min(start + 2, 11), true));
    }
    ASSERT_EQ(m._e.size(), 2u);
    ASSERT_EQ(m._e_se.size(), 2u);
    ASSERT_EQ(m._e_p.size(), 2u);
    ASSERT_EQ(m._e_se[1].size(), 11u);
    for (std::size_t a = 0; a < 3; ++a) {
        SCOPED_TRACE(a);
        Vector values;
        for (const Fit& f : replicates) values.push_back(f.e[0][a]);
        // A random effect is estimated in each of the six replicates, so unlike a residual it uses
        // all of them.
        expect_entry(m._e_se[0][a], m._e_p[0][a], m._e[0][a], values);
    }
    for (int o = 0; o < 11; ++o) {
        SCOPED_TRACE(o);
        Vector values;
        for (std::size_t r = 0; r < replicates.size(); ++r) {
            // Maps the observation to its place in the shortened data. Observation 5 is entry 5
            // where block 6-7 is missing, entry 3 where block 0-1 is missing, and contributes
            // nothing where block 4-5 is missing.
            if (o < starts[r]) values.push_back(replicates[r].e[1][o]);
            if (o >= starts[r] + 2) values.push_back(replicates[r].e[1][o - 2]);
        }
        ASSERT_EQ(values.size(), 5u);  // each observation is left out once
        expect_entry(m._e_se[1][o], m._e_p[1][o], m._e[1][o], values);
    }
    Vector e, se, p;
    m.output_e(0, e, se, p);
    EXPECT_EQ(se, m._e_se[1]);
}

TEST(MixedJackknife, OptionFaultsComeFromTheFullFit) {
    const Data d = make_data(8, 2, 3);
    // An illegal prediction method matters only when random effects are requested; without them
    // the option is not looked at and the run succeeds.
    const struct {
        const char* name;
        int variance_method, prediction_method, block_size;
        bool with_random;
        const char* text;
    } cases[] = {
        {"variance method 4", 4, 1, 1, false, "Illegal method option of variance estimation!"},
        {"prediction method 3", 1, 3, 1, true, "Illegal method option for random prediction!"},
        {"prediction unused", 1, 3, 1, false, "<no failure>"},
        {"block size 0", 1, 1, 0, false, "Illegal jackknife block size! estimate_jackknife"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mixed_model m;
        load(m, d);
        m.variance_method = c.variance_method;
        m.prediction_method = c.prediction_method;
        EXPECT_EQ(failure_text([&] { estimate_jackknife(m, c.with_random, c.block_size); }),
                  c.text);
    }
}

TEST(MixedJackknife, ColumnOfZerosGetsNoErrorAndLeavesTheOthersFinite) {
    const Data with_block = make_data(16, 3, 4);  // mean, covariate, zeros; one random block
    Data without_block = with_block;
    without_block.blocks.clear();
    for (const Data* d : std::vector<const Data*>{&with_block, &without_block}) {
        SCOPED_TRACE(d->blocks.size());
        mixed_model m;
        load(m, *d);
        estimate_jackknife(m, false, 1);
        ASSERT_EQ(m._b_se.size(), 3u);
        // Only the mean and the covariate need a positive error; the column of zeros, index 2, is
        // checked below for the fixed answer of error 0 and p-value 1.
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(std::isfinite(m._b[i]) && m._b_se[i] > 0.0 && std::isfinite(m._b_se[i]));
            EXPECT_TRUE(m._b_p[i] >= 0.0 && m._b_p[i] <= 1.0);
        }
        EXPECT_TRUE(nearly_equal(m._b[2], 0.0));
        EXPECT_EQ(m._b_se[2], 0.0);
        EXPECT_EQ(m._b_p[2], 1.0);
    }
}

// The replicates run on several threads, each on a model of its own; every figure must be that
// of one thread, for every variance method and with the random predictions, with the weight dense
// and, the dense bound lowered, factored.
TEST(MixedJackknife, OneAndFourThreadsGiveTheSameFigures) {
    const Data d = make_data(40, 4, 5);
    // The model's own bound leaves these 40 observations on the dense weight, while a bound of 0
    // lets the factored form be used even for so few.
    for (const std::size_t bound : {mixed_model::kDenseWeightObservations, std::size_t{0}})
        for (int method : {kMinque0, kMinque1, kIteratedMinque, kEmIteration, kMinqueAlpha}) {
            SCOPED_TRACE("dense bound " + std::to_string(bound) + ", variance method " +
                         std::to_string(method));
            mixed_model one, four;
            for (mixed_model* m : {&one, &four}) {
                load(*m, d);
                m->variance_method = method;
                m->dense_weight_observations = bound;
            }
            // The count must be set before each run, since both models use the same process-wide
            // setting. It is put back to 0 before the comparisons, so later tests start without a
            // fixed count.
            Threads::set_count(1);
            estimate_jackknife(one, true, 2);
            Threads::set_count(4);
            estimate_jackknife(four, true, 2);
            Threads::set_count(0);
            EXPECT_EQ(four._theta, one._theta);
            EXPECT_EQ(four._b, one._b);
            EXPECT_EQ(four._b_se, one._b_se);
            EXPECT_EQ(four._b_p, one._b_p);
            EXPECT_EQ(four._e, one._e);
            EXPECT_EQ(four._e_se, one._e_se);
            EXPECT_EQ(four._e_p, one._e_p);
        }
}

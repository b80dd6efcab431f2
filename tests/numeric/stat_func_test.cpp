/*
 * Checks the log-gamma, beta, F-distribution and false-discovery helpers against library values,
 * closed forms, table values and identities. The F tests also run a critical value back through
 * the upper tail, so the two functions must stay inverse to each other. Degenerate degrees of
 * freedom have to give fixed neutral results, while out-of-range arguments must fail with a fixed
 * message.
 */
#include "numeric/stat_func.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/support/test_support.h"

TEST(LogGamma, AgreesWithTheLibraryFunction) {
    for (double x : {0.5, 1.0, 2.5, 7.0, 33.3, 500.0}) {
        SCOPED_TRACE(x);
        // The log-gamma of 1 is 0, where a purely relative tolerance would allow no error, so the
        // bound is at least 1e-10 and grows with the value: about 2.6e-7 at 500.
        EXPECT_NEAR(log_gamma(x), std::lgamma(x),
                    1e-10 * std::fmax(1.0, std::fabs(std::lgamma(x))));
    }
}

TEST(Betai, EndsAreExactAndUniformCaseIsTheIdentity) {
    for (double a : {0.5, 1.0, 3.0, 40.0})
        for (double b : {0.5, 2.0, 15.0}) {
            EXPECT_EQ(betai(a, b, 0.0), 0.0);
            EXPECT_EQ(betai(a, b, 1.0), 1.0);
        }
    for (double x : {1e-6, 0.1, 0.37, 0.5, 0.93}) EXPECT_NEAR(betai(1.0, 1.0, x), x, 1e-15);
}

// Both sides carry the continued fraction's 1e-8 stopping error.
TEST(Betai, ReflectionIdentityHolds) {
    for (double a : {0.5, 1.5, 5.0, 60.0})
        for (double b : {0.5, 2.0, 12.0, 250.0})
            for (double x : {0.01, 0.2, 0.5, 0.77, 0.99}) {
                SCOPED_TRACE(::testing::Message() << a << " " << b << " " << x);
                EXPECT_NEAR(betai(a, b, x), 1.0 - betai(b, a, 1.0 - x), 1e-8);
            }
}

TEST(Betai, TwoSidedTPValueOfTheTenDegreeQuantile) {
    // t = 2.228139 is the 97.5 % point of t with 10 degrees of freedom.
    const double t = 2.2281388519649385, df = 10.0;
    // With t^2 = 4.9646 the last argument is 10 / 14.9646, about 0.668. The beta function at this
    // point covers both tails of t, hence 0.05 and not 0.025.
    EXPECT_NEAR(betai(df / 2, 0.5, df / (df + t * t)), 0.05, 1e-8);
}

TEST(FDistribution, CriticalValuesMatchTheTables) {
    const struct {
        double df1, df2, alpha, table;
    } cases[] = {
        {1, 10, 0.05, 4.9646},  {2, 20, 0.05, 3.4928}, {10, 10, 0.05, 2.9782},
        {4, 100, 0.05, 2.4626}, {5, 30, 0.01, 3.6990}, {3, 60, 0.01, 4.1259},
        {1, 1, 0.05, 161.45},   {1, 1, 0.01, 4052.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "F(" << c.df1 << ", " << c.df2 << ") " << c.alpha);
        const double f = f_critical_value(c.df1, c.df2, c.alpha);
        EXPECT_NEAR(f, c.table, 1e-4 * c.table);
        EXPECT_NEAR(f_upper_tail(c.df1, c.df2, f), c.alpha, 1e-9);
        EXPECT_EQ(f_upper_tail(c.df1, c.df2, 0.0), 1.0);
    }
    // F(1, 10) is the square of t with 10 degrees of freedom, so this is 2.2281388519649385
    // squared.
    EXPECT_NEAR(f_critical_value(1, 10, 0.05), 4.964602743730714, 1e-8);
}

// With two numerator degrees of freedom the tail is (1 + 2F / d2)^(-d2 / 2): a reference that
// holds far past the point where the tail itself underflows.
TEST(FDistribution, LogUpperTailStaysExactWhereTheTailUnderflows) {
    for (const double d2 : {4.0, 30.0, 170.0, 1500.0}) {
        for (const double F : {0.01, 1.0, 10.0, 1e3, 1e6, 1e12}) {
            SCOPED_TRACE(::testing::Message() << "F(2, " << d2 << ") at " << F);
            // log1p keeps its digits when 2F / d2 is small. The logarithm stays finite where the
            // tail does not: at d2 = 1500 and F = 1e6 it is about -5397, and exp of that
            // underflows to 0.
            const double exact = -(d2 / 2.0) * std::log1p(2.0 * F / d2);
            const double got = log_f_upper_tail(2.0, d2, F);
            EXPECT_NEAR(got, exact, 1e-9 * std::max(1.0, std::fabs(exact)));
            const double tail = f_upper_tail(2.0, d2, F);
            if (tail > 1e-300) {
                EXPECT_NEAR(got, std::log(tail), 1e-9 * std::fabs(got) + 1e-12);
            }
        }
    }
    EXPECT_EQ(log_f_upper_tail(4, 170, 0.0), 0.0);
    EXPECT_EQ(log_f_upper_tail(0, 170, 3.0), 0.0);  // a degenerate test: p = 1
    EXPECT_TRUE(std::isfinite(log_f_upper_tail(4, 170, 1e5)));
}

TEST(FDistribution, AlphaAtTheUpperTailOfOneHundredStopsAtOnce) {
    const double p = f_upper_tail(2, 3, 100.0);
    // The exact root for this alpha is about 99.9998. Getting 100 back unchanged means the search
    // tries 100 and accepts an alpha error of 5e-9.
    EXPECT_EQ(f_critical_value(2, 3, p + 5e-9), 100.0);
}

TEST(FDistribution, DegenerateDegreesOfFreedomGiveTheDegenerateTest) {
    // Zero, nearly zero, huge, negative or undefined degrees of freedom make no test: p = 1 and
    // critical F = 0, never a NaN that every later comparison would let through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double df1, df2;
    } cases[] = {{0, 10}, {4, 0}, {0, 0}, {1e-17, 10}, {4, 2e28}, {-1, 10}, {nan, 10}, {4, nan}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.df1 << ", " << c.df2);
        EXPECT_EQ(f_upper_tail(c.df1, c.df2, 3.0), 1.0);
        EXPECT_EQ(f_critical_value(c.df1, c.df2, 0.05), 0.0);
    }
    // The smallest degrees of freedom that still make a test keep the distribution.
    EXPECT_LT(f_upper_tail(1, 1, 1000.0), 0.05);
}

TEST(FDistribution, OutOfRangeArgumentsRaiseTheBetaMessage) {
    EXPECT_EQ(failure_text([] { betai(2, 3, -0.1); }), "Bad x in routine betai!");
    EXPECT_EQ(failure_text([] { betai(2, 3, 1.5); }), "Bad x in routine betai!");
    // An alpha of 1 is rejected too, and the error surfaces under betai's message although the
    // caller passed no x.
    EXPECT_EQ(failure_text([] { f_critical_value(2, 10, 1.0); }), "Bad x in routine betai!");
}

TEST(ControlFDR, ReturnsTheLineAtTheFirstCrossing) {
    const struct {
        const char* name;
        Vector p;
        double q, critical;
    } cases[] = {
        {"crossing at rank 2", {0.001, 0.002, 0.5, 0.6}, 0.05, 0.025},
        {"first crossing wins over rank 3", {0.02, 0.021, 0.03, 0.9}, 0.05, 0.025},
        {"input order does not matter", {0.6, 0.002, 0.5, 0.001}, 0.05, 0.025},
        {"no crossing gives q", {0.5, 0.6}, 0.05, 0.05},
        {"crossing at rank 1", {0.001, 0.3, 0.4}, 0.06, 0.02},
        {"ties", {0.01, 0.01, 0.01, 0.9}, 0.04, 0.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(StatFunc::ControlFDR(c.p, c.q), c.critical);
    }
    EXPECT_EQ(failure_text([] { StatFunc::ControlFDR({0.01}, 0.05); }),
              "Invalid size! StatFunc::ControlFDR");
    EXPECT_EQ(failure_text([] { StatFunc::ControlFDR({}, 0.05); }),
              "Invalid size! StatFunc::ControlFDR");
}

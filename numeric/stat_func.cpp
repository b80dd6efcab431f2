/*
 * Computes F distribution tail probabilities, inverts them, and finds a false-discovery threshold.
 * An F value is mapped to a point x in [0, 1], where betai combines a prefactor built from
 * log_gamma with the continued fraction. The logarithmic tail calls the same pieces directly where
 * the plain probability could underflow. f_critical_value evaluates f_upper_tail repeatedly, while
 * ControlFDR stands apart and needs only the sorted p-values.
 */
#include "numeric/stat_func.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "app/failure.h"

namespace {

constexpr double kCfTolerance = 1e-8;
constexpr int kCfMaxTerms = 300;
// 2^-970: the floor that keeps the continued fraction's denominators away from zero.
const double kCfFloor = std::ldexp(1.0, -970);
// Serves both as the closeness of p to alpha that ends the search at once and as the step size at
// which it stops.
constexpr double kSearchTolerance = 1e-8;

// A tiny negative value also becomes the positive floor; its reciprocal, 2^970, is still finite.
double away_from_zero(double x) {
    return std::fabs(x) < kCfFloor ? kCfFloor : x;
}

}  // namespace

// Lanczos approximation, kept in logarithms because Gamma itself overflows a double from about x =
// 172.
double log_gamma(double x) {
    static const double kCoefficients[] = {76.18009172947146,    -86.50532032941678,
                                           24.01409824083091,    -1.231739572450155,
                                           0.001208650973866179, -5.395239384953e-06};
    double t = x + 5.5;
    t -= (x + 0.5) * std::log(t);
    double s = 1.000000000190015;
    double k = 1.0;
    for (double c : kCoefficients) s += c / (x + k++);
    return std::log(2.5066282746310007 * s / x) - t;
}

// Modified Lentz evaluation: c and d carry the ratios of successive numerators and denominators,
// and h is the running product. Each m applies an even and an odd term, and convergence is judged
// on the odd one's factor.
double incomplete_beta_cf(double a, double b, double x) {
    const double qab = a + b, qap = a + 1.0, qam = a - 1.0;
    double c = 1.0;
    double d = 1.0 / away_from_zero(1.0 - qab * x / qap);
    double h = d;
    for (int m = 1; m <= kCfMaxTerms; ++m) {
        const int m2 = 2 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1.0 / away_from_zero(1.0 + aa * d);
        c = away_from_zero(1.0 + aa / c);
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1.0 / away_from_zero(1.0 + aa * d);
        c = away_from_zero(1.0 + aa / c);
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) <= kCfTolerance) break;
    }
    return h;
}

double betai(double a, double b, double x) {
    if (x < 0.0 || x > 1.0) throw Failure("Bad x in routine betai!");
    // The end points skip the logarithms of zero; with bt = 0 the branches below return exactly 0
    // at x = 0 and 1 at x = 1.
    const double bt = (x == 0.0 || x == 1.0)
                          ? 0.0
                          : std::exp(log_gamma(a + b) - log_gamma(a) - log_gamma(b) +
                                     a * std::log(x) + b * std::log(1.0 - x));
    // The fraction converges quickly only below this point; above it the symmetry I_x(a, b) = 1 -
    // I_(1-x)(b, a) is used. For a = 2, b = 3 the switch is at 3/7, so x = 0.8 evaluates the
    // fraction at 0.2.
    if (x < (a + 1.0) / (a + b + 2.0)) return bt * incomplete_beta_cf(a, b, x) / a;
    return 1.0 - bt * incomplete_beta_cf(b, a, 1.0 - x) / b;
}

bool degenerate_statistic(double v) {
    return nearly_equal(v, 0.0) || std::fabs(v) > kHugeStatistic;
}

namespace {

// Written so that a NaN counts as degenerate too.
bool degenerate_df(double df) {
    return !(df > 0.0) || degenerate_statistic(df);
}

}  // namespace

double f_upper_tail(double df1, double df2, double F) {
    if (degenerate_df(df1) || degenerate_df(df2)) return 1.0;
    // x falls from 1 at F = 0 towards 0 as F grows. For df1 = df2 = 2 and F = 3, x = 2 / 8 and the
    // tail is 0.25. A clearly negative F puts x outside [0, 1] and betai throws.
    return betai(df2 / 2.0, df1 / 2.0, df2 / (df1 * F + df2));
}

double log_f_upper_tail(double df1, double df2, double F) {
    if (degenerate_df(df1) || degenerate_df(df2)) return 0.0;  // p = 1, as f_upper_tail
    if (std::isnan(F)) return std::numeric_limits<double>::quiet_NaN();
    if (F <= 0.0) return 0.0;
    const double a = df2 / 2.0, b = df1 / 2.0;
    const double x = df2 / (df1 * F + df2);
    // Below the mean the tail is the continued fraction's own side: its prefactor is summed as
    // logarithms, ln(1 - x) from the F side so that it keeps its digits when x is near 1.
    if (x < (a + 1.0) / (a + b + 2.0)) {
        const double log_1mx = std::log(df1 * F) - std::log(df1 * F + df2);
        return log_gamma(a + b) - log_gamma(a) - log_gamma(b) + a * std::log(x) + b * log_1mx +
               std::log(incomplete_beta_cf(a, b, x) / a);
    }
    return std::log(f_upper_tail(df1, df2, F));
}

double f_critical_value(double df1, double df2, double alpha) {
    if (degenerate_df(df1) || degenerate_df(df2)) return 0.0;
    const double p = f_upper_tail(df1, df2, 100.0);
    if (std::fabs(p - alpha) < kSearchTolerance) return 100.0;
    double direction = alpha < p ? 1.0 : -1.0;
    // With alpha above p the search restarts at 0, where the tail is 1. For df1 = df2 = 2 and
    // alpha = 0.05 it visits 0, 50, 25, 0, 12.5 and closes in on 19.
    double f = alpha < p ? 200.0 : 0.0;
    double step = 100.0;
    for (;;) {
        const double P = f_upper_tail(df1, df2, f);
        const double turn = P > alpha ? 1.0 : -1.0;
        // The step halves only when the direction reverses, so the search can walk past 200 at
        // full step. f stays a multiple of step, which keeps it from going below 0 while alpha <
        // 1.
        if (std::fabs(turn - direction) > kSearchTolerance) step /= 2.0;
        f += turn * step;
        direction = turn;
        if (step < kSearchTolerance) return f;
    }
}

namespace StatFunc {

double ControlFDR(const Vector& p, double q) {
    const std::size_t n = p.size();
    if (n < 2) throw Failure("Invalid size! StatFunc::ControlFDR");
    Vector s = p;
    std::stable_sort(s.begin(), s.end());
    for (std::size_t i = 0;; ++i) {
        const double b = q * static_cast<double>(i + 1) / static_cast<double>(n);
        // The last-rank test comes first so that s[i + 1] is never read past the end; there b is
        // q. Sorted p-values 0.01, 0.03, 0.04, 0.5 with q = 0.05 stop at rank 1 with 0.0125.
        if (i == n - 1 || (s[i] <= b && b < s[i + 1])) return b;
    }
}

}  // namespace StatFunc

#pragma once

#include "numeric/vector.h"

// ln Gamma(x) for x > 0.
double log_gamma(double x);

// The continued fraction of the incomplete beta function; at most 300 terms, never reported.
double incomplete_beta_cf(double a, double b, double x);

// Regularized incomplete beta I_x(a, b) for a, b > 0; raises when x lies outside [0, 1].
double betai(double a, double b, double x);

// A statistic whose degrees of freedom or mean squares are nearly zero or beyond this is
// degenerate: F = 0 and p = 1.
constexpr double kHugeStatistic = 1e28;

// True when v is nearly zero or its magnitude exceeds kHugeStatistic.
bool degenerate_statistic(double v);

// P(F(df1, df2) > F). A test whose degrees of freedom are degenerate, or not positive, is no
// test: p = 1.
double f_upper_tail(double df1, double df2, double F);

// ln P(F(df1, df2) > F), finite however small the tail: f_upper_tail underflows to 0 near
// F = 1e3 with the scan's degrees of freedom, the logarithm does not. 0 where f_upper_tail is
// 1 by degenerate degrees of freedom, NaN for a NaN F.
double log_f_upper_tail(double df1, double df2, double F);

// The F value whose upper-tail probability is alpha, by a step search to within 1e-8. With
// degenerate degrees of freedom (see f_upper_tail) every F has p = 1 and the search could never
// end: the result is the F of a degenerate test, 0.
double f_critical_value(double df1, double df2, double alpha);

namespace StatFunc {

// The critical p-value for false-discovery rate q: q k / n at the first rank k whose sorted
// p-value is at or below q k / n while the next one is above it; q when none is. n >= 2.
double ControlFDR(const Vector& p, double q);

// The distribution functions are reachable by either name.
using ::betai;
using ::f_critical_value;
using ::f_upper_tail;
using ::incomplete_beta_cf;
using ::log_gamma;

}  // namespace StatFunc

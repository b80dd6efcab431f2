#pragma once

// Shared by the estimators of the mixed model; not part of its interface.

// The t value and two-sided p-value of an effect with df degrees of freedom: t = numerator / se,
// 103.56 when se is nearly zero. A nearly zero estimate is no effect: se = t = 0 and p-value 1;
// without a positive df the p-value is 1 as well.
void effect_statistics(double estimate, double numerator, double df, double& se, double& t,
                       double& p_value);

#pragma once

#include <cmath>
#include <vector>

// Designs are stored by column: one Vector of length n per column.
using Vector = std::vector<double>;
using Matrix = std::vector<Vector>;

constexpr double kNearlyEqualTolerance = 2.220446049250313e-16;

// The zero test of all statistical code.
inline bool nearly_equal(double a, double b) { return std::fabs(a - b) < kNearlyEqualTolerance; }

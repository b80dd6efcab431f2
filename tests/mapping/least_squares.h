#pragma once

#include <cmath>
#include <numeric>
#include <vector>

#include "numeric/vector.h"

// Least squares by projections, independent of the program's generalized inverse: the reference
// route of the scan tests.

// An orthonormal basis of the span of the columns by modified Gram-Schmidt: a column (nearly)
// inside the span of the earlier ones adds nothing. Independent of the tests' generalized inverse.
inline Matrix orthonormal_basis(const std::vector<const Vector*>& columns) {
    Matrix basis;
    for (const Vector* column : columns) {
        Vector v = *column;
        const double length = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
        for (int pass = 0; pass < 2; ++pass) {
            for (const Vector& q : basis) {
                const double s = std::inner_product(q.begin(), q.end(), v.begin(), 0.0);
                for (std::size_t i = 0; i < v.size(); ++i) v[i] -= s * q[i];
            }
        }
        const double rest = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
        if (rest <= 1e-7 * length) continue;
        for (double& x : v) x /= rest;
        basis.push_back(v);
    }
    return basis;
}

// y minus its projection on the span of an orthonormal basis.
inline Vector residual(const Matrix& basis, const Vector& y) {
    Vector r = y;
    for (const Vector& q : basis) {
        const double s = std::inner_product(q.begin(), q.end(), r.begin(), 0.0);
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= s * q[i];
    }
    return r;
}

inline double sum_squares(const Vector& v) {
    return std::inner_product(v.begin(), v.end(), v.begin(), 0.0);
}

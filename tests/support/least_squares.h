#pragma once

#include <cmath>
#include <numeric>
#include <vector>

#include "numeric/vector.h"

// Least squares by modified Gram-Schmidt, independent of the program's generalized inverse: the
// reference route of the scan tests.

// An orthonormal basis of the span of the columns: a column (nearly) inside the span of the
// earlier ones adds nothing.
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

// Pointers to the columns of each design, in order.
inline std::vector<const Vector*> columns_of(const std::vector<const Matrix*>& designs) {
    std::vector<const Vector*> columns;
    for (const Matrix* design : designs) {
        for (const Vector& c : *design) columns.push_back(&c);
    }
    return columns;
}

// The F statistic of the term columns over the base columns for response y, with its degrees of
// freedom (rank increase, n - full rank).
inline double least_squares_F(const std::vector<const Vector*>& base,
                              const std::vector<const Vector*>& term, const Vector& y, double& df_t,
                              double& df_e) {
    std::vector<const Vector*> full = base;
    full.insert(full.end(), term.begin(), term.end());
    const Matrix base_basis = orthonormal_basis(base), full_basis = orthonormal_basis(full);
    const double base_sse = sum_squares(residual(base_basis, y));
    const double sse = sum_squares(residual(full_basis, y));
    df_t = static_cast<double>(full_basis.size() - base_basis.size());
    df_e = static_cast<double>(y.size()) - static_cast<double>(full_basis.size());
    return ((base_sse - sse) / df_t) / (sse / df_e);
}

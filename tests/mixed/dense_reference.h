#pragma once

// Textbook dense linear algebra for checking the mixed model: explicit V, explicit inverses.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "numeric/vector.h"

namespace dense {

// Row-major square or rectangular matrices: A[i][j] is row i.
inline Matrix zeros(std::size_t rows, std::size_t cols) {
    return Matrix(rows, Vector(cols, 0.0));
}

inline double dot(const Vector& a, const Vector& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

inline Matrix transpose(const Matrix& A) {
    Matrix T = zeros(A[0].size(), A.size());
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t j = 0; j < A[0].size(); ++j) T[j][i] = A[i][j];
    return T;
}

inline Matrix multiply(const Matrix& A, const Matrix& B) {
    Matrix C = zeros(A.size(), B[0].size());
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t k = 0; k < B.size(); ++k)
            for (std::size_t j = 0; j < B[0].size(); ++j) C[i][j] += A[i][k] * B[k][j];
    return C;
}

inline Vector multiply(const Matrix& A, const Vector& x) {
    Vector y(A.size(), 0.0);
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t j = 0; j < x.size(); ++j) y[i] += A[i][j] * x[j];
    return y;
}

// Gauss-Jordan with partial pivoting; A must be non-singular.
inline Matrix inverse(Matrix A) {
    const std::size_t n = A.size();
    Matrix I = zeros(n, n);
    for (std::size_t i = 0; i < n; ++i) I[i][i] = 1.0;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[pivot][c])) pivot = r;
        std::swap(A[c], A[pivot]);
        std::swap(I[c], I[pivot]);
        const double d = A[c][c];
        for (std::size_t j = 0; j < n; ++j) {
            A[c][j] /= d;
            I[c][j] /= d;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = A[r][c];
            for (std::size_t j = 0; j < n; ++j) {
                A[r][j] -= f * A[c][j];
                I[r][j] -= f * I[c][j];
            }
        }
    }
    return I;
}

// Design stored by column (the model's convention) to a row-major n x p matrix.
inline Matrix from_columns(const Matrix& columns) {
    return transpose(columns);
}

// V = theta_e I + sum theta_i U_i U_i' for blocks stored by column.
inline Matrix covariance(const std::vector<Matrix>& blocks, const Vector& theta) {
    const std::size_t n = blocks.empty() ? 0 : blocks[0][0].size();
    Matrix V = zeros(n, n);
    for (std::size_t r = 0; r < n; ++r) V[r][r] = theta.back();
    for (std::size_t i = 0; i < blocks.size(); ++i)
        for (const Vector& u : blocks[i])
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t s = 0; s < n; ++s) V[r][s] += theta[i] * u[r] * u[s];
    return V;
}

// Q = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1 for a full-rank design X (row-major n x p).
inline Matrix projection(const Matrix& Vinv, const Matrix& X) {
    const Matrix VX = multiply(Vinv, X);
    const Matrix G = inverse(multiply(transpose(X), VX));
    const Matrix P = multiply(multiply(VX, G), transpose(VX));
    Matrix Q = Vinv;
    for (std::size_t r = 0; r < Q.size(); ++r)
        for (std::size_t s = 0; s < Q.size(); ++s) Q[r][s] -= P[r][s];
    return Q;
}

// MINQUE(alpha): theta solving tr(Q V_i Q V_j) theta_j = y'Q V_i Q y, the residual last.
inline Vector minque(const Matrix& X, const std::vector<Matrix>& blocks, const Vector& y,
                     const Vector& alpha) {
    const std::size_t n = y.size();
    const std::size_t c = blocks.size() + 1;
    const Matrix Q = projection(inverse(covariance(blocks, alpha)), X);
    std::vector<Matrix> Vi;
    for (const Matrix& b : blocks) Vi.push_back(multiply(from_columns(b), b));
    Matrix I = zeros(n, n);
    for (std::size_t r = 0; r < n; ++r) I[r][r] = 1.0;
    Vi.push_back(I);
    std::vector<Matrix> QV;
    for (const Matrix& v : Vi) QV.push_back(multiply(Q, v));
    Matrix S = zeros(c, c);
    Vector q(c, 0.0);
    const Vector Qy = multiply(Q, y);
    for (std::size_t i = 0; i < c; ++i) {
        const Vector ViQy = multiply(Vi[i], Qy);
        for (std::size_t r = 0; r < n; ++r) q[i] += Qy[r] * ViQy[r];
        for (std::size_t j = 0; j < c; ++j) {
            const Matrix M = multiply(QV[i], QV[j]);
            for (std::size_t r = 0; r < n; ++r) S[i][j] += M[r][r];
        }
    }
    return multiply(inverse(S), q);
}

// A small reproducible source of test data, independent of the program's generator.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    double uniform() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state_ >> 11) + 0.5) / 9007199254740992.0;
    }
    double normal() {
        const double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::uint64_t state_;
};

// Indicator columns (stored by column) of the labels 0 .. levels - 1.
inline Matrix indicators(const std::vector<int>& labels, int levels) {
    Matrix U(static_cast<std::size_t>(levels), Vector(labels.size(), 0.0));
    for (std::size_t r = 0; r < labels.size(); ++r) U[labels[r]][r] = 1.0;
    return U;
}

}  // namespace dense

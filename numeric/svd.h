#pragma once

#include "numeric/vector.h"

// The threshold every inverse of the program uses, for both rank and convergence tests.
constexpr double kSvdThreshold = 1e-8;

// sqrt(a^2 + b^2) without destructive overflow or underflow; 0 when both are nearly zero.
double safe_hypot(double a, double b);

// Buffers of the inverse, sized by each call; its contents mean nothing between calls. Reusing
// one across calls of the same or a smaller size makes them allocate nothing.
struct SvdWorkspace {
    Vector u;        // U, then U' (n x n)
    Vector v;        // V, then V' (n x n)
    Vector w;        // singular values
    Vector rv1;      // superdiagonal of the bidiagonal form
    Vector scratch;  // one dot product per column
};

namespace nr_function {

// A (m x n, stored vector = row) = U diag(w) V'. U is written over A; w (n values, unsorted,
// non-negative) and V (n x n) are replaced. threshold is the absolute limit of the splitting and
// convergence tests. Raises when A has no stored vector.
void svdcmp(Matrix& A, Vector& w, Matrix& V, double threshold);

}  // namespace nr_function

namespace mat_function {

// Replaces the square matrix A by its pseudo-inverse, dropping singular values at or below
// threshold, and returns how many are above it (the rank, as a double). Raises when A is empty or
// not square.
double inverse_svdcmp(Matrix& A, double threshold);

// The same, taking every buffer from work: allocation-free once work has served this size.
double inverse_svdcmp(Matrix& A, double threshold, SvdWorkspace& work);

}  // namespace mat_function

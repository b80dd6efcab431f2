#pragma once

#include <string>
#include <vector>

#include "numeric/vector.h"

// Dense kernels on designs stored by column (Matrix[j] is column j). Every output is emptied and
// refilled; shapes are checked first and a bad one raises a Failure naming the operation.
namespace MatFunc {

// Dot product of a and b.
double vec_multiply(const Vector& a, const Vector& b);

// c[i] = a[i] * b[i]; c is resized to the common size.
void comp_product(const Vector& a, const Vector& b, Vector& c);

// W = X'BX for the design X whose columns are A's stored vectors (B is n x n, W is p x p). W is
// built from the lower triangle, so it is exactly symmetric even when B is not.
void At_B_A(const Matrix& A, const Matrix& B, Matrix& W);

// The quadratic form a'Ba.
double At_B_A(const Vector& a, const Matrix& B);

// W = X'X for the design X whose columns are A's stored vectors; W is exactly symmetric.
void At_A(const Matrix& A, Matrix& W);

// Indicator design of a factor: one column per distinct label, in order of first appearance.
void coeff_X(const std::vector<std::string>& labels, Matrix& W);

// W[i] = M[i] * v elementwise, for each column of M.
void coeff_interaction(const Vector& v, const Matrix& M, Matrix& W);

// W[i * p + d] = M1[d] * M2[i] elementwise (p columns in M1): M1's columns vary fastest.
void interact_coeff(const Matrix& M1, const Matrix& M2, Matrix& W);

// result = times shuffled copies of v, each made by swapping every position with one drawn from
// all n; the generator restarts from kFixedSeed on every call (numeric/random.h).
void ShuffleVec(const Vector& v, int times, Matrix& result);

// result = times copies of groups[0], each shuffled only among the positions listed together in
// one of groups[1], groups[2], ...; restarts from kFixedSeed on every call.
void ShuffleVec(const Matrix& groups, int times, Matrix& result);

}  // namespace MatFunc

namespace mat_funcion {

// P = M[0] * M[1] * ... taken left to right, each matrix n x n with stored vector = row.
void multi_multiply(const std::vector<Matrix>& M, Matrix& P);

}  // namespace mat_funcion

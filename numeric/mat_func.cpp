/*
 * Computes dense products on column-stored designs and row-stored square matrices. The matrix
 * forms of X'X and X'BX go through many_dots, which cuts a run of dot products into blocks and
 * hands each sum to a lambda that stores it, for the symmetric result together with its mirror
 * entry. The interaction builders leave the sizing and filling of each output column to
 * comp_product. The dot kernels check nothing themselves, so the public functions compare lengths
 * before passing raw pointers down.
 */
#include "numeric/mat_func.h"

#include <cstddef>
#include <unordered_map>

#include "app/failure.h"

namespace {

// Sums x . y[c] for B vectors at once. Each sum runs over m in order, exactly like the plain
// loop; the independent chains only let the additions overlap.
template <int B>
void block_dots(const double* x, const Matrix& Y, std::size_t first, double out[B]) {
    const double* y[B];
    for (int c = 0; c < B; ++c) y[c] = Y[first + c].data();
    // The length is taken from the first vector of the block alone, so x and the other vectors
    // must be at least this long.
    const std::size_t n = Y[first].size();
    double s[B] = {};
    for (std::size_t m = 0; m < n; ++m) {
        const double xm = x[m];
        for (int c = 0; c < B; ++c) s[c] += xm * y[c][m];
    }
    for (int c = 0; c < B; ++c) out[c] = s[c];
}

double dot(const double* x, const double* y, std::size_t n) {
    double s = 0.0;
    for (std::size_t m = 0; m < n; ++m) s += x[m] * y[m];
    return s;
}

// store(k, x . Y[k]) for k = first ... first + count - 1, eight or four at a time; every Y[k]
// has x's length n. Allocates nothing.
template <typename Store>
void many_dots(const double* x, const Matrix& Y, std::size_t first, std::size_t count,
               std::size_t n, Store store) {
    std::size_t k = first;
    const std::size_t end = first + count;
    double out[8];
    // With count = 15 this loop runs once for 8 vectors, the block of four takes 4 more and the
    // last loop handles the remaining 3.
    for (; k + 8 <= end; k += 8) {
        block_dots<8>(x, Y, k, out);
        for (std::size_t c = 0; c < 8; ++c) store(k + c, out[c]);
    }
    // A single test is enough here: the loop above leaves at most seven vectors.
    if (k + 4 <= end) {
        block_dots<4>(x, Y, k, out);
        for (std::size_t c = 0; c < 4; ++c) store(k + c, out[c]);
        k += 4;
    }
    for (; k < end; ++k) store(k, dot(x, Y[k].data(), n));
}

}  // namespace

namespace MatFunc {

double vec_multiply(const Vector& a, const Vector& b) {
    if (a.empty()) throw Failure("Empty vector! MatFunc::vec_multiply");
    if (a.size() != b.size()) throw Failure("Two vector mismatch! MatFunc::vec_multiply");
    return dot(a.data(), b.data(), a.size());
}

void comp_product(const Vector& a, const Vector& b, Vector& c) {
    if (b.empty()) throw Failure("Empty vector! MatFunc::comp_product");
    if (a.size() != b.size()) throw Failure("Two vector mismatch! MatFunc::comp_product");
    const std::size_t n = a.size();
    // When c is the same object as a or b, this resize changes nothing and the loop works in
    // place, since each element is read before it is overwritten.
    c.resize(n);
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] * b[i];
}

void At_B_A(const Matrix& A, const Matrix& B, Matrix& W) {
    if (B.empty()) throw Failure("Empty matrix! MatFunc::At_B_A");
    if (A.empty()) throw Failure("Empty matrix! MatFunc::At_B_A");
    const std::size_t n = B.size(), p = A.size();
    for (const Vector& row : B)
        if (row.size() != n) throw Failure("B is not square matrix! MatFunc::At_B_A");
    for (const Vector& col : A)
        if (col.size() != n) throw Failure("The size of the two matrix mismatch! MatFunc::At_B_A");
    // T = B X, kept transposed (T[k] is column k) so that both passes read contiguous memory.
    Matrix T(p, Vector(n, 0.0));
    // Row i of B against every column of A fills entry i of each T[k], so the stores stride across
    // T while the reads stay sequential.
    for (std::size_t i = 0; i < n; ++i)
        many_dots(B[i].data(), A, 0, p, n, [&](std::size_t k, double s) { T[k][i] = s; });
    // A is still read below, so W must not be the same object as A. B is no longer needed once T
    // is complete.
    W.assign(p, Vector(p, 0.0));
    // Only k <= j is computed and each value is written to both places. With p = 3 that takes 1 +
    // 2 + 3 = 6 dot products instead of 9.
    for (std::size_t j = 0; j < p; ++j)
        many_dots(A[j].data(), T, 0, j + 1, n,
                  [&](std::size_t k, double s) { W[j][k] = W[k][j] = s; });
}

double At_B_A(const Vector& a, const Matrix& B) {
    if (B.empty()) throw Failure("Empty matrix! MatFunc::At_B_A");
    const std::size_t n = B.size();
    for (const Vector& row : B)
        if (row.size() != n) throw Failure("B is not square matrix! MatFunc::At_B_A");
    if (a.size() != n) throw Failure("The size of matrix and vector mismatch! MatFunc::At_B_A");
    // Called per test point on a small inverse: the column walk stays in cache and needs no
    // scratch.
    const double* pa = a.data();
    double total = 0.0;
    // s is a' times column i of B, then weighted by a[i]. For a = (1, 2) and B with rows (2, 1)
    // and (1, 3), s is 4 and then 7, giving 4 * 1 + 7 * 2 = 18.
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::size_t l = 0; l < n; ++l) s += pa[l] * B[l][i];
        total += s * pa[i];
    }
    return total;
}

void At_A(const Matrix& A, Matrix& W) {
    if (A.empty()) throw Failure("The column number of A matrix is zero! MatFunc::At_A");
    if (A[0].empty()) throw Failure("The row number of A matrix is zero! MatFunc::At_A");
    const std::size_t p = A.size(), n = A[0].size();
    for (const Vector& col : A)
        if (col.size() != n)
            throw Failure("The columns of A matrix differ in length! MatFunc::At_A");
    W.resize(p);  // refilled in place: no allocation when the next call has the same p
    // All rows need their full length before the first store, because row i also writes into the
    // later rows W[k]. W must not be A, whose columns are still to be read.
    for (Vector& w : W) w.assign(p, 0.0);
    // Row i starts at its diagonal entry and covers the p - i entries from there on; the entries
    // left of it were mirrored in by earlier rows.
    for (std::size_t i = 0; i < p; ++i)
        many_dots(A[i].data(), A, i, p - i, n,
                  [&](std::size_t k, double s) { W[i][k] = W[k][i] = s; });
}

void coeff_X(const std::vector<std::string>& labels, Matrix& W) {
    if (labels.empty()) throw Failure("Empty vector! MatFunc::coeff_X");
    std::unordered_map<std::string, std::size_t> level;
    // level.size() is evaluated before the insertion, so a new label gets the next free index, and
    // emplace leaves a repeated label's index alone. Labels a, b, a give a = 0 and b = 1.
    for (const std::string& label : labels) level.emplace(label, level.size());
    const std::size_t n = labels.size();
    W.assign(level.size(), Vector(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        const auto found = level.find(labels[i]);
        if (found == level.end()) throw Failure("Error! MatFunc::coeff_X");
        // Each observation sets exactly one column, so the columns add up to a vector of ones.
        // Labels a, b, a give the columns (1, 0, 1) and (0, 1, 0).
        W[found->second][i] = 1.0;
    }
}

void coeff_interaction(const Vector& v, const Matrix& M, Matrix& W) {
    if (M.empty() || v.size() != M[0].size())
        throw Failure(
            "The sizes of the vector and the matrix mismatch! MatFunc::coeff_interaction");
    W.resize(M.size());
    // Only the first column was compared with v above; comp_product checks each column again and
    // also rejects an empty v.
    for (std::size_t i = 0; i < M.size(); ++i) comp_product(M[i], v, W[i]);
}

void interact_coeff(const Matrix& M1, const Matrix& M2, Matrix& W) {
    if (M1.empty()) throw Failure("Empty matrix! MatFunc::interact_coeff");
    if (M2.empty()) throw Failure("Empty matrix! MatFunc::interact_coeff");
    const std::size_t n = M1[0].size();
    for (const Matrix* M : {&M1, &M2})
        for (const Vector& col : *M)
            if (col.size() != n)
                throw Failure("The two matrices mismatch! MatFunc::coeff_interaction");
    const std::size_t p = M1.size(), q = M2.size();
    W.resize(p * q);
    // With p = 2 and q = 3, the pair d = 1, i = 2 lands in W[2 * 2 + 1] = W[5], the last of the
    // six columns.
    for (std::size_t i = 0; i < q; ++i)
        for (std::size_t d = 0; d < p; ++d) comp_product(M1[d], M2[i], W[i * p + d]);
}

}  // namespace MatFunc

namespace mat_funcion {

void multi_multiply(const std::vector<Matrix>& M, Matrix& P) {
    if (M.empty()) throw Failure("Empty matrix! mat_funcion::multi_multiply!");
    const Matrix& first = M[0];
    if (first.empty()) throw Failure("Empty matrix! mat_funcion::multi_multiply");
    const std::size_t n = first.size();
    for (const Vector& row : first)
        if (row.size() != n) throw Failure("Not square matrix! mat_funcion::multi_multiply");
    if (M.size() == 1) {
        P = first;
        return;
    }
    // acc holds the product so far and P receives the next one. Working on a copy leaves the input
    // matrices untouched.
    Matrix acc = first;
    for (std::size_t m = 1; m < M.size(); ++m) {
        const Matrix& next = M[m];
        if (next.size() != n) throw Failure("Matrices size not equal! mat_funcion::multi_multiply");
        for (const Vector& row : next)
            if (row.size() != n) throw Failure("Not square matrix! mat_funcion::multi_multiply");
        // The loops below add into P, which after a swap still holds the previous left factor, so
        // it has to be zeroed for every multiplication.
        P.assign(n, Vector(n, 0.0));
        // h runs outside k so rows are read contiguously; each P[j][k] still sums h in order.
        for (std::size_t j = 0; j < n; ++j) {
            double* out = P[j].data();
            const double* left = acc[j].data();
            for (std::size_t h = 0; h < n; ++h) {
                const double x = left[h];
                const double* right = next[h].data();
                for (std::size_t k = 0; k < n; ++k) out[k] += x * right[k];
            }
        }
        // The new product becomes the left factor of the next round without copying. After the
        // last round it sits in acc, hence the final swap into P.
        acc.swap(P);
    }
    P.swap(acc);
}

}  // namespace mat_funcion

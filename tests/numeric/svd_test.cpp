/*
 * Checks the singular value decomposition and the pseudo-inverse in two ways: by the properties
 * the results must have, and by exact equality with plain_svd, a simple reference kept here.
 * plain_svd reduces the matrix to two diagonals with reflections, builds v and then u from the
 * reflection vectors left in a, and removes the upper diagonal with rotations. Because the
 * comparison is bit for bit, its order of sums and its choice between dividing and multiplying by
 * a reciprocal are part of the expected result. A Matrix here is a list of rows.
 */
#include "numeric/svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>

#include "tests/support/test_support.h"

namespace {

Matrix random_matrix(std::size_t rows, std::size_t cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    Matrix M(rows, Vector(cols));
    for (Vector& row : M)
        for (double& x : row) x = dist(gen);
    return M;
}

Matrix multiply(const Matrix& A, const Matrix& B) {
    Matrix P(A.size(), Vector(B[0].size(), 0.0));
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t k = 0; k < B.size(); ++k)
            for (std::size_t j = 0; j < B[0].size(); ++j) P[i][j] += A[i][k] * B[k][j];
    return P;
}

Matrix transpose(const Matrix& A) {
    Matrix T(A[0].size(), Vector(A.size()));
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t j = 0; j < A[0].size(); ++j) T[j][i] = A[i][j];
    return T;
}

double max_abs_difference(const Matrix& A, const Matrix& B) {
    double d = 0.0;
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t j = 0; j < A[i].size(); ++j) d = std::max(d, std::fabs(A[i][j] - B[i][j]));
    return d;
}

Matrix identity(std::size_t n) {
    Matrix I(n, Vector(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) I[i][i] = 1.0;
    return I;
}

// rows x cols of the given rank: a product of two thin random factors.
Matrix low_rank(std::size_t rows, std::size_t cols, std::size_t rank, unsigned seed) {
    return multiply(random_matrix(rows, rank, seed), random_matrix(rank, cols, seed + 1));
}

// The decomposition in its plain form, on the stored vectors themselves: each column's dot
// product is formed and applied before the next one's, and rotations run down whole columns.
// The kernels reorder memory only, so they must give these factors bit for bit.
struct PlainSvd {
    // The factors satisfy A = u * diag(w) * v', with v stored untransposed. w is not sorted: its
    // values stay in the order of their columns.
    Matrix u;
    Vector w;
    Matrix v;
};

double with_sign(double x, double y) {
    return y >= 0.0 ? std::fabs(x) : -std::fabs(x);
}

void rotate_columns(Matrix& x, std::size_t p, std::size_t q, double c, double s) {
    for (Vector& row : x) {
        const double y = row[p], z = row[q];
        row[p] = y * c + z * s;
        row[q] = z * c - y * s;
    }
}

PlainSvd plain_svd(Matrix a, double threshold) {
    const std::size_t m = a.size(), n = a[0].size();
    const auto tiny = [](double x) { return nearly_equal(x, 0.0); };
    Vector w(n, 0.0), e(n, 0.0);
    Matrix v(n, Vector(n, 0.0));
    double g = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t l = i + 1;
        // g and scale still hold the preceding row step's result, so e[i] is the entry above
        // diagonal i. In the first pass both are 0, which makes e[0] = 0, the stop that the later
        // search for a split relies on.
        e[i] = scale * g;
        g = scale = 0.0;
        if (i < m) {
            for (std::size_t k = i; k < m; ++k) scale += std::fabs(a[k][i]);
            // Dividing by the sum of magnitudes keeps the squares in range. A column whose sum is
            // tiny is skipped, which leaves g at 0 and gives w[i] = 0.
            if (!tiny(scale)) {
                double s = 0.0;
                for (std::size_t k = i; k < m; ++k) {
                    a[k][i] /= scale;
                    s += a[k][i] * a[k][i];
                }
                const double f = a[i][i];
                // g takes the sign opposite to f so that f - g adds magnitudes and loses no
                // digits. For a column (3, 4), scale is 7, g is -5/7, h is -40/49 and w becomes 7
                // * -5/7 = -5.
                g = -with_sign(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][i] = f - g;
                for (std::size_t j = l; j < n; ++j) {
                    double d = 0.0;
                    for (std::size_t k = i; k < m; ++k) d += a[k][i] * a[k][j];
                    const double fj = d / h;
                    for (std::size_t k = i; k < m; ++k) a[k][j] += fj * a[k][i];
                }
                for (std::size_t k = i; k < m; ++k) a[k][i] *= scale;
            }
        }
        w[i] = scale * g;
        g = scale = 0.0;
        if (i < m && l != n) {
            for (std::size_t k = l; k < n; ++k) scale += std::fabs(a[i][k]);
            if (!tiny(scale)) {
                double s = 0.0;
                for (std::size_t k = l; k < n; ++k) {
                    a[i][k] /= scale;
                    s += a[i][k] * a[i][k];
                }
                const double f = a[i][l];
                g = -with_sign(std::sqrt(s), f);
                const double h = f * g - s;
                a[i][l] = f - g;
                // From e[l] onwards the vector is free scratch space here: each of these entries
                // is overwritten by its own e[i] assignment in a later pass.
                for (std::size_t k = l; k < n; ++k) e[k] = a[i][k] / h;
                for (std::size_t j = l; j < m; ++j) {
                    double d = 0.0;
                    for (std::size_t k = l; k < n; ++k) d += a[j][k] * a[i][k];
                    for (std::size_t k = l; k < n; ++k) a[j][k] += d * e[k];
                }
                for (std::size_t k = l; k < n; ++k) a[i][k] *= scale;
            }
        }
    }
    // Builds v from the last column back. g is the superdiagonal entry e[i + 1] handed down by the
    // previous pass; the first pass does not read it because l == n.
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t l = i + 1;
        if (l < n) {
            // In a wide matrix no row reflection ran for i >= m, so e[i + 1] is 0 there and this
            // guard also keeps a[i] from being read beyond the last row.
            if (!tiny(g)) {
                // Two divisions stand in place of one by the product, which could underflow.
                for (std::size_t j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
                for (std::size_t j = l; j < n; ++j) {
                    double d = 0.0;
                    for (std::size_t k = l; k < n; ++k) d += a[i][k] * v[k][j];
                    for (std::size_t k = l; k < n; ++k) v[k][j] += d * v[k][i];
                }
            }
            for (std::size_t j = l; j < n; ++j) v[i][j] = v[j][i] = 0.0;
        }
        v[i][i] = 1.0;
        g = e[i];
    }
    for (std::size_t i = std::min(m, n); i-- > 0;) {
        const std::size_t l = i + 1;
        // Row i right of the diagonal held the reflection vector used for v, so this clearing has
        // to come after the loop that builds v.
        for (std::size_t j = l; j < n; ++j) a[i][j] = 0.0;
        if (!tiny(w[i])) {
            const double gi = 1.0 / w[i];
            for (std::size_t j = l; j < n; ++j) {
                double d = 0.0;
                for (std::size_t k = l; k < m; ++k) d += a[k][i] * a[k][j];
                const double f = (d / a[i][i]) * gi;
                for (std::size_t k = i; k < m; ++k) a[k][j] += f * a[k][i];
            }
            for (std::size_t j = i; j < m; ++j) a[j][i] *= gi;
        } else {
            for (std::size_t j = i; j < m; ++j) a[j][i] = 0.0;
        }
        a[i][i] += 1.0;
    }
    for (std::size_t k = n; k-- > 0;) {
        for (int sweep = 0;; ++sweep) {
            std::size_t l = k;
            bool cancel = false;
            for (;; --l) {  // e[0] is 0, so this stops at l = 0 at the latest
                // A negligible e[l] splits the matrix, leaving l to k as a block of its own. A
                // negligible w[l - 1] splits it too, once e[l] has been rotated away below.
                if (std::fabs(e[l]) < threshold) break;
                if (std::fabs(w[l - 1]) < threshold) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                // With c = 0 and s = 1 the first round moves e[l] whole into f and sets e[l] to 0.
                // The rotations then push the remainder along the row until it falls below the
                // threshold.
                double c = 0.0, s = 1.0;
                for (std::size_t i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) < threshold) break;
                    const double gi = w[i];
                    const double h = safe_hypot(f, gi);
                    w[i] = h;
                    // Multiplying by the reciprocal can round differently from a direct division.
                    // The second rotation of each sweep round does the same while the first one
                    // divides, and the bit-for-bit comparison depends on keeping that.
                    c = gi * (1.0 / h);
                    s = -f * (1.0 / h);
                    rotate_columns(a, l - 1, i, c, s);
                }
            }
            const double z = w[k];
            if (l == k) {
                // Negating w[k] and column k of v together leaves the product unchanged and makes
                // the singular value nonnegative.
                if (z < 0.0) {
                    w[k] = -z;
                    for (Vector& row : v) row[k] = -row[k];
                }
                break;
            }
            if (sweep == 300) break;
            double x = w[l], y = w[k - 1], gg = e[k - 1], h = e[k];
            // The shift comes from the bottom 2 by 2 corner of the block. The search gets to l < k
            // only after finding e[k] and w[k - 1] at or above the threshold in size.
            double f = ((y - z) * (y + z) + (gg - h) * (gg + h)) / (2.0 * h * y);
            gg = safe_hypot(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + with_sign(gg, f))) - h)) / x;
            double c = 1.0, s = 1.0;
            // Each round applies one rotation to columns j and i of v and one to the same columns
            // of a, chasing the stray entry made by the first rotation down to k.
            for (std::size_t j = l; j < k; ++j) {
                const std::size_t i = j + 1;
                gg = e[i];
                y = w[i];
                h = s * gg;
                gg = c * gg;
                double r = safe_hypot(f, h);
                e[j] = r;
                // safe_hypot gives 0 for tiny inputs; c and s then keep their former values,
                // because a division by r would give NaN or infinity.
                if (r != 0.0) {
                    c = f / r;
                    s = h / r;
                }
                f = x * c + gg * s;
                gg = gg * c - x * s;
                h = y * s;
                y *= c;
                rotate_columns(v, j, i, c, s);
                r = safe_hypot(f, h);
                w[j] = r;
                if (r != 0.0) {
                    c = f * (1.0 / r);
                    s = h * (1.0 / r);
                }
                f = c * gg + s * y;
                x = c * y - s * gg;
                rotate_columns(a, j, i, c, s);
            }
            // The first round stored a value in e[l] that does not belong to the block, so it is
            // cleared. f and x are the unfinished entries at the bottom, tested again in the next
            // sweep.
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
    return {a, w, v};
}

struct Shape {
    const char* name;
    Matrix A;
    std::size_t rank;
};

std::vector<Shape> shapes() {
    return {
        {"tall8x5", random_matrix(8, 5, 1), 5},
        {"square6", random_matrix(6, 6, 2), 6},
        {"column4x1", random_matrix(4, 1, 3), 1},
        {"tallRank2of7x5", low_rank(7, 5, 2, 4), 2},
        {"squareRank3of6", low_rank(6, 6, 3, 6), 3},
        {"squareRank1of4", low_rank(4, 4, 1, 8), 1},
        {"crossProductRank4of9",
         [] {
             const Matrix X = low_rank(30, 9, 4, 10);
             return multiply(transpose(X), X);
         }(),
         4},
    };
}

}  // namespace

TEST(SafeHypot, AvoidsOverflowAndTreatsTinyAsZero) {
    EXPECT_DOUBLE_EQ(safe_hypot(3.0, 4.0), 5.0);
    EXPECT_DOUBLE_EQ(safe_hypot(-4.0, 3.0), 5.0);
    // Squaring 1e300 directly would overflow to infinity.
    EXPECT_DOUBLE_EQ(safe_hypot(1e300, 1e300), std::sqrt(2.0) * 1e300);
    EXPECT_EQ(safe_hypot(0.0, 0.0), 0.0);
    EXPECT_EQ(safe_hypot(1e-17, 1e-17), 0.0);
}

TEST(Svdcmp, ReproducesTheMatrixWithOrthonormalFactors) {
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        Matrix U = shape.A, V;
        Vector w;
        nr_function::svdcmp(U, w, V, kSvdThreshold);
        const std::size_t m = shape.A.size(), n = shape.A[0].size();
        ASSERT_EQ(U.size(), m);
        ASSERT_EQ(w.size(), n);
        ASSERT_EQ(V.size(), n);
        Matrix UW = U;
        for (Vector& row : UW)
            for (std::size_t k = 0; k < n; ++k) row[k] *= w[k];
        // The absolute threshold accepts superdiagonal entries below 1e-8 as zero.
        EXPECT_LT(max_abs_difference(multiply(UW, transpose(V)), shape.A), kSvdThreshold);
        EXPECT_LT(max_abs_difference(multiply(transpose(V), V), identity(n)), 1e-12);
        EXPECT_LT(max_abs_difference(multiply(transpose(U), U), identity(n)), 1e-12);
        std::size_t above = 0;
        for (double x : w) {
            EXPECT_GE(x, 0.0);
            if (x > kSvdThreshold) ++above;
        }
        EXPECT_EQ(above, shape.rank);
    }
}

TEST(InverseSvdcmp, MeetsTheFourMoorePenroseConditions) {
    SvdWorkspace work;
    for (const Shape& shape : shapes()) {
        if (shape.A.size() != shape.A[0].size()) continue;
        SCOPED_TRACE(shape.name);
        const Matrix& A = shape.A;
        Matrix G = A;
        EXPECT_EQ(mat_function::inverse_svdcmp(G, kSvdThreshold), double(shape.rank));
        const Matrix AG = multiply(A, G), GA = multiply(G, A);
        EXPECT_LT(max_abs_difference(multiply(AG, A), A), 1e-9);
        EXPECT_LT(max_abs_difference(multiply(GA, G), G), 1e-9);
        EXPECT_LT(max_abs_difference(AG, transpose(AG)), 1e-9);
        EXPECT_LT(max_abs_difference(GA, transpose(GA)), 1e-9);

        // A shared workspace, reused across sizes, changes no bit of the result.
        Matrix H = A;
        // The square shapes have sizes 6, 6, 4 and 9 in turn, so contents left in work by a larger
        // or smaller matrix would show here.
        EXPECT_EQ(mat_function::inverse_svdcmp(H, kSvdThreshold, work), double(shape.rank));
        EXPECT_EQ(H, G);
    }
}

TEST(Svdcmp, KernelsGiveThePlainFactorsAndInverseBitForBit) {
    std::vector<Shape> cases = shapes();
    // Wide input, and columns whose scale is nonzero but below the tolerance: their reflections
    // are skipped.
    cases.push_back({"wide3x5", random_matrix(3, 5, 31), 3});
    Matrix faint = random_matrix(6, 6, 32);
    for (Vector& row : faint) row[2] = 1e-17;
    // Six entries of 1e-17 sum to 6e-17, below the 2^-52 tolerance. With row 4 and column 2
    // negligible a 5 by 5 block remains, hence rank 5.
    faint[4] = Vector(6, 1e-17);
    cases.push_back({"faintRowAndColumn6", faint, 5});
    // Sizes past the vector widths and the four-row chains, with their remainders.
    cases.push_back({"tall45x37", random_matrix(45, 37, 33), 37});
    const Matrix X = low_rank(90, 41, 29, 34);
    cases.push_back({"crossProductRank29of41", multiply(transpose(X), X), 29});
    for (const Shape& shape : cases) {
        SCOPED_TRACE(shape.name);
        const PlainSvd plain = plain_svd(shape.A, kSvdThreshold);
        Matrix U = shape.A, V;
        Vector w;
        nr_function::svdcmp(U, w, V, kSvdThreshold);
        EXPECT_EQ(U, plain.u);
        EXPECT_EQ(w, plain.w);
        EXPECT_EQ(V, plain.v);
        double rank = 0.0;
        for (double x : plain.w) rank += std::fabs(x) > kSvdThreshold ? 1.0 : 0.0;
        EXPECT_EQ(rank, double(shape.rank));

        const std::size_t n = shape.A.size();
        if (n != shape.A[0].size()) continue;
        Matrix G = shape.A;
        EXPECT_EQ(mat_function::inverse_svdcmp(G, kSvdThreshold), rank);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double s = 0.0;
                // The inverse is v * diag(1 / w) * u'. Terms with w at or below the threshold are
                // left out, since dividing by them would blow up rounding noise. k runs upwards
                // because the order of addition affects the last bits.
                for (std::size_t k = 0; k < n; ++k)
                    if (std::fabs(plain.w[k]) > kSvdThreshold)
                        s += plain.v[i][k] * plain.u[j][k] / plain.w[k];
                EXPECT_EQ(G[i][j], s) << i << ", " << j;
            }
    }
}

TEST(InverseSvdcmp, SmallCasesGiveTheirPseudoInverseAndRank) {
    // The all-ones matrix has one nonzero singular value, 2, with vectors (1, 1) / sqrt(2), so its
    // inverse entries are 1/2 * 1/2 = 0.25. The entry 1e-9 lies under the threshold and becomes 0,
    // not 1e9; -4 counts towards the rank by its magnitude.
    const struct {
        const char* name;
        Matrix A, inverse;
        double rank;
    } cases[] = {
        {"one by one", {{4}}, {{0.25}}, 1},
        {"all ones", {{1, 1}, {1, 1}}, {{0.25, 0.25}, {0.25, 0.25}}, 1},
        {"all zero", Matrix(3, Vector(3, 0.0)), Matrix(3, Vector(3, 0.0)), 0},
        {"tiny diagonal entry dropped", {{1e-9, 0}, {0, 1}}, {{0, 0}, {0, 1}}, 1},
        {"diagonal",
         {{2, 0, 0}, {0, -4, 0}, {0, 0, 0.5}},
         {{0.5, 0, 0}, {0, -0.25, 0}, {0, 0, 2}},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix A = c.A;
        EXPECT_EQ(mat_function::inverse_svdcmp(A, kSvdThreshold), c.rank);
        EXPECT_LT(max_abs_difference(A, c.inverse), 1e-14);
    }
}

TEST(InverseSvdcmp, InterceptWithIndicatorsThatSumToItHasRankTwo) {
    // X'X of (1, indicator of level a, indicator of level b) over five observations.
    const Matrix XtX = {{5, 2, 3}, {2, 2, 0}, {3, 0, 3}};
    Matrix G = XtX;
    EXPECT_EQ(mat_function::inverse_svdcmp(G, kSvdThreshold), 2.0);
    EXPECT_LT(max_abs_difference(multiply(multiply(XtX, G), XtX), XtX), 1e-12);
    // The fitted values of a response do not depend on which solution is used: X'y = (9, 4, 5)
    // gives the level means 2 and 5/3 back.
    const Vector Xty = {9, 4, 5};
    Vector b(3, 0.0);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) b[i] += G[i][j] * Xty[j];
    EXPECT_NEAR(b[0] + b[1], 2.0, 1e-12);
    EXPECT_NEAR(b[0] + b[2], 5.0 / 3.0, 1e-12);
}

TEST(InverseSvdcmp, RejectsWhatItCannotInvert) {
    // The ragged matrix has two rows and a first row of two values, so comparing the row count
    // with the first row's length would not reject it.
    const struct {
        const char* name;
        Matrix A;
    } cases[] = {
        {"empty", {}},
        {"two by three", {{1, 2, 3}, {4, 5, 6}}},
        {"ragged", {{1, 2}, {3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix A = c.A;
        EXPECT_EQ(failure_text([&] { mat_function::inverse_svdcmp(A, kSvdThreshold); }),
                  "Can not inverse this matrix! mat_function::inverse_svdcmp");
    }
    Matrix none, V;
    Vector w;
    EXPECT_EQ(failure_text([&] { nr_function::svdcmp(none, w, V, kSvdThreshold); }),
              "Can not SVD this matrix! nr_function::svdcmp");
}

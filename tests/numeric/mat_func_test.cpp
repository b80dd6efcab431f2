/*
 * Checks the matrix helpers against small hand-worked results, against plain loops on seeded
 * random data, and against the exact text of their failures. In most of the tests a Matrix is a
 * list of columns, so the outer index picks a column; the multi_multiply test reads it as rows.
 * Results come back through an output argument that often holds old contents, so a helper has to
 * replace what it finds there. Comparisons on random data are exact, which makes the order of
 * additions in the plain loops part of what is tested.
 */
#include "numeric/mat_func.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/failure.h"
#include "tests/support/test_support.h"

namespace {

// The fixed seed gives the same matrix on each run. The first argument sets the outer size, so
// random_matrix(p, n, 11) gives p columns of n values where the caller reads columns.
Matrix random_matrix(std::size_t rows, std::size_t cols, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-3.0, 3.0);
    Matrix M(rows, Vector(cols));
    for (Vector& row : M)
        for (double& x : row) x = dist(gen);
    return M;
}

}  // namespace

TEST(NearlyEqual, ToleranceIsTwoToTheMinusFiftyTwo) {
    // Doubles just above 1 are about 2.2e-16 apart, so 1.0 + 1e-16 rounds back to 1.0 and the two
    // arguments are identical.
    EXPECT_TRUE(nearly_equal(1.0, 1.0 + 1e-16));
    EXPECT_TRUE(nearly_equal(0.0, -1e-16));
    EXPECT_FALSE(nearly_equal(0.0, 1e-15));
    // The literal is 2^-52 itself: a difference equal to the tolerance already counts as unequal,
    // so the comparison is strict.
    EXPECT_FALSE(nearly_equal(0.0, 2.220446049250313e-16));
}

// Each row holds a call that must fail and the exact message expected from it. Where the arguments
// break two rules at once, the message shows which check runs first, so reordering the checks in a
// helper can break a row.
TEST(MatFunc, ShapeFaultsNameTheFaultInCheckOrder) {
    Vector w;
    Matrix W;
    const Matrix sq2 = {{1, 2}, {3, 4}};
    const Matrix col3 = {{1, 2, 3}};
    const struct {
        const char* name;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"dot both empty", [] { MatFunc::vec_multiply({}, {}); },
         "Empty vector! MatFunc::vec_multiply"},
        {"dot sizes differ",
         [] {
             MatFunc::vec_multiply({1, 2}, {1});
         },
         "Two vector mismatch! MatFunc::vec_multiply"},
        {"product second empty", [&] { MatFunc::comp_product({1}, {}, w); },
         "Empty vector! MatFunc::comp_product"},
        {"product sizes 3 and 2",
         [&] {
             MatFunc::comp_product({1, 2, 3}, {1, 2}, w);
         },
         "Two vector mismatch! MatFunc::comp_product"},
        {"XBX B empty before A empty", [&] { MatFunc::At_B_A(Matrix{}, Matrix{}, W); },
         "Empty matrix! MatFunc::At_B_A"},
        {"XBX A empty", [&] { MatFunc::At_B_A(Matrix{}, sq2, W); },
         "Empty matrix! MatFunc::At_B_A"},
        {"XBX B not square",
         [&] {
             // B is one column of two values, neither square nor as long as A's column of three;
             // the squareness check has to speak first.
             MatFunc::At_B_A(col3, Matrix{{1, 2}}, W);
         },
         "B is not square matrix! MatFunc::At_B_A"},
        {"XBX A rows differ", [&] { MatFunc::At_B_A(col3, sq2, W); },
         "The size of the two matrix mismatch! MatFunc::At_B_A"},
        {"XBX A ragged",
         [&] {
             MatFunc::At_B_A(Matrix{{1, 2}, {1}}, sq2, W);
         },
         "The size of the two matrix mismatch! MatFunc::At_B_A"},
        {"aBa B empty", [] { MatFunc::At_B_A(Vector{1}, Matrix{}); },
         "Empty matrix! MatFunc::At_B_A"},
        {"aBa B not square before size",
         [] {
             MatFunc::At_B_A(Vector{1}, Matrix{{1, 2}});
         },
         "B is not square matrix! MatFunc::At_B_A"},
        {"aBa size differs", [&] { MatFunc::At_B_A(Vector{1}, sq2); },
         "The size of matrix and vector mismatch! MatFunc::At_B_A"},
        {"XX no column", [&] { MatFunc::At_A(Matrix{}, W); },
         "The column number of A matrix is zero! MatFunc::At_A"},
        {"XX no row", [&] { MatFunc::At_A(Matrix{{}}, W); },
         "The row number of A matrix is zero! MatFunc::At_A"},
        {"XX ragged",
         [&] {
             MatFunc::At_A(Matrix{{1, 2}, {1}}, W);
         },
         "The columns of A matrix differ in length! MatFunc::At_A"},
        {"indicators of nothing", [&] { MatFunc::coeff_X({}, W); },
         "Empty vector! MatFunc::coeff_X"},
        {"interaction sizes differ",
         [&] {
             MatFunc::coeff_interaction({1, 2}, col3, W);
         },
         "The sizes of the vector and the matrix mismatch! MatFunc::coeff_interaction"},
        {"interaction no column",
         [&] {
             MatFunc::coeff_interaction({1, 2}, Matrix{}, W);
         },
         "The sizes of the vector and the matrix mismatch! MatFunc::coeff_interaction"},
        {"interaction ragged",
         [&] {
             // The size check in coeff_interaction lets this through because the first column
             // fits; the longer second column is caught in comp_product, whose name the message
             // carries.
             MatFunc::coeff_interaction({1}, Matrix{{1}, {1, 2}}, W);
         },
         "Two vector mismatch! MatFunc::comp_product"},
        {"interaction of empties", [&] { MatFunc::coeff_interaction({}, Matrix{{}}, W); },
         "Empty vector! MatFunc::comp_product"},
        {"interact first empty", [&] { MatFunc::interact_coeff(Matrix{}, Matrix{}, W); },
         "Empty matrix! MatFunc::interact_coeff"},
        {"interact second empty", [&] { MatFunc::interact_coeff(col3, Matrix{}, W); },
         "Empty matrix! MatFunc::interact_coeff"},
        {"interact lengths differ", [&] { MatFunc::interact_coeff(col3, sq2, W); },
         "The two matrices mismatch! MatFunc::coeff_interaction"},
        {"product of nothing", [&] { mat_funcion::multi_multiply({}, W); },
         "Empty matrix! mat_funcion::multi_multiply!"},
        {"product first empty",
         [&] { mat_funcion::multi_multiply(std::vector<Matrix>{Matrix{}}, W); },
         "Empty matrix! mat_funcion::multi_multiply"},
        {"product of one 2x3",
         [&] {
             mat_funcion::multi_multiply(std::vector<Matrix>{Matrix{{1, 2, 3}, {4, 5, 6}}}, W);
         },
         "Not square matrix! mat_funcion::multi_multiply"},
        {"product later size",
         [&] {
             mat_funcion::multi_multiply({sq2, Matrix{{1}}}, W);
         },
         "Matrices size not equal! mat_funcion::multi_multiply"},
        {"product later row",
         [&] {
             // Two rows match the first matrix, so the size check passes and the short second row
             // is reported as not square.
             mat_funcion::multi_multiply({sq2, Matrix{{1, 2}, {3}}}, W);
         },
         "Not square matrix! mat_funcion::multi_multiply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_text(c.call), c.text);
    }
}

TEST(MatFunc, IndicatorColumnsFollowFirstAppearance) {
    Matrix W = {{9, 9}};
    // x, y and z become columns 0, 1 and 2 in the order they first occur; x sets positions 0 and 2
    // of its column. The old two-value column in W must be gone.
    MatFunc::coeff_X({"x", "y", "x", "z"}, W);
    EXPECT_EQ(W, (Matrix{{1, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}));
    MatFunc::coeff_X({"mu", "mu", "mu"}, W);
    EXPECT_EQ(W, (Matrix{{1, 1, 1}}));
}

TEST(MatFunc, InteractionColumnsRunFirstFactorFastest) {
    const Matrix M1 = {{1, 2}, {3, 5}};
    const Matrix M2 = {{1, 0}, {0, 1}, {2, 3}};
    Matrix W;
    // Column i of M1 times column j of M2 lands at i + 2 * j. The last one, 1 + 2 * 2 = 5, is (3,
    // 5) times (2, 3), giving (6, 15).
    MatFunc::interact_coeff(M1, M2, W);
    EXPECT_EQ(W, (Matrix{{1, 0}, {3, 0}, {0, 2}, {0, 5}, {2, 6}, {6, 15}}));

    MatFunc::coeff_interaction({2, -1}, M1, W);
    EXPECT_EQ(W, (Matrix{{2, -2}, {6, -5}}));
}

TEST(MatFunc, CrossProductsAreSymmetricAndMatchThePlainSums) {
    // a0'B a0 = 9, a1'B a0 = 23 (the lower triangle wins over a0'B a1 = 19), a1'B a1 = 49.
    const Matrix A = {{1, 2}, {3, 4}};
    // B is read as B[row][column]: B a0 = (5, 2), and its product with a1 = (3, 4) is 23. Reading
    // B transposed would give 19 instead.
    const Matrix B = {{1, 2}, {0, 1}};
    Matrix W = {{7}};
    MatFunc::At_B_A(A, B, W);
    EXPECT_EQ(W, (Matrix{{9, 23}, {23, 49}}));
    EXPECT_EQ(MatFunc::At_B_A(Vector{1, 2}, B), 9.0);
    MatFunc::At_A(A, W);
    EXPECT_EQ(W, (Matrix{{5, 11}, {11, 25}}));

    // On random data the kernels give the plain loops' sums bit for bit.
    const std::size_t n = 37, p = 13;
    const Matrix X = random_matrix(p, n, 11);
    const Matrix Bn = random_matrix(n, n, 12);
    MatFunc::At_B_A(X, Bn, W);
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t k = 0; k <= j; ++k) {
            // T is Bn times column k and is complete before the product with column j starts.
            // Grouping the sums another way could change the last bits and fail the exact
            // comparison.
            std::vector<double> T(n);
            for (std::size_t l = 0; l < n; ++l) {
                double s = 0.0;
                for (std::size_t m = 0; m < n; ++m) s += Bn[l][m] * X[k][m];
                T[l] = s;
            }
            double s = 0.0;
            for (std::size_t l = 0; l < n; ++l) s += T[l] * X[j][l];
            EXPECT_EQ(W[j][k], s);
            EXPECT_EQ(W[k][j], s);
        }
    // p = 11 runs through blocks of eight, blocks of four and single columns.
    const Matrix X11 = random_matrix(11, n, 13);
    MatFunc::At_A(X11, W);
    ASSERT_EQ(W.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i)
        for (std::size_t k = 0; k < 11; ++k) {
            double s = 0.0;
            for (std::size_t m = 0; m < n; ++m) s += X11[i][m] * X11[k][m];
            EXPECT_EQ(W[i][k], s);
        }
    const Vector& a = X[0];
    // The vector overload sums down Bn's columns first and multiplies by a[i] afterwards, the
    // other way round from the matrix overload, so its rounding needs a reference of its own.
    double quad = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::size_t l = 0; l < n; ++l) s += a[l] * Bn[l][i];
        quad += s * a[i];
    }
    EXPECT_EQ(MatFunc::At_B_A(a, Bn), quad);
    EXPECT_EQ(MatFunc::vec_multiply(Vector{3}, Vector{-2}), -6.0);
}

TEST(MatFunc, ProductOfSeveralMatricesRunsLeftToRight) {
    const Matrix A = {{1, 2}, {3, 4}}, B = {{0, 1}, {1, 0}}, C = {{2, 0}, {0, 3}};
    Matrix P = {{5}};
    mat_funcion::multi_multiply(std::vector<Matrix>{A}, P);
    EXPECT_EQ(P, A);
    // A times B swaps A's columns to {{2, 1}, {4, 3}}, and C then scales them by 2 and 3. The
    // reverse order, C B A, would give {{6, 8}, {3, 6}}.
    mat_funcion::multi_multiply({A, B, C}, P);
    EXPECT_EQ(P, (Matrix{{4, 3}, {8, 9}}));

    const std::size_t n = 9;
    const Matrix R1 = random_matrix(n, n, 21), R2 = random_matrix(n, n, 22);
    mat_funcion::multi_multiply({R1, R2}, P);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < n; ++k) {
            double s = 0.0;
            for (std::size_t h = 0; h < n; ++h) s += R1[j][h] * R2[h][k];
            EXPECT_EQ(P[j][k], s);
        }
}

#include "henderson/hend3_st.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>

#include "app/threads.h"
#include "henderson/hend3_mt.h"
#include "henderson/hend3_permu.h"
#include "numeric/mat_func.h"
#include "numeric/random.h"
#include "numeric/stat_func.h"
#include "tests/support/test_support.h"

namespace {

Vector seeded_normals(int count, int& seed) {
    Vector v(static_cast<std::size_t>(count));
    for (double& x : v) x = normal_deviate(seed);
    return v;
}

// Residual sum of squares of y after projecting on the columns, by modified Gram-Schmidt; a
// column nearly in the span of the earlier ones is dropped. rank receives the columns kept.
double residual_ss(const Matrix& columns, const Vector& y, int& rank) {
    std::vector<Vector> basis;
    for (Vector v : columns) {
        const double start = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
        for (const Vector& q : basis) {
            const double c = std::inner_product(q.begin(), q.end(), v.begin(), 0.0);
            for (std::size_t i = 0; i < v.size(); ++i) v[i] -= c * q[i];
        }
        const double norm = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
        if (norm <= 1e-9 * start) continue;
        for (double& x : v) x /= norm;
        basis.push_back(v);
    }
    Vector r = y;
    for (const Vector& q : basis) {
        const double c = std::inner_product(q.begin(), q.end(), r.begin(), 0.0);
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= c * q[i];
    }
    rank = static_cast<int>(basis.size());
    return std::inner_product(r.begin(), r.end(), r.begin(), 0.0);
}

// A test object on y with the base terms pushed and fitted.
void prepare(Hend3_ST& test, const Vector& y, const std::vector<const Matrix*>& base) {
    test.init(y);
    test.SumSquareY();
    for (const Matrix* term : base) test.PushBackX(*term);
    test.FitBase();
}

Matrix ones(int n) {
    return Matrix{Vector(static_cast<std::size_t>(n), 1.0)};
}

}  // namespace

TEST(Hend3St, TwoGroupTestGivesSquaredTStatistic) {
    const Vector y = {4.1, 5.3, 3.8, 4.9, 5.0, 6.2, 7.1, 6.8, 5.9, 7.4, 6.6};
    const Matrix group = {{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}};
    const Matrix mean = ones(11);

    // Pooled two-sample t statistic.
    double sum[2] = {0, 0}, count[2] = {0, 0};
    for (std::size_t i = 0; i < y.size(); ++i)
        sum[int(group[0][i])] += y[i], ++count[int(group[0][i])];
    const double m0 = sum[0] / count[0], m1 = sum[1] / count[1];
    double ss = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double d = y[i] - (group[0][i] > 0 ? m1 : m0);
        ss += d * d;
    }
    const double s2 = ss / (y.size() - 2);
    const double t = (m1 - m0) / std::sqrt(s2 * (1 / count[0] + 1 / count[1]));

    Hend3_ST test;
    prepare(test, y, {&mean});
    double F = -1;
    const double p = test.FTest(group, F);
    EXPECT_NEAR(F, t * t, 1e-9 * t * t);
    EXPECT_DOUBLE_EQ(test.test_df(), 1.0);
    EXPECT_DOUBLE_EQ(test.error_df(), 9.0);
    EXPECT_NEAR(test.error_ms(), s2, 1e-12);
    EXPECT_GT(p, 0.0);
    EXPECT_LT(p, 0.01);
    EXPECT_EQ(test.column_count(), 1) << "the term is popped again";
}

TEST(Hend3St, NestedDesignsMatchProjectionWithCollinearColumn) {
    int seed = kFixedSeed;
    const int n = 40;
    const Matrix mean = ones(n);
    Matrix base = {seeded_normals(n, seed), seeded_normals(n, seed)};
    Matrix term = {seeded_normals(n, seed), Vector(n), seeded_normals(n, seed)};
    for (int i = 0; i < n; ++i) term[1][i] = base[0][i] - 2 * mean[0][i];  // in the base's span
    Vector y = seeded_normals(n, seed);
    for (int i = 0; i < n; ++i) y[i] += 3 + base[1][i] + 0.5 * term[0][i];

    int rank_base = 0, rank_full = 0;
    const double sse_base = residual_ss({mean[0], base[0], base[1]}, y, rank_base);
    const double sse_full =
        residual_ss({mean[0], base[0], base[1], term[0], term[1], term[2]}, y, rank_full);
    ASSERT_EQ(rank_base, 3);
    ASSERT_EQ(rank_full, 5);
    const double F_ref = ((sse_base - sse_full) / 2) / (sse_full / (n - 5));

    Hend3_ST test;
    prepare(test, y, {&mean, &base});
    double F = 0;
    const double p = test.FTest(term, F);
    EXPECT_NEAR(F, F_ref, 1e-9 * F_ref);
    EXPECT_DOUBLE_EQ(test.test_df(), 2.0);
    EXPECT_DOUBLE_EQ(test.error_df(), n - 5.0);
    EXPECT_NEAR(p, f_upper_tail(2, n - 5, F_ref), 1e-9);
    EXPECT_NEAR(test.base_rank(), 3.0, 0);
    EXPECT_NEAR(test.yy() - test.base_R(), sse_base, 1e-9 * sse_base);
}

TEST(Hend3St, DegenerateTestsGiveFZeroAndPOne) {
    const Vector y = {1.0, 2.5, 2.0, 4.0};
    const Matrix mean = ones(4);
    const struct {
        const char* name;
        Matrix term;
    } cases[] = {
        {"term inside the span of the base", {{2, 2, 2, 2}}},
        {"saturated model", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
        {"term without column", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hend3_ST test;
        prepare(test, y, {&mean});
        double F = -1;
        EXPECT_EQ(test.FTest(c.term, F), 1.0);
        EXPECT_EQ(F, 0.0);
        EXPECT_EQ(test.column_count(), 1) << "the base stays on the stack";
    }
}

TEST(Hend3St, MisuseRaisesTheClassMessages) {
    const Vector y = {1, 2, 3};
    const Matrix term = {{1, 1, 1}};
    EXPECT_EQ(failure_text([] {
                  Hend3_ST test;
                  test.init(Vector());
              }),
              "Y is a empty vector! Hend3_ST::init");
    EXPECT_EQ(failure_text([&] {
                  Hend3_ST test;
                  test.init(y);
                  test.PushBackX(term);
                  test.PopBackX(2);
              }),
              "Illegal operation! Hend3_ST::PopBackX");
    EXPECT_EQ(failure_text([&] {
                  Hend3_ST test;
                  test.init(y);
                  test.SumSquareY();
                  test.FitBase();
              }),
              "Can not inverse this matrix! mat_function::inverse_svdcmp");
}

TEST(Hend3St, ColumnOfAnotherLengthThanYIsRefusedByEveryFit) {
    // Every fit reads _n rows of each stacked column: one of another length must raise rather
    // than be read past its end, in the base fit and in the tests of all three classes.
    const Vector y = {1, 2, 3, 5};
    const Matrix mean = ones(4), shorter = {{1, 0, 1}}, empty_column = {Vector()};
    const char* const mismatch = "Two vector mismatch! MatFunc::vec_multiply";
    const struct {
        const char* name;
        const Matrix& base;
        const Matrix& term;
        const char* message;
    } cases[] = {
        {"short term", mean, shorter, mismatch},
        {"short base", shorter, mean, mismatch},
        {"empty column", mean, empty_column, "Empty vector! MatFunc::vec_multiply"},
    };
    const auto fit_and_test = [&y](Hend3_ST& test, const Matrix& base, const Matrix& term) {
        test.init(y);
        test.SumSquareY();
        test.PushBackX(base);
        test.FitBase();
        double F = 0;
        Vector all;
        test.FTest(term, F);
        test.TestAll(term, all);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Hend3_ST single;
        Hend3_MT multi;
        Hend3_Permu permu(3);
        for (Hend3_ST* test : {static_cast<Hend3_ST*>(&single), static_cast<Hend3_ST*>(&multi),
                               static_cast<Hend3_ST*>(&permu)}) {
            EXPECT_EQ(failure_text([&] { fit_and_test(*test, c.base, c.term); }), c.message);
        }
    }
}

TEST(Hend3St, PushAndPopKeepTermsApart) {
    const Matrix a = {{1, 1, 1}, {1, 2, 3}}, none, b = {{0, 1, 0}};
    Hend3_ST test;
    test.PushBackX(a);
    test.PushBackX(none);  // ignored: no size recorded
    test.PushBackX(b);
    EXPECT_EQ(test.term_count(), 2);
    EXPECT_EQ(test.column_count(), 3);
    test.PopBackX(1);
    EXPECT_EQ(test.column_count(), 2);
    test.PopBackX(1);
    EXPECT_EQ(test.column_count(), 0);
    test.PopBackX(0);
}

TEST(Hend3St, PrintDumpsResponseAndColumns) {
    const Vector y = {1.5, 2};
    const Matrix mean = {{1, 1}}, x = {{0, 3}, {4, 5}};
    Hend3_ST test;
    test.init(y);
    test.PushBackX(mean);
    test.PushBackX(x);
    std::ostringstream out;
    test.Print(out);
    EXPECT_EQ(out.str(),
              "_n = 2\nFactor level number: \n1 2 \nData lines: \n1.5 1 0 4 \n2 1 3 5 \n");
}

namespace {

// Four candidate terms on 60 observations: y = 2 x1 + x2 + noise and term 0 = x1 + x2 + 0.3 z
// with an independent z. Term 0 enters first, x1 next; x2 then enters through the z part of term
// 0, after which term 0 explains nothing more and leaves.
struct StepwiseFixture {
    int n = 60;
    Matrix mean = ones(60);
    std::vector<Matrix> terms;
    Vector y;
    StepwiseFixture() {
        int seed = kFixedSeed;
        const Vector x1 = seeded_normals(n, seed), x2 = seeded_normals(n, seed);
        const Vector z = seeded_normals(n, seed), junk = seeded_normals(n, seed);
        Vector combined(n);
        y.resize(n);
        for (int i = 0; i < n; ++i) {
            combined[i] = x1[i] + x2[i] + 0.3 * z[i];
            y[i] = 1 + 2 * x1[i] + x2[i] + 0.3 * normal_deviate(seed);
        }
        terms = {{combined}, {x1}, {x2}, {junk}};
    }
};

}  // namespace

TEST(Hend3St, StepwiseSelectEntersAndRemovesTerms) {
    StepwiseFixture f;
    Hend3_ST test;
    prepare(test, f.y, {&f.mean});
    // Single-term p-values, to show that term 0 is the first to enter.
    double F = 0, best = 2;
    int first = -1;
    for (int i = 0; i < 4; ++i) {
        const double p = test.FTest(f.terms[i], F);
        if (p < best) best = p, first = i;
    }
    ASSERT_EQ(first, 0);

    EXPECT_EQ(test.StepwiseSelect(f.terms, 0.01, 0.01), (std::vector<int>{1, 2}));
    EXPECT_EQ(test.column_count(), 1);
}

// The tests of a step run on several threads; the selection and what the object is left with
// (the last internal fit's base and the last test's values) must be those of one thread.
TEST(Hend3St, StepwiseSelectIsTheSameOnOneAndFourThreads) {
    StepwiseFixture f;
    struct Outcome {
        std::vector<int> selected;
        double base_R, base_rank, test_ms, test_df, error_ms, error_df;
        int columns;
    };
    auto select = [&](int threads) {
        Threads::set_count(threads);
        Hend3_ST test;
        prepare(test, f.y, {&f.mean});
        Outcome o;
        o.selected = test.StepwiseSelect(f.terms, 0.01, 0.01);
        o.base_R = test.base_R();
        o.base_rank = test.base_rank();
        o.test_ms = test.test_ms();
        o.test_df = test.test_df();
        o.error_ms = test.error_ms();
        o.error_df = test.error_df();
        o.columns = test.column_count();
        Threads::set_count(0);
        return o;
    };
    const Outcome one = select(1), four = select(4);
    EXPECT_EQ(four.selected, one.selected);
    EXPECT_EQ(four.base_R, one.base_R);
    EXPECT_EQ(four.base_rank, one.base_rank);
    EXPECT_EQ(four.test_ms, one.test_ms);
    EXPECT_EQ(four.test_df, one.test_df);
    EXPECT_EQ(four.error_ms, one.error_ms);
    EXPECT_EQ(four.error_df, one.error_df);
    EXPECT_EQ(four.columns, one.columns);
}

TEST(Hend3St, StepwiseSelectEdgeLevels) {
    StepwiseFixture f;
    Hend3_ST test;
    prepare(test, f.y, {&f.mean});
    EXPECT_TRUE(test.StepwiseSelect(f.terms, 0.0, 0.0).empty()) << "p_in 0 admits nothing";
    EXPECT_TRUE(test.StepwiseSelect({}, 0.05, 0.05).empty());
    prepare(test, f.y, {});
    EXPECT_EQ(test.StepwiseSelect({f.terms[1]}, 0.05, 0.05), (std::vector<int>{0}));
}

TEST(Hend3St, StepwiseSelectTakesTheFirstOfEqualPValues) {
    // Two copies of the strongest term tie; the later copy adds nothing once the first is in.
    StepwiseFixture f;
    Hend3_ST test;
    prepare(test, f.y, {&f.mean});
    EXPECT_EQ(test.StepwiseSelect({f.terms[3], f.terms[1], f.terms[1]}, 0.01, 0.01),
              (std::vector<int>{1}));
}

TEST(Hend3St, StepwiseSelectStopsOnACycle) {
    // A noise term with a middling p-value enters below p_in and leaves at or above p_out, so
    // the selection would alternate forever; the second entry repeats the history.
    StepwiseFixture f;
    Hend3_ST test;
    prepare(test, f.y, {&f.mean});
    double F = 0;
    const double p = test.FTest(f.terms[3], F);
    ASSERT_GE(p, 0.01);
    ASSERT_LT(p, 1.0);
    EXPECT_EQ(test.StepwiseSelect({f.terms[3]}, 1.0, 0.01), (std::vector<int>{0}));
}

namespace {

// R and the rank of a design through the toolkit's plain loops: At_A, the SVD inverse, X'y by
// vec_multiply and the quadratic form of At_B_A.
void plain_reduction(const Matrix& X, const Vector& y, double& R, double& rank) {
    Matrix XtX;
    MatFunc::At_A(X, XtX);
    rank = mat_function::inverse_svdcmp(XtX, kSvdThreshold);
    Vector Xty;
    for (const Vector& x : X) Xty.push_back(MatFunc::vec_multiply(x, y));
    R = MatFunc::At_B_A(Xty, XtX);
}

}  // namespace

// The cross-products run several sums side by side; every one must still be the plain loop's.
TEST(Hend3St, ReductionIsThePlainLoopsBitForBit) {
    int seed = kFixedSeed;
    const Vector y = seeded_normals(37, seed);
    for (int p = 1; p <= 9; ++p) {
        SCOPED_TRACE(std::to_string(p) + " columns");
        Matrix X;
        for (int j = 0; j < p; ++j) X.push_back(seeded_normals(37, seed));
        Hend3_ST test;
        test.init(y);
        test.SumSquareY();
        test.PushBackX(X);
        double R = 0, rank = 0, plain_R = 0, plain_rank = 0;
        test.Reduction(R, rank);
        plain_reduction(X, y, plain_R, plain_rank);
        EXPECT_EQ(R, plain_R);
        EXPECT_EQ(rank, plain_rank);
    }
}

// After a base fit the base's block of X'X and its X'y are taken from that fit (and a term of
// eight to 64 columns forms its products side by side); a test's reduction must still be the
// plain loops' over the whole design, and a new base fit must replace what was kept.
TEST(Hend3St, ReductionOverAFittedBaseIsThePlainLoopsBitForBit) {
    for (int columns : {3, 8, 13, 24, 64, 65}) {
        SCOPED_TRACE(std::to_string(columns) + " term columns");
        int seed = kFixedSeed;
        const Vector y = seeded_normals(97, seed);
        Matrix base, other_base, term;
        for (int j = 0; j < 6; ++j) base.push_back(seeded_normals(97, seed));
        for (int j = 0; j < 5; ++j) other_base.push_back(seeded_normals(97, seed));
        for (int j = 0; j < columns; ++j) term.push_back(seeded_normals(97, seed));
        Hend3_ST test;
        test.init(y);
        test.SumSquareY();
        for (const Matrix* b : {&base, &other_base}) {
            if (b == &other_base) test.PopBackX(1), test.PushBackX(other_base);
            if (b == &base) test.PushBackX(base);
            test.FitBase();
            Matrix full = *b;
            full.insert(full.end(), term.begin(), term.end());
            double plain_R = 0, plain_rank = 0, R = 0, rank = 0;
            plain_reduction(*b, y, plain_R, plain_rank);
            EXPECT_EQ(test.base_R(), plain_R);
            test.PushBackX(term);
            test.Reduction(R, rank);
            test.PopBackX(1);
            plain_reduction(full, y, plain_R, plain_rank);
            EXPECT_EQ(R, plain_R);
            EXPECT_EQ(rank, plain_rank);
        }
    }
}

namespace {

// The p-value of FTest(term) against base, every fit formed afresh by the plain loops.
struct PlainTest {
    double base_R = 0, base_rank = 0, test_ms = 0, test_df = 0, error_ms = 0, error_df = 0;
    double p(const Matrix& base, const Matrix& term, const Vector& y) {
        double yy = 0, R = 0, rank = 0;
        for (double v : y) yy += v * v;
        Matrix full = base;
        full.insert(full.end(), term.begin(), term.end());
        plain_reduction(full, y, R, rank);
        error_ms = std::fabs(yy - R);
        const double SS = std::fabs(R - base_R);
        error_df = static_cast<double>(y.size()) - rank;
        test_df = std::fabs(rank - base_rank);
        test_ms = R;
        if (degenerate_statistic(test_df) || degenerate_statistic(error_df)) return 1.0;
        test_ms = SS / test_df;
        error_ms /= error_df;
        const bool zero = degenerate_statistic(test_ms) || degenerate_statistic(error_ms);
        return f_upper_tail(test_df, error_df, zero ? 0.0 : test_ms / error_ms);
    }
    // Base = fixed columns plus the selected terms except the one at skip, fitted.
    Matrix fit(const Matrix& fixed, const std::vector<Matrix>& terms,
               const std::vector<int>& selected, std::size_t skip, const Vector& y) {
        Matrix base = fixed;
        for (std::size_t s = 0; s < selected.size(); ++s)
            if (s != skip)
                base.insert(base.end(), terms[selected[s]].begin(), terms[selected[s]].end());
        plain_reduction(base, y, base_R, base_rank);
        return base;
    }
};

// Forward-backward selection with cycle detection, written out plainly over PlainTest.
std::vector<int> plain_stepwise(const Matrix& fixed, const std::vector<Matrix>& terms,
                                const Vector& y, double level, PlainTest& test) {
    std::vector<int> candidates(terms.size()), selected;
    std::iota(candidates.begin(), candidates.end(), 0);
    std::vector<std::vector<int>> history;
    while (!candidates.empty()) {
        const Matrix base = test.fit(fixed, terms, selected, selected.size(), y);
        std::size_t best = 0;
        double best_p = 2;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            const double p = test.p(base, terms[candidates[c]], y);
            if (p < best_p) best_p = p, best = c;
        }
        if (!(best_p < level)) break;
        selected.push_back(candidates[best]);
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));
        if (std::find(history.begin(), history.end(), selected) != history.end()) break;
        history.push_back(selected);
        while (!selected.empty()) {
            std::size_t worst = 0;
            double worst_p = -1;
            for (std::size_t s = 0; s < selected.size(); ++s) {
                const Matrix others = test.fit(fixed, terms, selected, s, y);
                const double p = test.p(others, terms[selected[s]], y);
                if (p > worst_p) worst_p = p, worst = s;
            }
            if (!(worst_p >= level)) break;
            candidates.push_back(selected[worst]);
            selected.erase(selected.begin() + static_cast<std::ptrdiff_t>(worst));
        }
    }
    return selected;
}

}  // namespace

// The selection forms each product once and repeats fits it has made: the selection and the
// values of its last fit and test must be those of fits formed afresh, on one thread and on
// four. Terms of three columns: signal, noise, an exact copy of a signal term, and one with a
// column in the base (indicators that sum to the mean are in the base as well).
TEST(Hend3St, StepwiseSelectIsTheSelectionOfFreshFits) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int seed = kFixedSeed - round;
        const int n = 90;
        Matrix fixed = ones(n);
        fixed.push_back(Vector(n)), fixed.push_back(Vector(n));
        for (int i = 0; i < n; ++i) fixed[1][i] = i % 3 == 0, fixed[2][i] = i % 3 != 0;
        std::vector<Matrix> terms(7);
        for (Matrix& term : terms)
            for (int c = 0; c < 3; ++c) term.push_back(seeded_normals(n, seed));
        terms[5] = terms[1];
        terms[6][2] = fixed[1];
        Vector y = seeded_normals(n, seed);
        for (int i = 0; i < n; ++i)
            y[i] += 0.5 * terms[1][0][i] - 0.4 * terms[3][2][i] + 0.3 * terms[6][0][i] +
                    0.25 * round * terms[4][1][i];
        PlainTest plain;
        const std::vector<int> expected = plain_stepwise(fixed, terms, y, 0.05, plain);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Threads::set_count(threads);
            Hend3_ST test;
            prepare(test, y, {&fixed});
            EXPECT_EQ(test.StepwiseSelect(terms, 0.05, 0.05), expected);
            EXPECT_EQ(test.base_R(), plain.base_R);
            EXPECT_EQ(test.base_rank(), plain.base_rank);
            EXPECT_EQ(test.test_ms(), plain.test_ms);
            EXPECT_EQ(test.test_df(), plain.test_df);
            EXPECT_EQ(test.error_ms(), plain.error_ms);
            EXPECT_EQ(test.error_df(), plain.error_df);
            Threads::set_count(0);
        }
    }
}

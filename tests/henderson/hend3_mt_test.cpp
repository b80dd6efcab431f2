#include "henderson/hend3_mt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <string>

#include "app/threads.h"
#include "henderson/hend3_permu.h"
#include "henderson/hend3_st.h"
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

Matrix ones(int n) {
    return Matrix{Vector(static_cast<std::size_t>(n), 1.0)};
}

// A multi-response test whose base is the empty model (R = 0, rank 0), as Hend3_Permu leaves
// it; its responses are the caller's separate vectors.
class EmptyBaseMT : public Hend3_MT {
public:
    void zero_base() {
        _base_R_list.assign(static_cast<std::size_t>(_response_count), 0.0);
        _base_rank = 0.0;
    }
};

// A permutation set of T on y over the base (borrows both).
std::unique_ptr<Hend3_Permu> permutations_of(const Vector& y, const Matrix& base, int T) {
    auto permu = std::make_unique<Hend3_Permu>(T);
    permu->init(y);
    permu->SumSquareY();
    permu->PushBackX(base);
    permu->FitBase();
    return permu;
}

struct Design {
    int n = 30;
    Matrix mean = ones(30);
    Matrix covariate;
    Matrix term;
    Vector y;
    Design() {
        int seed = kFixedSeed;
        covariate = {seeded_normals(n, seed)};
        term = {seeded_normals(n, seed), seeded_normals(n, seed), Vector(n)};
        y = seeded_normals(n, seed);
        for (int i = 0; i < n; ++i) {
            term[0][i] += 0.8 * covariate[0][i];   // the term is correlated with the base
            term[2][i] = term[0][i] + term[1][i];  // and rank-deficient
            y[i] += 2 + covariate[0][i] + 0.4 * term[1][i];
        }
    }
};

}  // namespace

TEST(Hend3Mt, InitChecksEverySize) {
    const Vector a(10, 1.0), b(10, 2.0), c(9, 3.0);
    Hend3_MT test;
    test.init(a);
    test.init(b);
    EXPECT_EQ(test.response_count(), 2);
    EXPECT_EQ(test.n(), 10);
    EXPECT_EQ(failure_text([&] { test.init(c); }), "The size of Y and _n mismatch! Hend3_MT::init");
    EXPECT_EQ(failure_text([&] { test.init(Vector()); }), "Y is a empty vector! Hend3_MT::init");
    EXPECT_EQ(test.response_count(), 2);
}

TEST(Hend3Mt, EachResponseGetsTheSingleResponseStatistic) {
    Design d;
    Vector y2 = d.y, y3 = d.y;
    for (int i = 0; i < d.n; ++i) y3[i] = d.y[(i * 7) % d.n] * 1.5;
    const Vector* responses[] = {&d.y, &y2, &y3};

    Hend3_MT multi;
    for (const Vector* y : responses) multi.init(*y);
    multi.SumSquareY();
    multi.PushBackX(d.mean);
    multi.PushBackX(d.covariate);
    multi.FitBase();
    Vector F;
    multi.TestAll(d.term, F);
    ASSERT_EQ(F.size(), 3u);
    EXPECT_EQ(F[0], F[1]) << "equal responses, equal statistics";
    EXPECT_EQ(multi.column_count(), 2);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Hend3_ST single;
        single.init(*responses[i]);
        single.SumSquareY();
        single.PushBackX(d.mean);
        single.PushBackX(d.covariate);
        single.FitBase();
        double F_single = 0;
        single.FTest(d.term, F_single);
        EXPECT_GT(F_single, 0.0);
        EXPECT_EQ(F[i], F_single);
        EXPECT_EQ(multi.test_df(), single.test_df());
        EXPECT_EQ(multi.error_df(), single.error_df());
    }
    Vector F_none;
    multi.TestAll(Matrix(), F_none);
    EXPECT_EQ(F_none, Vector(3, 0.0)) << "a term without column tests nothing";
    EXPECT_EQ(multi.column_count(), 2) << "and takes no base column off the stack";

    double F_first = 0;
    multi.FitBase();
    multi.FTest(d.term, F_first);
    EXPECT_EQ(F_first, F[0]) << "FTest works on the first response";
}

TEST(Hend3Mt, PrintListsEveryResponse) {
    const Vector y1 = {1, 2}, y2 = {3, 4.5};
    const Matrix x = {{1, 1}};
    Hend3_MT test;
    test.init(y1);
    test.init(y2);
    test.PushBackX(x);
    std::ostringstream out;
    test.Print(out);
    EXPECT_EQ(out.str(), "_n = 2\nfactor level number: \n1 \ndata lines: \n1 3 1 \n2 4.5 1 \n");
}

TEST(Hend3Permu, ResponsesAreTheResidualsAndTheirShuffles) {
    Design d;
    const int T = 5;
    Hend3_Permu permu(T);
    permu.init(d.y);
    permu.SumSquareY();
    permu.PushBackX(d.mean);
    permu.PushBackX(d.covariate);
    permu.FitBase();
    EXPECT_EQ(permu.response_count(), T + 1);
    EXPECT_EQ(permu.column_count(), 0);
    EXPECT_EQ(permu.term_count(), 0);
    EXPECT_EQ(permu.base_rank(), 0.0);

    // Residuals of y on mean and covariate, by the normal equations of a simple regression.
    double mx = 0, my = 0;
    for (int i = 0; i < d.n; ++i) mx += d.covariate[0][i] / d.n, my += d.y[i] / d.n;
    double sxy = 0, sxx = 0;
    for (int i = 0; i < d.n; ++i) {
        sxy += (d.covariate[0][i] - mx) * (d.y[i] - my);
        sxx += (d.covariate[0][i] - mx) * (d.covariate[0][i] - mx);
    }
    Vector r(d.n);
    for (int i = 0; i < d.n; ++i) r[i] = d.y[i] - my - sxy / sxx * (d.covariate[0][i] - mx);

    Vector residual(d.n);
    for (int m = 0; m < d.n; ++m) {
        EXPECT_NEAR(permu.response_value(0, m), r[m], 1e-12);
        residual[m] = permu.response_value(0, m);
    }
    Matrix shuffled;
    MatFunc::ShuffleVec(residual, T, shuffled);
    for (int t = 0; t < T; ++t) {
        for (int m = 0; m < d.n; ++m) EXPECT_EQ(permu.response_value(t + 1, m), shuffled[t][m]);
        EXPECT_NEAR(permu.yy_list()[t + 1], permu.yy_list()[0], 1e-12 * permu.yy_list()[0]);
        EXPECT_EQ(permu.base_R_list()[t + 1], 0.0);
    }
}

TEST(Hend3Permu, TestAllMatchesSeparateResponsesExactly) {
    // The permutation block is walked row by row; its statistics must be bit-equal to those of
    // the same responses held as separate vectors, and a second object of another size in
    // between must not disturb the reused permutations.
    const int T = 40;
    for (int n : {30, 17, 30}) {
        SCOPED_TRACE(n);
        Design d;
        Vector y(d.y.begin(), d.y.begin() + n);
        Matrix mean = ones(n), term = d.term;
        for (Vector& column : term) column.resize(n);

        Hend3_Permu permu(T);
        permu.init(y);
        permu.SumSquareY();
        permu.PushBackX(mean);
        permu.FitBase();
        Vector F_block;
        permu.TestAll(term, F_block);

        std::vector<Vector> copies(T + 1, Vector(n));
        for (int i = 0; i <= T; ++i) {
            for (int m = 0; m < n; ++m) copies[i][m] = permu.response_value(i, m);
        }
        Matrix shuffled;
        MatFunc::ShuffleVec(copies[0], T, shuffled);
        EXPECT_EQ(Matrix(copies.begin() + 1, copies.end()), shuffled);

        EXPECT_EQ(permu.test_df(), 2.0);
        EXPECT_EQ(permu.error_df(), n - 2.0) << "the base columns are not counted again";

        EmptyBaseMT plain;
        for (const Vector& c : copies) plain.init(c);
        plain.SumSquareY();
        EXPECT_EQ(permu.yy_list(), plain.yy_list());
        plain.zero_base();
        Vector F_plain;
        plain.TestAll(term, F_plain);
        EXPECT_EQ(F_block, F_plain);

        // Six columns: one full group of four and one short group.
        Matrix wide = term;
        for (const Vector& column : term) {
            wide.push_back(column);
            for (double& v : wide.back()) v = v * v;
        }
        permu.TestAll(wide, F_block);
        plain.TestAll(wide, F_plain);
        EXPECT_EQ(F_block, F_plain);
        EXPECT_EQ(permu.test_df(), 5.0);
    }
}

TEST(Hend3Permu, ObservedStatisticDiffersFromTheRefittedTest) {
    Design d;
    Hend3_Permu permu(3);
    permu.init(d.y);
    permu.SumSquareY();
    permu.PushBackX(d.mean);
    permu.PushBackX(d.covariate);
    permu.FitBase();
    Vector F;
    permu.TestAll(d.term, F);

    Hend3_ST single;
    single.init(d.y);
    single.SumSquareY();
    single.PushBackX(d.mean);
    single.PushBackX(d.covariate);
    single.FitBase();
    double F_single = 0;
    single.FTest(d.term, F_single);
    EXPECT_GT(F[0], 0.0);
    EXPECT_GT(std::fabs(F[0] - F_single), 1e-6 * F_single);
}

TEST(Hend3Permu, TooShortResidualRaisesTheShuffleMessage) {
    const Vector y = {3.0};
    const Matrix mean = ones(1);
    Hend3_Permu permu(10);
    permu.init(y);
    permu.SumSquareY();
    permu.PushBackX(mean);
    EXPECT_EQ(failure_text([&] { permu.FitBase(); }),
              "The size of vector to be shuffled should not be less than 2! MatFunc::ShuffleVec");
}

TEST(Hend3Permu, CriticalFIsTheMeanAroundTheQuantile) {
    const struct {
        const char* name;
        int T;
        double alpha;
        double expected;  // maxima are a shuffled 1 ... T
    } cases[] = {
        {"T 1000 at 0.05: 950th and 951st", 1000, 0.05, 950.5},
        {"T 20 at 0.1: 18th and 19th", 20, 0.1, 18.5},
        {"T 1 has a single maximum", 1, 0.05, 1.0},
        {"idx clamped below", 2, 0.9, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vector maxima;
        for (int i = c.T; i >= 1; --i) maxima.push_back(i);
        std::swap(maxima.front(), maxima[maxima.size() / 2]);
        EXPECT_EQ(permutation_critical_F(maxima, c.alpha), c.expected);
        EXPECT_TRUE(std::is_sorted(maxima.begin(), maxima.end()));
    }
}

// One scan step on either test object: the observed F and what it leaves for the threshold.
TEST(ScanTest, RecordsThePValueOrRaisesOnlySmallerMaxima) {
    Design d;
    Hend3_ST plain;
    plain.init(d.y);
    plain.SumSquareY();
    plain.PushBackX(d.mean);
    plain.FitBase();
    Vector p_values{0.5}, untouched{7.0}, scratch;
    double F = 0.0;
    const double p = plain.FTest(d.term, F);
    EXPECT_EQ(scan_test(plain, d.term, 0, p_values, untouched, scratch), F);
    EXPECT_EQ(p_values, (Vector{0.5, p}));
    EXPECT_EQ(untouched, Vector{7.0});

    const int T = 5;
    Hend3_Permu permu(T);
    permu.init(d.y);
    permu.SumSquareY();
    permu.PushBackX(d.mean);
    permu.FitBase();
    Vector all;
    permu.TestAll(d.term, all);
    // Half the maxima start above their permutation's F, half below.
    Vector maxima(T);
    for (int i = 0; i < T; ++i) maxima[i] = all[i + 1] + (i % 2 == 0 ? 1.0 : -1.0);
    Vector expected = maxima;
    for (int i = 1; i < T; i += 2) expected[i] = all[i + 1];
    Vector no_p;
    EXPECT_EQ(scan_test(permu, d.term, T, no_p, maxima, scratch), all[0]);
    EXPECT_EQ(maxima, expected);
    EXPECT_TRUE(no_p.empty());
}

TEST(ScanTest, ThresholdByFdrOrPermutation) {
    // FDR: the largest p(k) <= k q / m over the sorted p-values.
    const Vector p_values = {0.001, 0.2, 0.03, 0.5};
    Vector maxima;
    double critical_p = 0.0, critical_F = 0.0;
    scan_critical_values(0, p_values, maxima, 4, 20, 0.1, critical_p, critical_F);
    EXPECT_EQ(critical_p, StatFunc::ControlFDR(p_values, 0.1));
    EXPECT_EQ(critical_F, f_critical_value(4, 20, critical_p));

    maxima = {5, 1, 4, 2, 3, 9, 8, 7, 6, 10};
    scan_critical_values(10, p_values, maxima, 4, 20, 0.1, critical_p, critical_F);
    EXPECT_EQ(critical_F, 9.5);  // idx 9: the 9th and 10th smallest
    EXPECT_EQ(critical_p, f_upper_tail(4, 20, 9.5));
    EXPECT_TRUE(std::is_sorted(maxima.begin(), maxima.end()));
}

// TestEach reads the responses once for all terms, in runs of rows; each term's statistics must
// still be those of its own TestAll and of the plain loops over separate responses, on a block
// longer than one run and with a last panel short of responses.
TEST(Hend3Permu, TestEachIsTestAllOfEveryTerm) {
    const int n = 600, T = 10;
    int seed = kFixedSeed;
    const Vector y = seeded_normals(n, seed);
    const Matrix mean = ones(n);
    std::vector<Matrix> terms;
    for (int width : {4, 3, 8, 1}) {
        terms.emplace_back();
        for (int j = 0; j < width; ++j) terms.back().push_back(seeded_normals(n, seed));
    }
    const std::unique_ptr<Hend3_Permu> fitted = permutations_of(y, mean, T);
    Hend3_Permu& permu = *fitted;
    std::vector<Vector> each;
    permu.TestEach(terms, each);
    ASSERT_EQ(each.size(), terms.size());

    std::vector<Vector> copies(T + 1, Vector(n));
    for (int i = 0; i <= T; ++i) {
        for (int m = 0; m < n; ++m) copies[i][m] = permu.response_value(i, m);
    }
    EmptyBaseMT plain;
    for (const Vector& c : copies) plain.init(c);
    plain.SumSquareY();
    plain.zero_base();
    for (std::size_t k = 0; k < terms.size(); ++k) {
        SCOPED_TRACE(k);
        Vector F_one, F_plain;
        permu.TestAll(terms[k], F_one);
        plain.TestAll(terms[k], F_plain);
        EXPECT_EQ(each[k], F_one);
        EXPECT_EQ(each[k], F_plain);
    }

    // With base columns on the stack (separate responses): each term against base and term.
    Hend3_MT mt;
    for (const Vector& c : copies) mt.init(c);
    mt.SumSquareY();
    mt.PushBackX(mean);
    mt.PushBackX(terms[1]);
    mt.FitBase();
    mt.TestEach(terms, each);
    for (std::size_t k = 0; k < terms.size(); ++k) {
        Vector F_one;
        mt.TestAll(terms[k], F_one);
        EXPECT_EQ(each[k], F_one) << k;
    }
    EXPECT_EQ(mt.column_count(), 4) << "the stack is as before";
}

// scan_terms hands batches of terms to several threads, each on its own share of the fitted
// base; every figure must be that of scan_test on each term in order, on one thread or four.
TEST(ScanTest, ScanTermsOnAnyThreadCountIsScanTestInOrder) {
    Design d;
    std::vector<Matrix> terms(29);
    int seed = kFixedSeed;
    // Columns that take one value per class of rows (three classes), so that runs of them go
    // through the classes.
    for (Matrix& term : terms) {
        term.assign(3, Vector(d.n));
        for (Vector& column : term) {
            const Vector values = seeded_normals(3, seed);
            for (int m = 0; m < d.n; ++m) column[m] = values[(m * 7) % 3];
        }
    }
    for (int T : {0, 7}) {
        SCOPED_TRACE("T = " + std::to_string(T));
        auto fitted = [&] {
            std::unique_ptr<Hend3_ST> test = new_base_test(d.y, T, d.mean, Matrix(), Matrix());
            test->PushBackX(d.covariate);
            test->FitBase();
            return test;
        };
        std::unique_ptr<Hend3_ST> serial = fitted();
        Vector F_serial, p_serial, maxima_serial(T, 0.0), scratch;
        for (const Matrix& term : terms) {
            F_serial.push_back(scan_test(*serial, term, T, p_serial, maxima_serial, scratch));
        }
        // Without runs, and with runs of terms (through their classes where they pay).
        const std::vector<std::size_t> runs = {0, 5, 9, 10, 27};
        for (const std::vector<std::size_t>* by : {static_cast<decltype(&runs)>(nullptr), &runs}) {
            for (int threads : {1, 4}) {
                SCOPED_TRACE(std::to_string(threads) + " threads" + (by ? ", runs" : ""));
                Threads::set_count(threads);
                std::unique_ptr<Hend3_ST> test = fitted();
                Vector F(terms.size()), p(T > 0 ? 0 : terms.size()), maxima(T, 0.0);
                double test_df = 0, error_df = 0;
                scan_terms(
                    *test, terms.size(), T, [&](std::size_t k, Matrix& X) { X = terms[k]; },
                    F.data(), p.data(), maxima, test_df, error_df, by);
                EXPECT_EQ(F, F_serial);
                EXPECT_EQ(p, p_serial);
                EXPECT_EQ(maxima, maxima_serial);
                EXPECT_EQ(test_df, serial->test_df());
                EXPECT_EQ(error_df, serial->error_df());
            }
        }
        Threads::set_count(0);
    }
}

namespace {

// Terms whose columns are functions of a class of each row, as the test points of one interval
// are functions of the genotypes at its markers: runs of terms on shared classes, and one run of
// continuous columns (no classes to gain from).
struct ClassTerms {
    std::vector<Matrix> terms;
    std::vector<std::size_t> runs;
    ClassTerms(int n, int& seed) {
        const struct {
            int classes;  // 0: continuous columns
            int terms;
            int columns;
        } layout[] = {{12, 3, 4}, {30, 2, 3}, {0, 2, 4}};
        for (const auto& run : layout) {
            runs.push_back(terms.size());
            std::vector<int> row_class(static_cast<std::size_t>(n));
            for (int& c : row_class) {
                c = run.classes > 0 ? static_cast<int>(uniform_deviate(seed) * run.classes) : 0;
            }
            for (int k = 0; k < run.terms; ++k) {
                Matrix term;
                for (int j = 0; j < run.columns; ++j) {
                    const Vector values = seeded_normals(run.classes, seed);
                    Vector column(static_cast<std::size_t>(n));
                    for (int m = 0; m < n; ++m) {
                        column[m] = run.classes > 0 ? values[row_class[m]] : normal_deviate(seed);
                    }
                    term.push_back(column);
                }
                terms.push_back(term);
            }
        }
    }
};

}  // namespace

// RaiseMaxima bounds the permutation statistics through class sums and forms exactly only those
// that may raise a maximum: the observed F and every maximum must be bit for bit what TestEach
// followed by raising the maxima gives, whatever the maxima start from.
TEST(Hend3Permu, RaiseMaximaIsTestEachThenTheMaxima) {
    const int n = 600, T = 37;  // rows beyond one run of the kernels, a last panel short
    int seed = kFixedSeed;
    Vector y = seeded_normals(n, seed);
    const ClassTerms fixture(n, seed);
    for (int m = 0; m < n; ++m) y[m] += 0.3 * fixture.terms[0][1][m];
    const Matrix mean = ones(n);
    const std::unique_ptr<Hend3_Permu> fitted = permutations_of(y, mean, T);
    Hend3_Permu& permu = *fitted;
    std::vector<Vector> each;
    permu.TestEach(fixture.terms, each);
    Vector F_max = each[0];
    for (const Vector& F : each) {
        for (int i = 1; i <= T; ++i) F_max[i] = std::max(F_max[i], F[i]);
    }
    // From zero; from above every F; and with each maximum just below or at its final value.
    Vector mixed(T);
    for (int i = 0; i < T; ++i) {
        mixed[i] = i % 3 == 0 ? F_max[i + 1] : (i % 3 == 1 ? F_max[i + 1] * (1 - 1e-15) : 0.0);
    }
    for (const Vector& start : {Vector(T, 0.0), Vector(T, 1e9), mixed}) {
        Vector expected = start;
        for (const Vector& F : each) Hend3_MT::raise_maxima(F, expected);
        std::vector<std::atomic<double>> shared(start.size());
        for (std::size_t i = 0; i < start.size(); ++i) shared[i] = start[i];
        Vector observed(fixture.terms.size());
        permu.RaiseMaxima(fixture.terms, fixture.runs, observed.data(), shared.data(),
                          shared.size());
        Vector maxima(shared.begin(), shared.end());
        EXPECT_EQ(maxima, expected);
        for (std::size_t k = 0; k < each.size(); ++k) EXPECT_EQ(observed[k], each[k][0]) << k;
        EXPECT_EQ(permu.test_df(), 4.0);
        EXPECT_EQ(permu.error_df(), n - 4.0);
    }
}

// A base that takes its X'X from products formed once over more columns (in another order) fits
// exactly as one that forms its own; a column the products lack makes the fit form them itself.
TEST(Hend3Permu, BaseFromSharedProductsIsTheBaseFitItself) {
    Design d;
    int seed = kFixedSeed + 1;
    const Matrix extra = {seeded_normals(d.n, seed)};
    ColumnProducts products;
    Hend3_Permu::form_products({&extra[0], &d.mean[0], &d.covariate[0]}, d.n, products);
    auto fit = [&](const ColumnProducts* shared, const Matrix& second) {
        auto permu = std::make_unique<Hend3_Permu>(9);
        permu->init(d.y);
        permu->SumSquareY();
        permu->PushBackX(d.mean);
        permu->PushBackX(second);
        permu->use_products(shared);
        permu->FitBase();
        Vector F;
        permu->TestAll(d.term, F);
        return F;
    };
    const Vector own = fit(nullptr, d.covariate);
    EXPECT_EQ(fit(&products, d.covariate), own);
    const Matrix copy = d.covariate;  // equal values, but not among the products
    EXPECT_EQ(fit(&products, copy), own);
    EXPECT_NE(fit(&products, extra), own);
}

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "henderson/hend3_mt.h"
#include "henderson/hend3_st.h"
#include "numeric/vector.h"

// X'X of a fixed set of columns, formed once (see Hend3_Permu::form_products): the bases of a scan
// that stack subsets of them take their X'X from here, the same products a fit forms.
struct ColumnProducts {
    std::unordered_map<const Vector*, std::size_t> index;  // column -> its row of gram
    std::size_t count = 0;
    Vector gram;  // count x count
};

// Permutation null statistics: FitBase replaces the response by its base-model residuals r and
// adds T fixed-seed permutations of r, so TestAll gives F[0] for r and F[1..T] under the null.
// After FitBase the stack is empty and the responses are owned by the object.
class Hend3_Permu final : public Hend3_MT {
public:
    // T >= 1 permutations.
    explicit Hend3_Permu(int T);
    ~Hend3_Permu() override;
    // One-way: residualizes the first response on the stacked base and builds the permutation set.
    void FitBase() override;

    int permutation_count() const { return _T; }
    // Back to the state of a new object (init comes next), keeping the memory of the block and the
    // orders given: a scan refits it for its next base without allocating.
    void restart();
    // FitBase takes the base's X'X from products where every stacked column is among them
    // (borrowed until the next FitBase; null: none).
    void use_products(const ColumnProducts* products) { _products = products; }
    // products = the X'X of columns (each of n entries), formed on every thread.
    static void form_products(const std::vector<const Vector*>& columns, int n,
                              ColumnProducts& products);

private:
    int _T;
    const ColumnProducts* _products = nullptr;
    std::vector<std::size_t> _slots;  // each stacked column's row of the products
    // The base's X'X from _products, inverted in _xtx; false when a column is not there.
    bool invert_from_products();
    Vector _residual;  // response 0, also the first response of FTest
    Vector _block;     // panels of r, then permutation 1 ... T (see Hend3_MT::bind_panels)
};

// The experiment-wise critical F from the permutation maxima (one per permutation, largest F over
// all test positions): the mean of the sorted maxima at idx - 1 and idx, idx = (int)((1 - alpha)
// T) kept within [1, T - 1]; a single maximum is returned as it is, none gives 0. maxima is
// sorted ascending in place.
double permutation_critical_F(Vector& maxima, double alpha);

// The test object of a scan with T permutations (T <= 0: none), on y with SumSquareY done and the
// base terms pushed in this order, not yet fitted: a Hend3_ST, or a Hend3_Permu with T
// permutations. An empty design (one replication, one environment) adds nothing. Borrows y and
// the designs for the object's life.
std::unique_ptr<Hend3_ST> new_base_test(const Vector& y, int T, const Matrix& mean,
                                        const Matrix& replications, const Matrix& environments);
// The same preparation on a test object the caller holds (a scan worker reuses its own).
void prepare_base_test(Hend3_ST& test, const Vector& y, const Matrix& mean,
                       const Matrix& replications, const Matrix& environments);

// The threshold of a scan with T permutations (T <= 0: none) at level alpha: without permutation
// critical_p by FDR control of p_values and critical_F the F at that p; with permutation
// critical_F = permutation_critical_F(maxima) (sorted in place) and critical_p its upper tail.
// Shared by the selection passes and the genome scans, one and two-dimensional.
void scan_critical_values(int T, const Vector& p_values, Vector& maxima, double test_df,
                          double error_df, double alpha, double& critical_p, double& critical_F);

// One test point of a scan on a fitted test object; returns the observed F. With T > 0 (test is a
// Hend3_Permu) TestAll into null_F, the caller's scratch, and every entry of maxima raised to its
// permutation's F where that is strictly larger; otherwise FTest, its p-value appended to p_values.
double scan_test(Hend3_ST& test, const Matrix& term, int T, Vector& p_values, Vector& maxima,
                 Vector& null_F);

// scan_test of several terms on one test object, F[k] for terms[k], with the same figures, p_values
// and maxima as scan_test of each in order; with T > 0 the terms share one pass over the
// responses (Hend3_MT::TestEach into null_F, the caller's scratch).
void scan_tests(Hend3_ST& test, const std::vector<Matrix>& terms, int T, Vector& p_values,
                Vector& maxima, std::vector<Vector>& null_F, double* F);

// The scan of count terms against the base fitted in test, on every thread (app/threads.h):
// term(k, X) builds term k into X (called from several threads at once); F[k] is its observed F
// and, without permutation (T <= 0), p[k] its p-value; maxima are raised as scan_test raises
// them; test_df and error_df are those of the last term's test. Batches of terms share one pass
// over the responses. The figures are those of scan_test on each term in order.
// With runs (the first term of each run, ascending from 0), the terms of a run have columns
// that take few distinct values over the rows (the test points of one interval): a batch stays
// within its run and goes through the classes of rows (Hend3_MT::RaiseMaxima), still with the
// figures of scan_test.
void scan_terms(Hend3_ST& test, std::size_t count, int T,
                const std::function<void(std::size_t k, Matrix& X)>& term, double* F, double* p,
                Vector& maxima, double& test_df, double& error_df,
                const std::vector<std::size_t>* runs = nullptr);

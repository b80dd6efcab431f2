#pragma once

#include <atomic>
#include <cstddef>
#include <ostream>
#include <vector>

#include "henderson/hend3_st.h"
#include "henderson/row_classes.h"
#include "numeric/vector.h"

// Henderson III tests of one shared design against several responses of equal length: one
// inverse per fit serves every response. Responses are borrowed like the columns. FTest and
// StepwiseSelect work on the first response.
class Hend3_MT : public Hend3_ST {
public:
    Hend3_MT() = default;
    ~Hend3_MT() override = default;

    // Adds y as one more response; raises when y is empty or its size differs from _n.
    void init(const Vector& y) override;
    // Refills the y'y list; returns the first response's y'y.
    double SumSquareY() override;
    // Fits the stacked columns as the base: base rank and the base R of every response.
    void FitBase() override;
    // F[i] = F statistic of the term for response i; F is resized to the response count.
    void TestAll(const Matrix& term, Vector& F) override;
    // F[k] = what TestAll(terms[k], F[k]) gives, for every term; the responses are read once for
    // all terms instead of once per term. Test df and error df are the last term's afterwards.
    void TestEach(const std::vector<Matrix>& terms, std::vector<Vector>& F);
    // What TestEach followed by raise_maxima of each term in order leaves: observed[k] = F of the
    // first response for terms[k], maxima[i - 1] raised to the largest F of response i (i <=
    // count). runs holds the first term of each run of terms (ascending from 0) whose columns
    // take few distinct values over the rows. Where the responses are a panel block, the
    // products of the other responses with a run's columns are first summed per class of rows
    // (equal bits in every column of the run), which bounds each F closely; only an F that might
    // raise its maximum is then formed exactly, so every figure stays that of TestEach. The
    // maxima may be shared with other threads raising them at the same time: each ends as the
    // largest exact F of its response, whichever thread formed it.
    void RaiseMaxima(const std::vector<Matrix>& terms, const std::vector<std::size_t>& runs,
                     double* observed, std::atomic<double>* maxima, std::size_t count);
    void Print(std::ostream& out) const override;
    // A Hend3_MT on the same responses and base (for a Hend3_Permu: its permutation set).
    std::unique_ptr<Hend3_ST> share_fitted_base() const override;

    // maxima[i - 1] = F[i] where that is larger, for i = 1 ... min(maxima size, F size - 1).
    static void raise_maxima(const Vector& F, Vector& maxima);

    // Responses per panel of a block (see bind_panels).
    static constexpr std::size_t kPanelWidth = 4;

    int response_count() const { return _response_count; }
    // Value of response i at observation m (0-based).
    double response_value(int i, int m) const { return _responses[i][m * _stride]; }
    const Vector& yy_list() const { return _yy_list; }
    const Vector& base_R_list() const { return _base_R_list; }

protected:
    // Replaces the responses by count responses of a block of panels: kPanelWidth responses
    // side by side over _n rows, so that observation m of response i is at
    // block[(i / kPanelWidth) * kPanelWidth * _n + m * kPanelWidth + i % kPanelWidth]. The block
    // holds whole panels (padded past count) and is borrowed like any response.
    void bind_panels(const double* block, int count);
    // Forgets every response (the columns and _n stay).
    void clear_responses();
    // out[i * C + c] = x[c] . response i for C columns of _n entries.
    void products_with_responses(const std::vector<const double*>& x, Vector& out);
    // out[i * C + c] = x[c] . response i of the R responses of a block of panels of `rows` rows
    // (the layout of bind_panels), each sum in row order.
    void panel_products(const double* block, std::size_t rows, std::size_t R,
                        const std::vector<const double*>& x, double* out);
    // Each run's products with every response (RunProducts::products), the runs' columns
    // being [run_columns[r], run_columns[r + 1]) of _term_columns and the first first_term[r]
    // of them those of the run's first term: through the run's classes where they pay (the
    // first response still row by row), otherwise row by row. Sets each run's error bound.
    void run_products(const std::vector<std::size_t>& run_columns,
                      const std::vector<std::size_t>& first_term);
    // _xty_all[i * p + j] = column j . response i for the p stacked columns.
    void cross_products();
    // _stacked and _term_columns: the data of the stacked columns and of every term column,
    // each checked to have _n entries.
    void gather_columns(const std::vector<const Matrix*>& terms);
    // The tests of TestAll and TestEach: F[k] for terms[k].
    void test_terms(const std::vector<const Matrix*>& terms, Vector* F);
    // Test df and error df of a test of rank rank_full; false when they are degenerate (every F 0).
    bool set_degrees_of_freedom(double rank_full);
    // F of response i from its R(base + term), with the degrees of freedom set.
    double statistic(double R_full, int i) const;
    // Test df, error df and each response's F from its R(base + term), which F holds on entry.
    void statistics(double rank_full, Vector& F);
    // RaiseMaxima for the terms k0 ... k1 - 1 of run r, with M maxima.
    void raise_run(const std::vector<Matrix>& terms, std::size_t r, std::size_t k0, std::size_t k1,
                   double* observed, std::atomic<double>* maxima, std::size_t M);
    // y_i'X(X'X)^-X'y_i from _xty_all and the inverse in _xtx.
    double response_reduction(int i) const;

    int _response_count = 0;
    std::vector<const double*> _responses;
    std::size_t _stride = 1;         // distance between consecutive observations of one response
    const double* _block = nullptr;  // the panel block bound by bind_panels
    Vector _yy_list;
    Vector _base_R_list;

    // Scratch of the tests, sized by the largest design seen.
    Vector _xty_all;      // one p-vector X'y per response
    Vector _xty_stacked;  // the stacked columns' part of it
    Vector _xty_terms;    // every tested term's columns
    Vector _zero_column;  // fills up a group of columns short of four
    Vector _tiles;        // the kernels' running sums, 32 per group of four columns
    std::vector<const double*> _stacked, _term_columns, _group_columns;
    // Scratch of RaiseMaxima: per run its classes, class sums (a block of panels of one row per
    // class), class values and products; per term its run, inverse and degrees of freedom; per
    // term and response the approximate R(base + term), its error bound and the bound of F.
    struct RunProducts {
        RowClasses classes;
        bool grouped = false;
        double gamma = 0.0;  // a product is off by at most gamma |x| |r|
        std::vector<const double*> columns, value_columns;
        Vector sums;      // class sums of a few panels at a time
        Vector values;    // per column its value in each class
        Vector products;  // products[i * Q + j] = column j . response i
    };
    std::vector<RunProducts> _runs;
    std::vector<std::size_t> _run_columns, _run_hashed, _term_run;
    std::vector<Matrix> _term_inverses;
    std::vector<char> _tested;
    std::vector<Vector> _exact_F;
    Vector _term_dfs, _yy_roots, _R_approx, _dR, _F_upper, _candidate;
    Vector _products_by_row, _norm2, _G_a, _class_scratch, _panel_xty;
    std::vector<std::vector<std::size_t>> _term_candidates;  // per term the responses to test
    std::vector<const double*> _one_term_columns;
    std::vector<const Matrix*> _one_term, _term_list;
};

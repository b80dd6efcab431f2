#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "henderson/hend3_st.h"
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
    void Print(std::ostream& out) const override;
    // A Hend3_MT on the same responses and base (for a Hend3_Permu: its permutation set).
    std::unique_ptr<Hend3_ST> share_fitted_base() const override;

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
    // _xty_all[i * p + j] = column j . response i for the p stacked columns.
    void cross_products();
    // The tests of TestAll and TestEach: F[k] for terms[k].
    void test_terms(const std::vector<const Matrix*>& terms, Vector* F);
    // Test df, error df and each response's F from its R(base + term), which F holds on entry.
    void statistics(double rank_full, Vector& F);
    // y_i'X(X'X)^-X'y_i from _xty_all and the inverse in _xtx.
    double response_reduction(int i) const;

    int _response_count = 0;
    std::vector<const double*> _responses;
    std::size_t _stride = 1;  // distance between consecutive observations of one response
    Vector _yy_list;
    Vector _base_R_list;

    // Scratch of the tests, sized by the largest design seen.
    Vector _xty_all;      // one p-vector X'y per response
    Vector _xty_stacked;  // the stacked columns' part of it
    Vector _xty_terms;    // every tested term's columns
    Vector _zero_column;  // fills up a group of columns short of four
    Vector _tiles;        // the kernels' running sums, 32 per group of four columns
    std::vector<const double*> _stacked, _term_columns, _group_columns;
    std::vector<const Matrix*> _one_term, _term_list;
};

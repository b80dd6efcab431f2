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
    void Print(std::ostream& out) const override;

    int response_count() const { return _response_count; }
    // Value of response i at observation m (0-based).
    double response_value(int i, int m) const { return _responses[i][m * _stride]; }
    const Vector& yy_list() const { return _yy_list; }
    const Vector& base_R_list() const { return _base_R_list; }

protected:
    // Replaces the responses by the count columns of a row-major block of _n rows (observation
    // m of response i at block[m * count + i]); the block is borrowed like any response.
    void bind_block(const double* block, int count);
    // Forgets every response (the columns and _n stay).
    void clear_responses();
    // _xty_all[j * R + i] = column j . response i for the stacked columns, R responses.
    void cross_products();
    // y_i'X(X'X)^-X'y_i from _xty_all and the inverse in _xtx.
    double response_reduction(int i) const;

    int _response_count = 0;
    std::vector<const double*> _responses;
    std::size_t _stride = 1;  // distance between consecutive observations of one response
    Vector _yy_list;
    Vector _base_R_list;

    Vector _xty_all;  // scratch, p x R
};

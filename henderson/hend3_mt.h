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
    // _xty_all[i * p + j] = column j . response i for the p stacked columns.
    void cross_products();
    // y_i'X(X'X)^-X'y_i from _xty_all and the inverse in _xtx.
    double response_reduction(int i) const;

    int _response_count = 0;
    std::vector<const double*> _responses;
    std::size_t _stride = 1;  // distance between consecutive observations of one response
    Vector _yy_list;
    Vector _base_R_list;

    Vector _xty_all;      // scratch, one p-vector X'y per response
    Vector _zero_column;  // scratch, fills up a panel pass short of four columns
};

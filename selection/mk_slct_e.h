#pragma once

#include "selection/mk_slct.h"

// Marker interval selection of data from two or more environments: every interval term carries
// one copy of its eight marker columns per environment, so intervals are tested and selected
// for environment-specific effects. Otherwise the passes are those of mk_slct.
class mk_slct_E : public virtual mk_slct {
public:
    explicit mk_slct_E(const data& d) : mk_slct(d) {}

    ~mk_slct_E() override;
    // X = the eight columns of mk_slct for interval g, each times every environment indicator of
    // trait t: column c * E + e is marker column c in environment e (8 * E columns).
    void interval_term(int t, int g, Matrix& X) const override;

protected:
    // X = columns times the trait's environment indicators, columns outer and environments
    // inner. The one environment expansion of every term of the environment variants.
    void expand_by_environment(int t, const Matrix& columns, Matrix& X) const;
};

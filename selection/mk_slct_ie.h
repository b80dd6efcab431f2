#pragma once

#include "numeric/vector.h"
#include "selection/mk_slct_e.h"
#include "selection/mk_slct_i.h"

class data;

// Interaction selection of data from two or more environments: the interval terms of mk_slct_E
// and the pair passes of mk_slct_I on pair terms expanded by environment.
class mk_slct_IE final : public mk_slct_I, public mk_slct_E {
public:
    // The one shared mk_slct is built here; the middle classes' mk_slct(d) are skipped.
    explicit mk_slct_IE(const data& d) : mk_slct(d), mk_slct_I(d), mk_slct_E(d) {}

    ~mk_slct_IE() override;
    // X = the eight pair columns of mk_slct_I, each times every environment indicator of trait
    // t: column c * E + e is pair column c in environment e (8 * E columns).
    void pair_term(int t, int g_i, int g_j, Matrix& X) const override;
};

/*
 * Builds an interval's marker columns with the base class, then multiplies them by the environment
 * indicators of the same trait.
 */
#include "selection/mk_slct_e.h"

#include "numeric/mat_func.h"

mk_slct_E::~mk_slct_E() = default;

void mk_slct_E::interval_term(int t, int g, Matrix& X) const {
    Matrix markers;
    mk_slct::interval_term(t, g, markers);
    expand_by_environment(t, markers, X);
}

void mk_slct_E::expand_by_environment(int t, const Matrix& columns, Matrix& X) const {
    MatFunc::interact_coeff(_environment_design[t], columns, X);
}

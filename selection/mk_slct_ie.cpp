/*
 * Takes the pair products of mk_slct_I and applies the environment expansion of mk_slct_E.
 */
#include "selection/mk_slct_ie.h"

mk_slct_IE::~mk_slct_IE() = default;

void mk_slct_IE::pair_term(int t, int g_i, int g_j, Matrix& X) const {
    Matrix products;
    mk_slct_I::pair_term(t, g_i, g_j, products);
    expand_by_environment(t, products, X);
}

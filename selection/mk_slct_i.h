#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "henderson/hend3_st.h"
#include "numeric/vector.h"
#include "selection/mk_slct.h"

class data;

// Marker interval selection with the interaction analysis of interval pairs for epistasis
// mapping. After the one-dimensional passes, pair_scan tests every pair of candidate intervals
// against the base plus the selected interval terms, thresholds the pair F values at the
// _SL_marker level, keeps the peak pairs and reduces them by stepwise selection; pair_select and
// pair_cofactors then serve the two-dimensional scan. Candidate indices i, k are 0-based
// positions in the candidate list; interval numbers are 1-based.
class mk_slct_I : public virtual mk_slct {
public:
    explicit mk_slct_I(const data& d) : mk_slct(d) {}

    ~mk_slct_I() override;
    // The four pair passes below, in order, for every trait.
    void pair_scan() override;
    // pairs is resized to the trait count; per trait, the interval pairs around every peak pair,
    // sorted by first then second interval, without repeats.
    void pair_select(std::vector<IntervalPairs>& pairs) const override;
    // X = the pair terms of the trait's peak pairs that are not the pair (g_a, g_b) itself nor
    // within _test_window cM of it on both sides; false, with X empty, without peak pairs.
    bool pair_cofactors(int t, int g_a, int g_b, Matrix& X) const override;
    // The one-dimensional sections with 2 decimals (whatever decimals says), then the pair
    // critical F, the peak pairs and the candidate x candidate pair F table.
    void output(int t, std::ostream& out, int decimals) const override;
    // X = eight products of the additive columns of intervals g_i and g_j, left marker with left
    // marker and right with right: maternal x maternal, offspring x offspring, maternal of g_i x
    // offspring of g_j, offspring of g_i x maternal of g_j.
    virtual void pair_term(int t, int g_i, int g_j, Matrix& X) const;

    // The passes of pair_scan, in call order.
    // F (and p-value or permutation maxima) of every candidate pair i < k.
    void scan_pairs();
    // Pair critical p and F, as the interval thresholds are taken.
    void pair_critical_values();
    // Cells at or above the pair critical F that are highest in their neighbourhood and whose
    // intervals share no marker, with their pair terms.
    void pick_peak_pairs();
    // With two or more peak pairs, stepwise selection at the per-pair level 1 - (1 - a)^(1/v).
    void select_pairs();

    // Candidate x candidate; empty until scan_pairs has run for the trait.
    const Matrix& pair_F(int t) const { return _pair_F[t]; }
    const Vector& pair_p_values(int t) const { return _pair_p[t]; }
    const Vector& pair_permutation_maxima(int t) const { return _pair_perm_max[t]; }
    double pair_test_df(int t) const { return _pair_test_df[t]; }
    double pair_error_df(int t) const { return _pair_error_df[t]; }
    double pair_critical_p(int t) const { return _pair_critical_p[t]; }
    double pair_critical_F(int t) const { return _pair_critical_F[t]; }
    const IntervalPairs& peak_pairs(int t) const { return _peak_pairs[t]; }
    const std::vector<Matrix>& pair_terms(int t) const { return _pair_terms[t]; }

protected:
    // The base of every pair test of trait t: base_test with the selected interval terms pushed
    // (not yet fitted).
    std::unique_ptr<Hend3_ST> pair_base_test(int t, int T) const;
    // Candidate rows [row_lo, row_hi] and columns [col_lo, col_hi] around the peak cell (k1, k2):
    // each side grows while its newest line holds a cell with a p-value below ten times the
    // peak's or lies within 10 cM of the peak's left marker, and stops at its chromosome end.
    void grow_rectangle(int t, int k1, int k2, int& row_lo, int& row_hi, int& col_lo,
                        int& col_hi) const;
};

#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "henderson/hend3_st.h"
#include "numeric/vector.h"

class data;

// Interval pairs of one trait as two parallel lists of interval numbers.
struct IntervalPairs {
    std::vector<int> first;
    std::vector<int> second;
};

// Marker interval selection: per trait, the marker intervals whose effects serve as cofactors
// of the genome scan. Interval numbers are 1-based global marker numbers of the left marker;
// traits are 0-based. The data set is borrowed for the object's life. The passes run once, in
// order: load_designs, scan_intervals, critical_values, pick_peaks, select_intervals.
class mk_slct {
public:
    explicit mk_slct(const data& d);
    mk_slct(const mk_slct&) = delete;
    mk_slct& operator=(const mk_slct&) = delete;

    virtual ~mk_slct();
    // The interaction analysis of interval pairs; nothing to do without epistasis.
    virtual void pair_scan() {}
    // Per trait, the interval pairs a two-dimensional scan visits; nothing here.
    virtual void pair_select(std::vector<IntervalPairs>& /*pairs*/) const {}
    // Cofactor columns of a two-dimensional test at the interval pair; false here.
    virtual bool pair_cofactors(int /*t*/, int /*g_i*/, int /*g_j*/, Matrix& /*X*/) const {
        return false;
    }
    // The trait's result-file sections; leaves the stream fixed, left-adjusted, with the given
    // decimals.
    virtual void output(int t, std::ostream& out, int decimals) const;
    // X = the design columns of interval g for trait t (eight: additive of markers g and g + 1,
    // then dominance of both; maternal before offspring).
    virtual void interval_term(int t, int g, Matrix& X) const;
    // Reduces each trait's peaks by stepwise selection at the trait's critical p.
    virtual void select_intervals();

    // Fills the designs from the data set; T permutations (0: thresholds by FDR control).
    void load_designs(int T);
    // F-test of every candidate interval per trait.
    void scan_intervals();
    // Per-trait critical p and F, at the _SL_marker level.
    void critical_values();
    // Per-trait local F peaks at or above the critical F, with their interval terms.
    void pick_peaks();

    // X = the selected terms of trait t not too close to interval g (_test_window cM); false,
    // with X empty, when the trait has no selected interval.
    bool cofactors(int g, int t, Matrix& X) const;
    // kept = the indices into selected_terms(t) of those cofactors, in order; the same result.
    bool cofactor_terms(int g, int t, std::vector<int>& kept) const;

    const std::vector<int>& candidate_list() const { return _candidates; }
    int candidate_count() const { return static_cast<int>(_candidates.size()); }
    int trait_count() const { return _trait_count; }
    int permutation_count() const { return _T; }
    const Vector& F_values(int t) const { return _F_values[t]; }
    const Vector& p_values(int t) const { return _p_values[t]; }
    const Vector& permutation_maxima(int t) const { return _perm_max[t]; }
    double test_df(int t) const { return _test_df[t]; }
    double error_df(int t) const { return _error_df[t]; }
    double critical_p(int t) const { return _critical_p[t]; }
    double critical_F(int t) const { return _critical_F[t]; }
    const std::vector<int>& selected_intervals(int t) const { return _selected_intervals[t]; }
    const std::vector<Matrix>& selected_terms(int t) const { return _selected_terms[t]; }

protected:
    // A test object on trait t's y with the mean, replication and environment designs pushed
    // (not yet fitted): a Hend3_ST when T = 0, else a Hend3_Permu with T permutations.
    std::unique_ptr<Hend3_ST> base_test(int t, int T) const;
    // Refuses trait t when it has no more observed values than its interval test has columns
    // (base designs and the variant's interval term).
    void refuse_too_few_values(int t) const;
    // The candidate window of pick_peaks around candidate k: up to two candidates to each side,
    // never crossing a chromosome end.
    void peak_window(int k, int& lo, int& hi) const;
    // Critical p and F: by FDR control of p_values when T = 0, else from the permutation maxima
    // (sorted in place).
    void threshold(const Vector& p_values, Vector& maxima, double test_df, double error_df,
                   double& critical_p, double& critical_F) const;
    // The distances (cM) on chromosome c between the markers of interval g and those of interval
    // h: left-left, left-right, right-left, right-right.
    void interval_distances(int c, int g, int h, double distances[4]) const;
    // Position of interval g in the candidate list.
    int candidate_index(int g) const;
    // Keeps the entries of list whose index is in kept, in their order.
    template <class T>
    static void keep_only(const std::vector<int>& kept, std::vector<T>& list) {
        std::vector<bool> keep(list.size(), false);
        for (int i : kept) keep[static_cast<std::size_t>(i)] = true;
        std::size_t out = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!keep[i]) continue;
            if (out != i) list[out] = std::move(list[i]);  // a self-move would empty a Matrix
            ++out;
        }
        list.resize(out);
    }

    const data& _data;
    int _marker_count = 0;
    std::vector<int> _candidates;
    int _replication_count = 0;
    int _environment_count = 0;
    int _trait_count = 0;
    int _T = 0;

    // Per trait.
    std::vector<int> _observation_count;
    std::vector<Vector> _y;
    std::vector<Matrix> _mean_design;
    std::vector<Matrix> _replication_design;             // empty with one replication
    std::vector<Matrix> _environment_design;             // empty with one environment
    std::vector<std::vector<Matrix>> _additive_blocks;   // per marker: maternal, offspring
    std::vector<std::vector<Matrix>> _dominance_blocks;  // per marker: maternal, offspring
    std::vector<Vector> _F_values;
    std::vector<Vector> _p_values;  // T = 0 only
    std::vector<Vector> _perm_max;  // T > 0 only
    Vector _test_df;
    Vector _error_df;
    Vector _critical_p;
    Vector _critical_F;
    std::vector<std::vector<int>> _selected_intervals;
    std::vector<std::vector<Matrix>> _selected_terms;

    // Per trait, used only by the interaction variants.
    std::vector<Matrix> _pair_F;  // candidate x candidate, [i][k] for i < k
    std::vector<Vector> _pair_p;
    std::vector<Vector> _pair_perm_max;
    Vector _pair_test_df;
    Vector _pair_error_df;
    Vector _pair_critical_p;
    Vector _pair_critical_F;
    std::vector<IntervalPairs> _peak_pairs;
    std::vector<std::vector<Matrix>> _pair_terms;
};

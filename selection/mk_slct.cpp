/*
 * Finds, for each trait, the marker intervals whose design columns serve as cofactors. The designs
 * are built first, each candidate interval is F-tested on top of the base model, and the p-values
 * or permutation maxima of that scan give the critical values. Local maxima of F that reach the
 * critical F become peaks, which stepwise selection then thins. Each pass reads what the one
 * before stored per trait, so none can be skipped or moved. The cofactor queries and the output
 * only read the finished lists.
 */
#include "selection/mk_slct.h"

#include <algorithm>
#include <iomanip>

#include "app/failure.h"
#include "app/settings.h"
#include "henderson/hend3_permu.h"
#include "input/data.h"
#include "numeric/mat_func.h"
#include "numeric/stat_func.h"

mk_slct::mk_slct(const data& d) : _data(d) {}

mk_slct::~mk_slct() = default;

void mk_slct::load_designs(int T) {
    _marker_count = _data.totalMarkers();
    _candidates.clear();
    for (int g = 1; g <= _marker_count; ++g) {
        // The last marker of a chromosome has no right neighbour and starts no interval. With
        // chromosomes of 3 and 2 markers the candidates are 1, 2 and 4. The ascending order
        // matters to the binary search in candidate_index.
        if (!_data.isLastMarker(g)) _candidates.push_back(g);
    }
    _replication_count = _data.replicationCount();
    _environment_count = _data.environmentCount();
    _trait_count = _data.traitCount();
    _T = T;

    // Every per-trait list gets its full length here, so the later passes index by trait without
    // checking, and results of an earlier load are dropped.
    const std::size_t K = static_cast<std::size_t>(_trait_count);
    _observation_count.assign(K, 0);
    _y.assign(K, Vector());
    _mean_design.assign(K, Matrix());
    _replication_design.assign(K, Matrix());
    _environment_design.assign(K, Matrix());
    _additive_blocks.assign(K, std::vector<Matrix>());
    _dominance_blocks.assign(K, std::vector<Matrix>());
    _F_values.assign(K, Vector());
    _p_values.assign(K, Vector());
    _perm_max.assign(K, Vector());
    _test_df.assign(K, 0.0);
    _error_df.assign(K, 0.0);
    _critical_p.assign(K, 0.0);
    _critical_F.assign(K, 0.0);
    _selected_intervals.assign(K, std::vector<int>());
    _selected_terms.assign(K, std::vector<Matrix>());
    _pair_F.assign(K, Matrix());
    _pair_p.assign(K, Vector());
    _pair_perm_max.assign(K, Vector());
    _pair_test_df.assign(K, 0.0);
    _pair_error_df.assign(K, 0.0);
    _pair_critical_p.assign(K, 0.0);
    _pair_critical_F.assign(K, 0.0);
    _peak_pairs.assign(K, IntervalPairs());
    _pair_terms.assign(K, std::vector<Matrix>());

    for (int t = 0; t < _trait_count; ++t) {
        _data.observedValues(t, _y[t]);
        _observation_count[t] = static_cast<int>(_y[t].size());
        // A trait without observed values keeps empty designs, so that its first test reports
        // the empty response rather than an empty label list.
        if (_y[t].empty()) continue;
        std::vector<std::string> labels;
        _data.populationLabels(t, labels);
        MatFunc::coeff_X(labels, _mean_design[t]);
        if (_replication_count > 1) {
            MatFunc::coeff_X(_data.replicationLabels(t), _replication_design[t]);
        }
        if (_environment_count > 1) {
            MatFunc::coeff_X(_data.environmentLabels(t), _environment_design[t]);
        }
        _data.markerAdditiveCoefficients(t, _additive_blocks[t]);
        _data.markerDominanceCoefficients(t, _dominance_blocks[t]);
    }
}

// T is a parameter rather than _T because select_intervals asks for a test without permutations
// even when the scan used them.
std::unique_ptr<Hend3_ST> mk_slct::base_test(int t, int T) const {
    return new_base_test(_y[t], T, _mean_design[t], _replication_design[t], _environment_design[t]);
}

// Markers count from 1 and the blocks from 0, so g - 1 is the left marker and g the right one:
// interval 4 reads blocks 3 and 4. The last marker must not be passed, as A[g] would lie past the
// end.
void mk_slct::interval_term(int t, int g, Matrix& X) const {
    const std::vector<Matrix>& A = _additive_blocks[t];
    const std::vector<Matrix>& D = _dominance_blocks[t];
    X.resize(8);  // copy-assigning the columns reuses their storage
    X[0] = A[g - 1][0];
    X[1] = A[g - 1][1];
    X[2] = A[g][0];
    X[3] = A[g][1];
    X[4] = D[g - 1][0];
    X[5] = D[g - 1][1];
    X[6] = D[g][0];
    X[7] = D[g][1];
}

// Measures the term of the first candidate and takes it to stand for the others, so the candidate
// list must not be empty. With 2 mean columns and the 8 interval columns alone, 10 values are
// refused and 11 pass.
void mk_slct::refuse_too_few_values(int t) const {
    Matrix term;
    interval_term(t, _candidates[0], term);
    std::size_t columns = _mean_design[t].size() + term.size();
    if (_replication_count > 1) columns += _replication_design[t].size();
    if (_environment_count > 1) columns += _environment_design[t].size();
    // With no more values than columns the interval test keeps no error degree of freedom.
    const std::size_t values = static_cast<std::size_t>(_observation_count[t]);
    if (values <= columns)
        throw Failure("Too few observed values (" + std::to_string(values) + ") of trait \"" +
                      _data.traitName(t) + "\" for its model of " + std::to_string(columns) +
                      " columns!");
}

void mk_slct::scan_intervals() {
    const std::size_t L = _candidates.size();
    for (int t = 0; t < _trait_count; ++t) {
        _F_values[t].assign(L, 0.0);
        // Only one source of the threshold gets room: L p-values without permutations, or _T
        // maxima with them.
        Vector p_values(_T > 0 ? 0 : L, 0.0);
        if (_T > 0) _perm_max[t].assign(static_cast<std::size_t>(_T), 0.0);
        if (L > 0) refuse_too_few_values(t);
        std::unique_ptr<Hend3_ST> test = base_test(t, _T);
        // The base model is fitted once per trait, and the same fitted object then serves the
        // tests of all L intervals.
        test->FitBase();
        // Every interval term is its own run: its marker-code columns take few distinct values
        // over the observations, so the permutation statistics go through the classes of rows.
        std::vector<std::size_t> runs(L);
        for (std::size_t k = 0; k < L; ++k) runs[k] = k;
        scan_terms(
            *test, L, _T, [&](std::size_t k, Matrix& X) { interval_term(t, _candidates[k], X); },
            _F_values[t].data(), p_values.data(), _perm_max[t], _test_df[t], _error_df[t], &runs);
        _p_values[t] = p_values;
    }
}

void mk_slct::threshold(const Vector& p_values, Vector& maxima, double test_df, double error_df,
                        double& critical_p, double& critical_F) const {
    // Uses the _T stored by load_designs, the same count that decided in the scan which of the two
    // lists was filled.
    scan_critical_values(_T, p_values, maxima, test_df, error_df, settings()._SL_marker, critical_p,
                         critical_F);
}

void mk_slct::critical_values() {
    for (int t = 0; t < _trait_count; ++t) {
        threshold(_p_values[t], _perm_max[t], _test_df[t], _error_df[t], _critical_p[t],
                  _critical_F[t]);
    }
}

// Within a chromosome, neighbouring candidates are neighbouring markers, so a step in the index is
// a step of one interval. With markers 1 to 6 on the first chromosome, k = 3 is interval 4: lo
// goes to 2 and then 1, while hi stops at 4 because interval 5 ends at the last marker. The marker
// tests also keep lo from falling below 0 and hi from passing the list's end.
void mk_slct::peak_window(int k, int& lo, int& hi) const {
    lo = hi = k;
    if (!_data.isFirstMarker(_candidates[k])) {
        lo = k - 1;
        if (!_data.isFirstMarker(_candidates[lo])) --lo;
    }
    if (!_data.isLastMarker(_candidates[k] + 1)) {
        hi = k + 1;
        if (!_data.isLastMarker(_candidates[hi] + 1)) ++hi;
    }
}

void mk_slct::pick_peaks() {
    const int L = candidate_count();
    for (int t = 0; t < _trait_count; ++t) {
        const Vector& F = _F_values[t];
        std::vector<int>& peaks = _selected_intervals[t];
        peaks.clear();
        for (int k = 0; k < L; ++k) {
            // Written as a negation so that a NaN in F or in the critical value gives no peak.
            if (!(F[k] >= _critical_F[t])) continue;
            int lo = 0, hi = 0;
            peak_window(k, lo, hi);
            bool highest = true;
            // Only a strictly larger neighbour disqualifies k, so ties survive: with F of 5, 7, 7,
            // 4 above the threshold both sevens become peaks.
            for (int j = lo; j <= hi; ++j) highest = highest && !(F[k] < F[j]);
            if (highest) peaks.push_back(_candidates[k]);
        }
        // Term i belongs to peak i; select_intervals and cofactors rely on the two lists staying
        // parallel.
        _selected_terms[t].assign(peaks.size(), Matrix());
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            interval_term(t, peaks[i], _selected_terms[t][i]);
        }
    }
}

void mk_slct::select_intervals() {
    for (int t = 0; t < _trait_count; ++t) {
        if (_selected_intervals[t].empty()) continue;
        std::vector<int> kept;
        {
            // The inner block ends the life of the test object before keep_only moves the matrices
            // that were handed to it.
            std::unique_ptr<Hend3_ST> test = base_test(t, 0);
            test->FitBase();
            kept = test->StepwiseSelect(_selected_terms[t], _critical_p[t], _critical_p[t]);
        }
        // The same indices go to both lists, which keeps them parallel. For peaks 4, 9, 15 and
        // kept indices 0 and 2, intervals 4 and 15 remain with their terms.
        keep_only(kept, _selected_intervals[t]);
        keep_only(kept, _selected_terms[t]);
    }
}

// Both intervals must lie on chromosome c, since the marker indices used here count within a
// chromosome; cofactor_terms checks this first.
void mk_slct::interval_distances(int c, int g, int h, double distances[4]) const {
    const int l = _data.indexInChromosome(g), r = _data.indexInChromosome(g + 1);
    const int a = _data.indexInChromosome(h), b = _data.indexInChromosome(h + 1);
    distances[0] = _data.markerDistance(c, l, a);
    distances[1] = _data.markerDistance(c, l, b);
    distances[2] = _data.markerDistance(c, r, a);
    distances[3] = _data.markerDistance(c, r, b);
}

// An interval that is not a candidate gets the position of the next larger one: with candidates 1,
// 2, 4 both 3 and 4 give 2. Callers therefore have to pass a candidate.
int mk_slct::candidate_index(int g) const {
    return static_cast<int>(std::lower_bound(_candidates.begin(), _candidates.end(), g) -
                            _candidates.begin());
}

// The result can be true with X empty, namely when the trait has selected intervals but all are
// too close to g.
bool mk_slct::cofactors(int g, int t, Matrix& X) const {
    X.clear();
    std::vector<int> kept;
    if (!cofactor_terms(g, t, kept)) return false;
    for (int i : kept) {
        X.insert(X.end(), _selected_terms[t][i].begin(), _selected_terms[t][i].end());
    }
    return true;
}

bool mk_slct::cofactor_terms(int g, int t, std::vector<int>& kept) const {
    kept.clear();
    const std::vector<int>& selected = _selected_intervals[t];
    if (selected.empty()) return false;
    const double window = settings()._test_window;
    const int c = _data.chromosomeOf(g);
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const int s = selected[i];
        // An interval on another chromosome is used without any distance test.
        bool use = _data.chromosomeOf(s) != c;
        if (!use) {
            double distances[4];
            interval_distances(c, s, g, distances);
            use = true;
            // All four marker distances must reach the window. With a window of 10, distances of
            // 15, 20, 7 and 12 exclude the interval because of the 7. The zero test matters when
            // the window is 0: it still excludes g itself and neighbours that share a marker with
            // it.
            for (double d : distances) use = use && !nearly_equal(d, 0.0) && d >= window;
        }
        if (use) kept.push_back(static_cast<int>(i));
    }
    return true;
}

void mk_slct::output(int t, std::ostream& out, int decimals) const {
    // The result writer counts on these staying set after the sections.
    out << std::fixed << std::left << std::setprecision(decimals);
    out << "_selected_interval ";
    for (int g : _selected_intervals[t]) out << g << " ";
    out << '\n';
    out << "_plot_interval" << '\n';
    out << "_critical_value " << _critical_F[t] << '\n';
    out << "_interval ";
    for (int g : _candidates) out << g << " ";
    out << ";" << '\n';
    // One F per candidate in list order, so the k-th value here belongs to the k-th interval
    // number printed above.
    for (double F : _F_values[t]) out << F << " ";
    out << ";\n" << '\n';
}

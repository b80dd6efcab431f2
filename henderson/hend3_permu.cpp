#include "henderson/hend3_permu.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "app/threads.h"
#include "numeric/mat_func.h"
#include "numeric/stat_func.h"

namespace {

// The positions ShuffleVec moves depend only on n and T (its seed is fixed), so they are computed
// once and reused while n and T stay the same. source is laid out like the response block (panels
// of Hend3_MT::kPanelWidth responses): the position of the residual that belongs at each place of
// the block, response 0 being the residual itself and -1 marking the padding of the last panel.
// Every value stays exactly the one ShuffleVec itself would give.
struct PermutationOrders {
    int n = -1;
    int T = -1;
    std::size_t responses = 0;
    std::vector<int> source;
};

// One cache per thread: analyses running side by side never see each other's positions.
std::shared_ptr<const PermutationOrders> permutation_orders(int n, int T) {
    thread_local std::shared_ptr<const PermutationOrders> cache;
    if (cache && cache->n == n && cache->T == T) return cache;
    Vector positions(static_cast<std::size_t>(n));
    for (int m = 0; m < n; ++m) positions[m] = m;
    Matrix shuffled;
    MatFunc::ShuffleVec(positions, T, shuffled);  // raises for n < 2 before the cache changes

    auto orders = std::make_shared<PermutationOrders>();
    const std::size_t rows = static_cast<std::size_t>(n), W = Hend3_MT::kPanelWidth;
    const std::size_t R = shuffled.size() + 1, panels = (R + W - 1) / W;
    orders->source.assign(panels * W * rows, -1);
    for (std::size_t i = 0; i < R; ++i) {
        int* to = orders->source.data() + (i / W) * W * rows + i % W;
        for (std::size_t m = 0; m < rows; ++m) {
            to[m * W] = i == 0 ? static_cast<int>(m) : static_cast<int>(shuffled[i - 1][m]);
        }
    }
    orders->n = n;
    orders->T = T;
    orders->responses = R;
    cache = orders;
    return cache;
}

}  // namespace

Hend3_Permu::Hend3_Permu(int T) : _T(T) {}

Hend3_Permu::~Hend3_Permu() = default;

void Hend3_Permu::restart() {
    forget_base_products();
    _columns.clear();
    _term_sizes.clear();
    clear_responses();
    _n = 0;
    _yy = _base_R = _base_rank = 0.0;
    _test_ms = _test_df = _error_ms = _error_df = 0.0;
    _yy_list.clear();
    _base_R_list.clear();
}

void Hend3_Permu::form_products(const std::vector<const Vector*>& columns, int n,
                                ColumnProducts& products) {
    Hend3_Permu stack(1);
    stack._columns = columns;
    stack._n = n;
    const std::size_t count = columns.size();
    products.count = count;
    products.index.clear();
    for (std::size_t i = 0; i < count; ++i) products.index.emplace(columns[i], i);
    products.gram.assign(count * count, 0.0);
    double* gram = products.gram.data();
    // Row i from column i on, as invert_cross_product forms it; rows are independent.
    Threads::parallel_for(count, [&](std::size_t i, int) {
        stack.column_products(columns[i]->data(), i, gram + i * count + i);
    });
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = i + 1; k < count; ++k) gram[k * count + i] = gram[i * count + k];
    }
}

bool Hend3_Permu::invert_from_products() {
    const std::size_t p = _columns.size();
    if (_products == nullptr || p == 0) return false;
    _slots.resize(p);
    for (std::size_t j = 0; j < p; ++j) {
        const auto at = _products->index.find(_columns[j]);
        if (at == _products->index.end() || _columns[j]->size() != static_cast<std::size_t>(_n))
            return false;
        _slots[j] = at->second;
    }
    const std::size_t count = _products->count;
    _xtx.resize(p);
    for (std::size_t i = 0; i < p; ++i) {
        _xtx[i].resize(p);
        const double* row = _products->gram.data() + _slots[i] * count;
        for (std::size_t k = 0; k < p; ++k) _xtx[i][k] = row[_slots[k]];
    }
    mat_function::inverse_svdcmp(_xtx, kSvdThreshold, _svd);
    return true;
}

void Hend3_Permu::FitBase() {
    const std::size_t n = static_cast<std::size_t>(_n), p = _columns.size();
    if (!invert_from_products()) invert_cross_product();
    _products = nullptr;
    const double* y = _responses[0];
    _xty.resize(p);
    column_products(y, 0, _xty.data());
    Vector b(p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        double s = 0.0;
        for (std::size_t k = 0; k < p; ++k) s += _xtx[j][k] * _xty[k];
        b[j] = s;
    }
    _residual.assign(n, 0.0);
    for (std::size_t m = 0; m < n; ++m) {
        double fitted = 0.0;
        for (std::size_t j = 0; j < p; ++j) fitted += b[j] * (*_columns[j])[m];
        _residual[m] = y[m] - fitted;
    }

    // Drawn by the calling thread: the scans fit on it and test on the others.
    const std::shared_ptr<const PermutationOrders> shared = permutation_orders(_n, _T);
    const PermutationOrders& permutations = *shared;
    const std::size_t R = permutations.responses;
    _block.resize(permutations.source.size());
    const int* from = permutations.source.data();
    // Filled in runs on every thread: a scan waits for its fits.
    constexpr std::size_t kRun = 1 << 16;
    const std::size_t size = _block.size();
    Threads::parallel_for((size + kRun - 1) / kRun, [&](std::size_t run, int) {
        const std::size_t end = std::min(size, (run + 1) * kRun);
        for (std::size_t k = run * kRun; k < end; ++k) {
            _block[k] = from[k] < 0 ? 0.0 : _residual[static_cast<std::size_t>(from[k])];
        }
    });

    _columns.clear();
    _term_sizes.clear();
    forget_base_products();
    clear_responses();
    bind_panels(_block.data(), static_cast<int>(R));
    _y = &_residual;
    SumSquareY();
    _base_R_list.assign(R, 0.0);
    _base_R = 0.0;
    _base_rank = 0.0;
}

double permutation_critical_F(Vector& maxima, double alpha) {
    if (maxima.empty()) return 0.0;
    std::sort(maxima.begin(), maxima.end());
    const int T = static_cast<int>(maxima.size());
    if (T == 1) return maxima[0];
    // Within the settings' ranges idx lies in [1, T - 1]; clamp so that a small T stays in bounds.
    const int idx = std::clamp(static_cast<int>((1.0 - alpha) * T), 1, T - 1);
    return (maxima[idx - 1] + maxima[idx]) / 2.0;
}

std::unique_ptr<Hend3_ST> new_base_test(const Vector& y, int T, const Matrix& mean,
                                        const Matrix& replications, const Matrix& environments) {
    std::unique_ptr<Hend3_ST> test;
    if (T > 0) {
        test = std::make_unique<Hend3_Permu>(T);
    } else {
        test = std::make_unique<Hend3_ST>();
    }
    prepare_base_test(*test, y, mean, replications, environments);
    return test;
}

void prepare_base_test(Hend3_ST& test, const Vector& y, const Matrix& mean,
                       const Matrix& replications, const Matrix& environments) {
    test.init(y);
    test.SumSquareY();
    test.PushBackX(mean);
    test.PushBackX(replications);
    test.PushBackX(environments);
}

void scan_critical_values(int T, const Vector& p_values, Vector& maxima, double test_df,
                          double error_df, double alpha, double& critical_p, double& critical_F) {
    if (T <= 0) {  // the scan has collected p-values, not permutation maxima
        critical_p = StatFunc::ControlFDR(p_values, alpha);
        critical_F = f_critical_value(test_df, error_df, critical_p);
    } else {
        critical_F = permutation_critical_F(maxima, alpha);
        critical_p = f_upper_tail(test_df, error_df, critical_F);
    }
}

double scan_test(Hend3_ST& test, const Matrix& term, int T, Vector& p_values, Vector& maxima,
                 Vector& null_F) {
    double F = 0.0;
    if (T <= 0) {
        p_values.push_back(test.FTest(term, F));
        return F;
    }
    test.TestAll(term, null_F);
    Hend3_MT::raise_maxima(null_F, maxima);
    return null_F[0];
}

void scan_tests(Hend3_ST& test, const std::vector<Matrix>& terms, int T, Vector& p_values,
                Vector& maxima, std::vector<Vector>& null_F, double* F) {
    Hend3_MT* multi = T > 0 ? dynamic_cast<Hend3_MT*>(&test) : nullptr;
    if (multi == nullptr) {
        Vector& scratch = null_F.empty() ? null_F.emplace_back() : null_F[0];
        for (std::size_t k = 0; k < terms.size(); ++k) {
            F[k] = scan_test(test, terms[k], T, p_values, maxima, scratch);
        }
        return;
    }
    multi->TestEach(terms, null_F);
    for (std::size_t k = 0; k < terms.size(); ++k) {
        F[k] = null_F[k][0];
        Hend3_MT::raise_maxima(null_F[k], maxima);
    }
}

namespace {

// Terms per batch of scan_terms: eight terms of eight columns pass over the responses together.
constexpr std::size_t kTermBatch = 8;
// With runs: at most this many terms per run (a longer one is cut), and up to this many runs per
// batch, whose class sums are formed in one pass over the responses; a scan of few runs keeps one
// run per batch, so that its batches still go to every thread.
constexpr std::size_t kRunTerms = 32;
constexpr std::size_t kBatchRuns = 8;
constexpr std::size_t kBatchesBeforeJoining = 40;
constexpr std::size_t kBatchBytes = std::size_t{8} << 20;

// One thread's share of scan_terms.
struct ScanLane {
    std::unique_ptr<Hend3_ST> share;  // null on the calling thread, which uses test itself
    std::vector<Matrix> terms;
    std::vector<Vector> null_F;
    std::vector<std::size_t> runs;  // the batch's runs, from its first term
    Vector p_values;
    Vector maxima;
};

}  // namespace

void scan_terms(Hend3_ST& test, std::size_t count, int T,
                const std::function<void(std::size_t, Matrix&)>& term, double* F, double* p,
                Vector& maxima, double& test_df, double& error_df,
                const std::vector<std::size_t>* runs) {
    test_df = test.test_df();
    error_df = test.error_df();
    // Batches [first[b], first[b + 1]): fixed by the terms alone, whatever the thread count; with
    // runs, batch b holds the runs that start at run_first[b] ... run_first[b + 1] - 1.
    std::vector<std::size_t> first, pieces, run_first;
    if (runs == nullptr) {
        for (std::size_t k = 0; k < count; k += kTermBatch) first.push_back(k);
    } else {
        for (std::size_t r = 0; r < runs->size(); ++r) {
            const std::size_t end = r + 1 < runs->size() ? (*runs)[r + 1] : count;
            for (std::size_t k = (*runs)[r]; k < end; k += kRunTerms) pieces.push_back(k);
        }
        // A batch holds its terms' columns at once: runs are joined only while the batch stays
        // within kBatchBytes (term 0 gives the size of a term).
        Matrix probe;
        if (count > 0) term(0, probe);
        std::size_t term_bytes = 0;
        for (const Vector& column : probe) term_bytes += column.size() * sizeof(double);
        const std::size_t run_bytes = std::max<std::size_t>(
            1, term_bytes * (count / std::max<std::size_t>(1, pieces.size())));
        const std::size_t joined = std::clamp<std::size_t>(
            std::min(pieces.size() / kBatchesBeforeJoining, kBatchBytes / run_bytes), 1,
            kBatchRuns);
        for (std::size_t r = 0; r < pieces.size(); r += joined) {
            first.push_back(pieces[r]);
            run_first.push_back(r);
        }
        pieces.push_back(count);
        run_first.push_back(pieces.size() - 1);
    }
    const std::size_t batches = first.size();
    first.push_back(count);
    // With runs and permutations the threads raise one set of maxima: each thread then passes
    // over every F that cannot beat the largest one any thread has formed so far.
    std::vector<std::atomic<double>> shared(runs != nullptr && T > 0 ? maxima.size() : 0);
    for (std::size_t i = 0; i < shared.size(); ++i) shared[i] = maxima[i];
    std::vector<ScanLane> lanes(static_cast<std::size_t>(Threads::workers_for(batches)));
    for (std::size_t w = 0; w < lanes.size(); ++w) {
        if (w > 0) lanes[w].share = test.share_fitted_base();
        lanes[w].maxima = maxima;
    }
    Threads::parallel_for(batches, [&](std::size_t b, int w) {
        ScanLane& lane = lanes[static_cast<std::size_t>(w)];
        Hend3_ST& tester = lane.share ? *lane.share : test;
        const std::size_t k0 = first[b], k1 = first[b + 1];
        lane.terms.resize(k1 - k0);
        for (std::size_t k = k0; k < k1; ++k) term(k, lane.terms[k - k0]);
        lane.p_values.clear();
        if (runs != nullptr) {
            lane.runs.clear();
            for (std::size_t r = run_first[b]; r < run_first[b + 1]; ++r) {
                lane.runs.push_back(pieces[r] - k0);
            }
        }
        Hend3_MT* multi = shared.empty() ? nullptr : dynamic_cast<Hend3_MT*>(&tester);
        if (multi != nullptr) {
            multi->RaiseMaxima(lane.terms, lane.runs, F + k0, shared.data(), shared.size());
        } else {
            scan_tests(tester, lane.terms, T, lane.p_values, lane.maxima, lane.null_F, F + k0);
        }
        if (T <= 0) std::copy(lane.p_values.begin(), lane.p_values.end(), p + k0);
        if (k1 == count) {
            test_df = tester.test_df();
            error_df = tester.error_df();
        }
    });
    // Each maximum is the largest F of its permutation, whichever thread saw it.
    for (std::size_t i = 0; i < shared.size(); ++i) maxima[i] = shared[i];
    for (const ScanLane& lane : lanes) {
        for (std::size_t i = 0; i < maxima.size(); ++i) {
            if (lane.maxima[i] > maxima[i]) maxima[i] = lane.maxima[i];
        }
    }
}

#include "henderson/hend3_st.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "app/failure.h"
#include "app/threads.h"
#include "numeric/stat_func.h"
#include "numeric/wide_kernel.h"

double Hend3_ST::quadratic_form(const double* a, std::size_t stride, const Matrix& B) {
    const std::size_t p = B.size();
    double total = 0.0;
    for (std::size_t k = 0; k < p; ++k) {
        double s = 0.0;
        for (std::size_t l = 0; l < p; ++l) s += a[l * stride] * B[l][k];
        total += s * a[k * stride];
    }
    return total;
}

void Hend3_ST::init(const Vector& y) {
    if (y.empty()) throw Failure("Y is a empty vector! Hend3_ST::init");
    _n = static_cast<int>(y.size());
    _y = &y;
    forget_base_products();
}

double Hend3_ST::SumSquareY() {
    const double* y = _y ? _y->data() : nullptr;
    double s = 0.0;
    for (int i = 0; i < _n; ++i) s += y[i] * y[i];
    _yy = s;
    return _yy;
}

void Hend3_ST::PushBackX(const Matrix& term) {
    if (term.empty()) return;
    for (const Vector& column : term) _columns.push_back(&column);
    _term_sizes.push_back(static_cast<int>(term.size()));
}

void Hend3_ST::PopBackX(int k) {
    if (k > static_cast<int>(_term_sizes.size()))
        throw Failure("Illegal operation! Hend3_ST::PopBackX");
    for (int i = 0; i < k; ++i) {
        const std::size_t size = static_cast<std::size_t>(_term_sizes.back());
        _columns.resize(size < _columns.size() ? _columns.size() - size : 0);
        _term_sizes.pop_back();
    }
}

namespace {

// out[k] = a . b[k] for k < count, over n entries; every product adds a[m] * b[m] in observation
// order (so a . b and b . a agree to the bit).
void dot_products(const double* a, const Vector* const* b, std::size_t count, std::size_t n,
                  double* out) {
    std::size_t k = 0;
    // Four products at once: four independent sums in flight instead of one dependent chain.
    for (; k + 4 <= count; k += 4) {
        const double* b0 = b[k]->data();
        const double* b1 = b[k + 1]->data();
        const double* b2 = b[k + 2]->data();
        const double* b3 = b[k + 3]->data();
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (std::size_t m = 0; m < n; ++m) {
            const double am = a[m];
            s0 += am * b0[m];
            s1 += am * b1[m];
            s2 += am * b2[m];
            s3 += am * b3[m];
        }
        out[k] = s0;
        out[k + 1] = s1;
        out[k + 2] = s2;
        out[k + 3] = s3;
    }
    for (; k < count; ++k) {
        const double* bk = b[k]->data();
        double s = 0.0;
        for (std::size_t m = 0; m < n; ++m) s += a[m] * bk[m];
        out[k] = s;
    }
}

typedef double Lanes __attribute__((vector_size(64)));
constexpr std::size_t kLanes = 8;
// The widest term whose columns go into a panel (eight groups of eight lanes).
constexpr std::size_t kMaxPanelGroups = 8;

// out0[k] = a0 . column k and out1[k] = a1 . column k of a panel of 8 * C columns stored by
// observation (row m of the panel holds every column's entry m). Each lane is one sum over the
// observations in order, so every product is dot_products' to the bit.
template <int C>
BRV_INLINE void panel_dots(const double* a0, const double* a1, const double* panel, std::size_t n,
                           double* out0, double* out1) {
    Lanes s0[C], s1[C];
    for (int c = 0; c < C; ++c) s0[c] = s1[c] = Lanes{};
    for (std::size_t m = 0; m < n; ++m) {
        const double x0 = a0[m], x1 = a1[m];
        const Lanes b0 = {x0, x0, x0, x0, x0, x0, x0, x0};
        const Lanes b1 = {x1, x1, x1, x1, x1, x1, x1, x1};
        const double* row = panel + m * kLanes * C;
        for (int c = 0; c < C; ++c) {
            Lanes r;
            __builtin_memcpy(&r, row + kLanes * c, sizeof r);
            s0[c] += b0 * r;
            s1[c] += b1 * r;
        }
    }
    for (int c = 0; c < C; ++c) {
        __builtin_memcpy(out0 + kLanes * c, &s0[c], sizeof s0[c]);
        __builtin_memcpy(out1 + kLanes * c, &s1[c], sizeof s1[c]);
    }
}

BRV_WIDE_KERNEL void panel_dots_of(std::size_t groups, const double* a0, const double* a1,
                                   const double* panel, std::size_t n, double* out0, double* out1) {
    switch (groups) {
        case 1:
            panel_dots<1>(a0, a1, panel, n, out0, out1);
            break;
        case 2:
            panel_dots<2>(a0, a1, panel, n, out0, out1);
            break;
        case 3:
            panel_dots<3>(a0, a1, panel, n, out0, out1);
            break;
        case 4:
            panel_dots<4>(a0, a1, panel, n, out0, out1);
            break;
        case 5:
            panel_dots<5>(a0, a1, panel, n, out0, out1);
            break;
        case 6:
            panel_dots<6>(a0, a1, panel, n, out0, out1);
            break;
        case 7:
            panel_dots<7>(a0, a1, panel, n, out0, out1);
            break;
        default:
            panel_dots<8>(a0, a1, panel, n, out0, out1);
            break;
    }
}

// Stores of more columns than this are not built: the selection fits each design afresh.
constexpr std::size_t kMaxStoredColumns = 4096;

}  // namespace

// The columns of one selection (the base's, then each term's: groups 0, 1, ...) with their
// products, each block of two groups formed once when a step first needs it, and R and rank of
// every fit made so far keyed by its ordered columns. The same products in the same order as a
// fresh fit forms them, so a fit assembled from here, or repeated from the record, is that fit.
struct Hend3_ST::ProductStore {
    std::unordered_map<const Vector*, std::uint32_t> slot_of;
    std::vector<const Vector*> columns;    // by slot
    std::vector<std::size_t> group_start;  // group g: slots [group_start[g], group_start[g + 1])
    std::size_t slots = 0;
    Vector gram;               // slots x slots, exactly symmetric where formed
    Vector xty;                // per slot
    std::vector<char> formed;  // groups x groups
    std::map<std::vector<std::uint32_t>, std::pair<double, double>> fits;  // R, rank

    std::size_t groups() const { return group_start.size() - 1; }
    bool has(std::size_t g, std::size_t h) const { return formed[g * groups() + h] != 0; }
    // Forms the missing blocks among the pairs asked for, on every thread.
    void form(std::vector<std::pair<std::size_t, std::size_t>>& pairs, std::size_t n);
};

void Hend3_ST::ProductStore::form(std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                  std::size_t n) {
    for (auto& pair : pairs)
        if (pair.first > pair.second) std::swap(pair.first, pair.second);
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [this](const auto& pair) { return has(pair.first, pair.second); }),
                pairs.end());
    // Blocks write disjoint entries of gram, so they can be formed side by side.
    Threads::parallel_for(pairs.size(), [&](std::size_t unit, int) {
        const std::size_t g = pairs[unit].first, h = pairs[unit].second;
        const std::size_t h0 = group_start[h], h1 = group_start[h + 1];
        double row[64];
        for (std::size_t i = group_start[g]; i < group_start[g + 1]; ++i) {
            // Within a group only the products from column i on; each is mirrored.
            for (std::size_t k = g == h ? i : h0; k < h1; k += 64) {
                const std::size_t count = std::min<std::size_t>(64, h1 - k);
                dot_products(columns[i]->data(), columns.data() + k, count, n, row);
                for (std::size_t c = 0; c < count; ++c)
                    gram[i * slots + k + c] = gram[(k + c) * slots + i] = row[c];
            }
        }
    });
    for (const auto& pair : pairs) {
        formed[pair.first * groups() + pair.second] = 1;
        formed[pair.second * groups() + pair.first] = 1;
    }
}

void Hend3_ST::column_products(const double* a, std::size_t from, double* out) const {
    if (from < _columns.size())
        dot_products(a, _columns.data() + from, _columns.size() - from,
                     static_cast<std::size_t>(_n), out);
}

std::size_t Hend3_ST::base_prefix() const {
    const std::size_t b = _base_columns.size();
    if (b == 0 || b > _columns.size()) return 0;
    return std::equal(_base_columns.begin(), _base_columns.end(), _columns.begin()) ? b : 0;
}

double Hend3_ST::invert_cross_product() {
    const bool as_base = _fitting_base;
    _fitting_base = false;
    const std::size_t p = _columns.size();
    // Every product below runs over _n rows of each column; a column of another length is
    // refused as X'y would refuse it, before anything reads past its end.
    for (const Vector* column : _columns) {
        if (column->empty()) throw Failure("Empty vector! MatFunc::vec_multiply");
        if (column->size() != static_cast<std::size_t>(_n))
            throw Failure("Two vector mismatch! MatFunc::vec_multiply");
    }
    if (as_base) forget_base_products();
    // While the fitted base's columns lead the stack, their block of X'X is the one formed at the
    // fit: the same products, so only the term's rows are formed again.
    const std::size_t b = as_base ? 0 : base_prefix();
    _xtx.resize(p);
    for (Vector& row : _xtx) row.assign(p, 0.0);
    _panel_columns = 0;
    const std::size_t q = p - b, groups = (q + kLanes - 1) / kLanes;
    if (b > 0 && q >= kLanes && groups <= kMaxPanelGroups) {
        // The term's columns side by side, so that one pass over a column gives all its products
        // with them; the products are those of column_products.
        const std::size_t n = static_cast<std::size_t>(_n), width = groups * kLanes;
        _panel.assign(n * width, 0.0);
        for (std::size_t k = 0; k < q; ++k) {
            const double* column = _columns[b + k]->data();
            for (std::size_t m = 0; m < n; ++m) _panel[m * width + k] = column[m];
        }
        _panel_columns = q;
        _panel_row.resize(2 * width);
        double* out0 = _panel_row.data();
        double* out1 = out0 + width;
        for (std::size_t i = 0; i < p; i += 2) {
            const std::size_t i1 = i + 1 < p ? i + 1 : i;
            panel_dots_of(groups, _columns[i]->data(), _columns[i1]->data(), _panel.data(), n, out0,
                          out1);
            for (std::size_t r = i; r <= i1; ++r) {
                const double* out = r == i ? out0 : out1;
                if (r < b) {
                    std::copy(_base_gram[r].begin() + r, _base_gram[r].end(), _xtx[r].begin() + r);
                    std::copy(out, out + q, _xtx[r].begin() + b);
                } else {
                    std::copy(out + (r - b), out + q, _xtx[r].begin() + r);
                }
            }
        }
        for (std::size_t i = 0; i < p; ++i)
            for (std::size_t k = i + 1; k < p; ++k) _xtx[k][i] = _xtx[i][k];
        return mat_function::inverse_svdcmp(_xtx, kSvdThreshold, _svd);
    }
    for (std::size_t i = 0; i < p; ++i) {
        const std::size_t from = i < b ? b : i;
        if (i < b) std::copy(_base_gram[i].begin() + i, _base_gram[i].end(), _xtx[i].begin() + i);
        if (from < p) column_products(_columns[i]->data(), from, _xtx[i].data() + from);
        for (std::size_t k = i + 1; k < p; ++k) _xtx[k][i] = _xtx[i][k];
    }
    if (as_base) {
        _base_gram = _xtx;
        _base_columns = _columns;
        _base_xty.clear();
    }
    return mat_function::inverse_svdcmp(_xtx, kSvdThreshold, _svd);
}

void Hend3_ST::forget_base_products() {
    _base_columns.clear();
    _base_xty.clear();
}

void Hend3_ST::stored_reduction(double& R, double& rank) {
    _fitting_base = false;
    forget_base_products();  // the next fit without the store forms everything again
    const ProductStore& store = *_store;
    const std::size_t p = _columns.size(), S = store.slots;
    std::vector<std::uint32_t> key(p);
    for (std::size_t k = 0; k < p; ++k) key[k] = store.slot_of.at(_columns[k]);
    const auto seen = store.fits.find(key);
    if (seen != store.fits.end()) {
        R = seen->second.first;
        rank = seen->second.second;
        return;
    }
    _xtx.resize(p);
    for (std::size_t i = 0; i < p; ++i) {
        _xtx[i].resize(p);
        const double* from = store.gram.data() + key[i] * S;
        for (std::size_t k = 0; k < p; ++k) _xtx[i][k] = from[key[k]];
    }
    rank = mat_function::inverse_svdcmp(_xtx, kSvdThreshold, _svd);
    _xty.resize(p);
    for (std::size_t k = 0; k < p; ++k) _xty[k] = store.xty[key[k]];
    R = quadratic_form(_xty.data(), 1, _xtx);
    _new_fits.emplace_back(std::move(key), std::make_pair(R, rank));
}

void Hend3_ST::Reduction(double& R, double& rank) {
    if (_store && !_columns.empty()) {
        stored_reduction(R, rank);
        return;
    }
    const bool as_base = _fitting_base;
    rank = invert_cross_product();
    const std::size_t p = _columns.size();
    _xty.resize(p);
    const std::size_t b = as_base ? 0 : base_prefix();
    if (b > 0 && _base_xty.size() == b) {
        std::copy(_base_xty.begin(), _base_xty.end(), _xty.begin());
        if (_panel_columns > 0 && _panel_columns == p - b) {
            // The term's panel of this fit gives its X'y in one pass as well.
            const std::size_t groups = (_panel_columns + kLanes - 1) / kLanes;
            double* out = _panel_row.data();
            panel_dots_of(groups, _y->data(), _y->data(), _panel.data(),
                          static_cast<std::size_t>(_n), out, out + groups * kLanes);
            std::copy(out, out + _panel_columns, _xty.begin() + b);
        } else {
            column_products(_y->data(), b, _xty.data() + b);
        }
    } else {
        column_products(_y->data(), 0, _xty.data());
    }
    if (as_base) _base_xty = _xty;
    R = quadratic_form(_xty.data(), 1, _xtx);
}

std::unique_ptr<Hend3_ST> Hend3_ST::share_fitted_base() const {
    auto copy = std::make_unique<Hend3_ST>();
    copy->take_base_of(*this);
    return copy;
}

void Hend3_ST::take_base_of(const Hend3_ST& fitted) {
    _n = fitted._n;
    _y = fitted._y;
    _columns = fitted._columns;
    _term_sizes = fitted._term_sizes;
    _yy = fitted._yy;
    _base_rank = fitted._base_rank;
    _base_R = fitted._base_R;
    _base_columns = fitted._base_columns;
    _base_gram = fitted._base_gram;
    _base_xty = fitted._base_xty;
}

void Hend3_ST::take_test_values_of(const Hend3_ST& other) {
    _test_ms = other._test_ms;
    _test_df = other._test_df;
    _error_ms = other._error_ms;
    _error_df = other._error_df;
}

void Hend3_ST::FitBase() {
    _fitting_base = true;
    Reduction(_base_R, _base_rank);
}

double Hend3_ST::FTest(const Matrix& term, double& F) {
    // An empty term pushes nothing, so popping would take a base term off the stack.
    const bool pushed = !term.empty();
    PushBackX(term);
    Reduction(_test_ms, _test_df);
    if (pushed) PopBackX(1);

    const double R_full = _test_ms, rank_full = _test_df;
    _error_ms = std::fabs(_yy - R_full);
    const double SS = std::fabs(R_full - _base_R);
    _error_df = _n - rank_full;
    _test_df = std::fabs(rank_full - _base_rank);
    F = 0.0;
    if (degenerate_statistic(_test_df) || degenerate_statistic(_error_df)) return 1.0;

    _test_ms = SS / _test_df;
    _error_ms = _error_ms / _error_df;
    if (!degenerate_statistic(_test_ms) && !degenerate_statistic(_error_ms)) {
        F = _test_ms / _error_ms;
    }
    return f_upper_tail(_test_df, _error_df, F);
}

std::vector<int> Hend3_ST::StepwiseSelect(const std::vector<Matrix>& terms, double p_in,
                                          double p_out) {
    std::vector<int> candidates, selected;
    std::vector<std::vector<int>> history;
    for (int i = 0; i < static_cast<int>(terms.size()); ++i) candidates.push_back(i);
    if (terms.empty()) return selected;

    // The tests of one step (each candidate forward, each selected term backward) are
    // independent: they run on every thread, each thread on its own object holding this one's
    // response and base, and the step chooses among their p-values in order, as on one thread.
    std::vector<std::unique_ptr<Hend3_ST>> helpers(
        static_cast<std::size_t>(Threads::workers_for(terms.size())));
    for (std::size_t w = 1; w < helpers.size(); ++w) helpers[w] = std::make_unique<Hend3_ST>();
    auto on = [&](int w) -> Hend3_ST& { return w == 0 ? *this : *helpers[w]; };
    // Pushes the selected terms except the one at position skip onto test, fits them as its
    // base, and returns how many terms went on the stack.
    auto fit_selected = [&](Hend3_ST& test, std::size_t skip) {
        int pushed = 0;
        for (std::size_t s = 0; s < selected.size(); ++s) {
            if (s == skip || terms[selected[s]].empty()) continue;
            test.PushBackX(terms[selected[s]]);
            ++pushed;
        }
        test.FitBase();
        return pushed;
    };
    Vector p_of;
    int last_lane = 0;  // the thread of a step's last test, whose object this one then follows

    // Every fit of the selection is made of the base's and the terms' columns: their products
    // are formed once, and a fit made before is taken from the record.
    ProductStore store;
    const bool stored = build_store(terms, store);
    struct Detach {
        Hend3_ST& test;
        ~Detach() {
            test._store = nullptr;
            test._new_fits.clear();
        }
    } detach{*this};
    if (stored) {
        _store = &store;
        for (std::size_t w = 1; w < helpers.size(); ++w) helpers[w]->_store = &store;
    }
    std::vector<std::pair<std::size_t, std::size_t>> wanted;
    // Group of term index i: the base is group 0.
    const auto group = [](int i) { return static_cast<std::size_t>(i) + 1; };
    const auto take_new_fits = [&] {
        for (std::size_t w = 0; w < helpers.size(); ++w) {
            for (auto& fit : on(static_cast<int>(w))._new_fits) store.fits.insert(std::move(fit));
            on(static_cast<int>(w))._new_fits.clear();
        }
    };

    while (true) {
        if (candidates.empty()) break;
        if (stored) {
            wanted.assign(1, {0, 0});
            for (int c : candidates) {
                wanted.emplace_back(0, group(c));
                wanted.emplace_back(group(c), group(c));
                for (int i : selected) wanted.emplace_back(group(i), group(c));
            }
            store.form(wanted, static_cast<std::size_t>(_n));
        }
        const int pushed = fit_selected(*this, selected.size());
        take_new_fits();
        for (std::size_t w = 1; w < helpers.size(); ++w) helpers[w]->take_base_of(*this);
        p_of.assign(candidates.size(), 0.0);
        Threads::parallel_for(candidates.size(), [&](std::size_t c, int w) {
            double F = 0.0;
            p_of[c] = on(w).FTest(terms[candidates[c]], F);
            if (c + 1 == candidates.size()) last_lane = w;
        });
        if (last_lane != 0) take_test_values_of(*helpers[last_lane]);
        take_new_fits();
        std::size_t best = 0;
        for (std::size_t c = 1; c < candidates.size(); ++c) {
            if (p_of[c] < p_of[best]) best = c;
        }
        const double best_p = p_of[best];
        PopBackX(pushed);
        if (!(best_p < p_in)) break;
        selected.push_back(candidates[best]);
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));

        bool cycle = false;
        for (const auto& earlier : history) cycle = cycle || earlier == selected;
        if (cycle) break;
        history.push_back(selected);

        while (!selected.empty()) {
            for (std::size_t w = 1; w < helpers.size(); ++w) helpers[w]->take_base_of(*this);
            p_of.assign(selected.size(), 0.0);
            Threads::parallel_for(selected.size(), [&](std::size_t s, int w) {
                Hend3_ST& test = on(w);
                const int others = fit_selected(test, s);
                double F = 0.0;
                p_of[s] = test.FTest(terms[selected[s]], F);
                test.PopBackX(others);
                if (s + 1 == selected.size()) last_lane = w;
            });
            if (last_lane != 0) {
                take_base_of(*helpers[last_lane]);
                take_test_values_of(*helpers[last_lane]);
            }
            take_new_fits();
            std::size_t worst = 0;
            for (std::size_t s = 1; s < selected.size(); ++s) {
                if (p_of[s] > p_of[worst]) worst = s;
            }
            if (!(p_of[worst] >= p_out)) break;
            candidates.push_back(selected[worst]);
            selected.erase(selected.begin() + static_cast<std::ptrdiff_t>(worst));
        }
    }
    return selected;
}

bool Hend3_ST::build_store(const std::vector<Matrix>& terms, ProductStore& store) const {
    const std::size_t n = static_cast<std::size_t>(_n);
    store.group_start.assign(1, 0);
    store.columns.assign(_columns.begin(), _columns.end());
    store.group_start.push_back(store.columns.size());
    for (const Matrix& term : terms) {
        for (const Vector& column : term) store.columns.push_back(&column);
        store.group_start.push_back(store.columns.size());
    }
    // A column that a fit would refuse is left to that fit, which raises in its own order.
    if (!_y || store.columns.size() > kMaxStoredColumns) return false;
    for (const Vector* column : store.columns)
        if (column->size() != n || n == 0) return false;
    store.slots = store.columns.size();
    for (std::size_t k = 0; k < store.slots; ++k)
        store.slot_of.emplace(store.columns[k], static_cast<std::uint32_t>(k));
    // A column that comes twice would be found at its first slot only.
    if (store.slot_of.size() != store.slots) return false;
    store.gram.assign(store.slots * store.slots, 0.0);
    store.formed.assign(store.groups() * store.groups(), 0);
    store.xty.resize(store.slots);
    dot_products(_y->data(), store.columns.data(), store.slots, n, store.xty.data());
    return true;
}

void Hend3_ST::Print(std::ostream& out) const {
    out << "_n = " << _n << '\n';
    out << "Factor level number: " << '\n';
    for (int size : _term_sizes) out << size << " ";
    out << '\n';
    out << "Data lines: ";
    for (int i = 0; i < _n; ++i) {
        out << '\n' << (*_y)[i] << " ";
        for (const Vector* column : _columns) out << (*column)[i] << " ";
    }
    out << '\n';
}

#include "henderson/hend3_mt.h"

#include <algorithm>
#include <cmath>

#include "app/failure.h"
#include "app/threads.h"

void Hend3_MT::init(const Vector& y) {
    if (y.empty()) throw Failure("Y is a empty vector! Hend3_MT::init");
    if (_n > 0 && static_cast<int>(y.size()) != _n) {
        throw Failure("The size of Y and _n mismatch! Hend3_MT::init");
    }
    if (_response_count == 0) _y = &y;
    forget_base_products();
    ++_response_count;
    _n = static_cast<int>(y.size());
    _responses.push_back(y.data());
}

void Hend3_MT::bind_panels(const double* block, int count) {
    const std::size_t n = static_cast<std::size_t>(_n);
    _responses.clear();
    for (int i = 0; i < count; ++i) {
        const std::size_t panel = static_cast<std::size_t>(i) / kPanelWidth;
        _responses.push_back(block + panel * kPanelWidth * n +
                             static_cast<std::size_t>(i) % kPanelWidth);
    }
    _response_count = count;
    _stride = kPanelWidth;
}

void Hend3_MT::clear_responses() {
    _responses.clear();
    _response_count = 0;
    _stride = 1;
    _y = nullptr;
}

double Hend3_MT::SumSquareY() {
    const std::size_t R = static_cast<std::size_t>(_response_count);
    const std::size_t n = static_cast<std::size_t>(_n);
    _yy_list.assign(R, 0.0);
    if (_stride == 1) {
        for (std::size_t i = 0; i < R; ++i) {
            const double* y = _responses[i];
            double s = 0.0;
            for (std::size_t m = 0; m < n; ++m) s += y[m] * y[m];
            _yy_list[i] = s;
        }
    } else {
        // A panel at a time, its four sums side by side: each still adds in observation order.
        // Panels are independent, so they go to every thread.
        Threads::parallel_for((R + kPanelWidth - 1) / kPanelWidth,
                              [&](std::size_t panel_index, int) {
                                  const std::size_t i0 = panel_index * kPanelWidth;
                                  const double* panel = _responses[i0];
                                  double s[kPanelWidth] = {};
                                  for (std::size_t m = 0; m < n; ++m) {
                                      const double* row = panel + m * kPanelWidth;
                                      for (std::size_t r = 0; r < kPanelWidth; ++r)
                                          s[r] += row[r] * row[r];
                                  }
                                  for (std::size_t r = 0; r < kPanelWidth && i0 + r < R; ++r)
                                      _yy_list[i0 + r] = s[r];
                              });
    }
    _yy = R > 0 ? _yy_list[0] : 0.0;
    return _yy;
}

namespace {

// The panel kernels add to t[j * 4 + r] the products x[j] . response r of one panel (rows of
// kPanelWidth responses side by side), for four columns and a run of rows. Every sum adds in
// observation order, lane by lane, exactly as the plain loop does, and a run continues the sums
// the previous run stored, so the figures depend neither on the machine nor on the runs.
static_assert(Hend3_MT::kPanelWidth == 4, "the kernels hold four responses per row");

#if defined(__GNUC__)
// Two vectors of two doubles per panel row: the baseline of every x86-64 machine.
void panel_baseline(const double* panel, std::size_t rows, const double* const* x, double* t) {
    typedef double lanes __attribute__((vector_size(16)));
    lanes a[4][2];
    for (std::size_t j = 0; j < 4; ++j) {
        __builtin_memcpy(&a[j][0], t + j * 4, sizeof a[j][0]);
        __builtin_memcpy(&a[j][1], t + j * 4 + 2, sizeof a[j][1]);
    }
    for (std::size_t m = 0; m < rows; ++m) {
        lanes low, high;
        __builtin_memcpy(&low, panel + 4 * m, sizeof low);
        __builtin_memcpy(&high, panel + 4 * m + 2, sizeof high);
        for (std::size_t j = 0; j < 4; ++j) {
            const double xm = x[j][m];
            const lanes b = {xm, xm};
            a[j][0] += b * low;
            a[j][1] += b * high;
        }
    }
    for (std::size_t j = 0; j < 4; ++j) {
        __builtin_memcpy(t + j * 4, &a[j][0], sizeof a[j][0]);
        __builtin_memcpy(t + j * 4 + 2, &a[j][1], sizeof a[j][1]);
    }
}
#else
void panel_baseline(const double* panel, std::size_t rows, const double* const* x, double* t) {
    for (std::size_t m = 0; m < rows; ++m) {
        const double* row = panel + 4 * m;
        for (std::size_t j = 0; j < 4; ++j) {
            for (std::size_t r = 0; r < 4; ++r) t[j * 4 + r] += x[j][m] * row[r];
        }
    }
}
#endif

#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
// One vector of four doubles per panel row, used when the machine has AVX2 (no fused
// multiply-add: the target leaves it out). BRV_BASELINE_ONLY leaves this kernel out, to test the
// baseline on a machine that has AVX2.
__attribute__((target("avx2"))) void panel_avx2(const double* panel, std::size_t rows,
                                                const double* const* x, double* t) {
    typedef double lanes __attribute__((vector_size(32)));
    lanes a[4];
    for (std::size_t j = 0; j < 4; ++j) __builtin_memcpy(&a[j], t + j * 4, sizeof a[j]);
    for (std::size_t m = 0; m < rows; ++m) {
        lanes row;
        __builtin_memcpy(&row, panel + 4 * m, sizeof row);
        for (std::size_t j = 0; j < 4; ++j) {
            const double xm = x[j][m];
            const lanes b = {xm, xm, xm, xm};
            a[j] += b * row;
        }
    }
    for (std::size_t j = 0; j < 4; ++j) __builtin_memcpy(t + j * 4, &a[j], sizeof a[j]);
}

// Two panels at once (t + 16 for the second): eight independent sums per row hide the latency of
// the additions. The kernels for one, two and three panels are written out: one template with a
// loop over the panels leaves GCC 12 keeping the sums in memory, four times slower.
__attribute__((target("avx2"))) void panel_pair_avx2(const double* panel, const double* second,
                                                     std::size_t rows, const double* const* x,
                                                     double* t) {
    typedef double lanes __attribute__((vector_size(32)));
    lanes a[4], c[4];
    for (std::size_t j = 0; j < 4; ++j) {
        __builtin_memcpy(&a[j], t + j * 4, sizeof a[j]);
        __builtin_memcpy(&c[j], t + 16 + j * 4, sizeof c[j]);
    }
    for (std::size_t m = 0; m < rows; ++m) {
        lanes row, next;
        __builtin_memcpy(&row, panel + 4 * m, sizeof row);
        __builtin_memcpy(&next, second + 4 * m, sizeof next);
        for (std::size_t j = 0; j < 4; ++j) {
            const double xm = x[j][m];
            const lanes b = {xm, xm, xm, xm};
            a[j] += b * row;
            c[j] += b * next;
        }
    }
    for (std::size_t j = 0; j < 4; ++j) {
        __builtin_memcpy(t + j * 4, &a[j], sizeof a[j]);
        __builtin_memcpy(t + 16 + j * 4, &c[j], sizeof c[j]);
    }
}

// Three panels at once (t + 16, t + 32 for the others): twelve sums per row share each
// column's broadcast, so fewer loads serve every multiplication.
__attribute__((target("avx2"))) void panel_triple_avx2(const double* const* panel, std::size_t rows,
                                                       const double* const* x, double* t) {
    typedef double lanes __attribute__((vector_size(32)));
    const double* p0 = panel[0];
    const double* p1 = panel[1];
    const double* p2 = panel[2];
    lanes a[4], c[4], e[4];
    for (std::size_t j = 0; j < 4; ++j) {
        __builtin_memcpy(&a[j], t + j * 4, sizeof a[j]);
        __builtin_memcpy(&c[j], t + 16 + j * 4, sizeof c[j]);
        __builtin_memcpy(&e[j], t + 32 + j * 4, sizeof e[j]);
    }
    for (std::size_t m = 0; m < rows; ++m) {
        lanes r0, r1, r2;
        __builtin_memcpy(&r0, p0 + 4 * m, sizeof r0);
        __builtin_memcpy(&r1, p1 + 4 * m, sizeof r1);
        __builtin_memcpy(&r2, p2 + 4 * m, sizeof r2);
        for (std::size_t j = 0; j < 4; ++j) {
            const double xm = x[j][m];
            const lanes b = {xm, xm, xm, xm};
            a[j] += b * r0;
            c[j] += b * r1;
            e[j] += b * r2;
        }
    }
    for (std::size_t j = 0; j < 4; ++j) {
        __builtin_memcpy(t + j * 4, &a[j], sizeof a[j]);
        __builtin_memcpy(t + 16 + j * 4, &c[j], sizeof c[j]);
        __builtin_memcpy(t + 32 + j * 4, &e[j], sizeof e[j]);
    }
}

// count (1 to kPanelsPerPass) panels; t[16 * k + j * 4 + r] for panel k.
void panel_cross_products(const double* const* panel, std::size_t count, std::size_t rows,
                          const double* const* x, double* t) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && count == 3) {
        panel_triple_avx2(panel, rows, x, t);
        return;
    }
    if (avx2 && count == 2) {
        panel_pair_avx2(panel[0], panel[1], rows, x, t);
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (avx2) {
            panel_avx2(panel[k], rows, x, t + 16 * k);
        } else {
            panel_baseline(panel[k], rows, x, t + 16 * k);
        }
    }
}
#else
void panel_cross_products(const double* const* panel, std::size_t count, std::size_t rows,
                          const double* const* x, double* t) {
    for (std::size_t k = 0; k < count; ++k) panel_baseline(panel[k], rows, x, t + 16 * k);
}
#endif

// Panels that pass over a run of rows together.
constexpr std::size_t kPanelsPerPass = 3;

// Rows per run of the panel kernels: three panels' run (24 KB) stays in the first-level cache
// while every column passes over it, so a pass over the block serves all columns at once.
constexpr std::size_t kRowRun = 256;

}  // namespace

void Hend3_MT::products_with_responses(const std::vector<const double*>& x, Vector& out) {
    const std::size_t C = x.size(), R = static_cast<std::size_t>(_response_count);
    const std::size_t n = static_cast<std::size_t>(_n);
    out.assign(C * R, 0.0);
    double* xty = out.data();
    if (C == 0) return;
    if (_stride == 1) {
        for (std::size_t i = 0; i < R; ++i) {
            const double* y = _responses[i];
            for (std::size_t c = 0; c < C; ++c) {
                const double* col = x[c];
                double s = 0.0;
                for (std::size_t m = 0; m < n; ++m) s += col[m] * y[m];
                xty[i * C + c] = s;
            }
        }
        return;
    }
    // Panels, three at a time: for each run of rows every group of four columns passes over the
    // run, continuing its sums; a group short of four is filled up with a column of zeros whose
    // products are dropped.
    _zero_column.assign(n, 0.0);
    const std::size_t W = kPanelWidth, groups = (C + 3) / 4, tile = 16 * kPanelsPerPass;
    _group_columns.resize(groups * 4);
    for (std::size_t c = 0; c < groups * 4; ++c) {
        _group_columns[c] = c < C ? x[c] : _zero_column.data();
    }
    _tiles.resize(groups * tile);
    const double* group_x[4];
    const double* panel[kPanelsPerPass];
    for (std::size_t i0 = 0; i0 < R; i0 += kPanelsPerPass * W) {
        const std::size_t panels = std::min(kPanelsPerPass, (R - i0 + W - 1) / W);
        const std::size_t width = std::min(R - i0, panels * W);
        std::fill(_tiles.begin(), _tiles.end(), 0.0);
        for (std::size_t m0 = 0; m0 < n; m0 += kRowRun) {
            const std::size_t rows = n - m0 < kRowRun ? n - m0 : kRowRun;
            for (std::size_t k = 0; k < panels; ++k) panel[k] = _responses[i0 + k * W] + W * m0;
            for (std::size_t g = 0; g < groups; ++g) {
                for (std::size_t j = 0; j < 4; ++j) group_x[j] = _group_columns[4 * g + j] + m0;
                panel_cross_products(panel, panels, rows, group_x, _tiles.data() + tile * g);
            }
        }
        for (std::size_t g = 0; g < groups; ++g) {
            const double* t = _tiles.data() + tile * g;
            const std::size_t q = C - 4 * g < 4 ? C - 4 * g : 4;
            for (std::size_t r = 0; r < width; ++r) {
                const double* cell = t + 16 * (r / W);
                for (std::size_t j = 0; j < q; ++j)
                    xty[(i0 + r) * C + 4 * g + j] = cell[j * 4 + r % W];
            }
        }
    }
}

void Hend3_MT::cross_products() {
    _stacked.clear();
    for (const Vector* column : _columns) _stacked.push_back(column->data());
    products_with_responses(_stacked, _xty_all);
}

double Hend3_MT::response_reduction(int i) const {
    return quadratic_form(_xty_all.data() + static_cast<std::size_t>(i) * _columns.size(), 1, _xtx);
}

void Hend3_MT::FitBase() {
    _fitting_base = true;
    _base_rank = invert_cross_product();
    cross_products();
    _base_R_list.clear();
    for (int i = 0; i < _response_count; ++i) _base_R_list.push_back(response_reduction(i));
    _base_R = _response_count > 0 ? _base_R_list[0] : 0.0;
}

void Hend3_MT::TestAll(const Matrix& term, Vector& F) {
    _one_term.resize(1);
    _one_term[0] = &term;
    test_terms(_one_term, &F);
}

void Hend3_MT::TestEach(const std::vector<Matrix>& terms, std::vector<Vector>& F) {
    _term_list.clear();
    for (const Matrix& term : terms) _term_list.push_back(&term);
    F.resize(terms.size());
    test_terms(_term_list, F.data());
}

void Hend3_MT::test_terms(const std::vector<const Matrix*>& terms, Vector* F) {
    // Every product below runs over _n rows; a term column of another length is refused before
    // anything reads it, with the message of the fit that would read it.
    _stacked.clear();
    for (const Vector* column : _columns) {
        if (column->empty()) throw Failure("Empty vector! MatFunc::vec_multiply");
        if (column->size() != static_cast<std::size_t>(_n))
            throw Failure("Two vector mismatch! MatFunc::vec_multiply");
        _stacked.push_back(column->data());
    }
    _term_columns.clear();
    for (const Matrix* term : terms) {
        for (const Vector& column : *term) {
            if (column.empty()) throw Failure("Empty vector! MatFunc::vec_multiply");
            if (column.size() != static_cast<std::size_t>(_n))
                throw Failure("Two vector mismatch! MatFunc::vec_multiply");
            _term_columns.push_back(column.data());
        }
    }
    const std::size_t R = static_cast<std::size_t>(_response_count), p0 = _stacked.size();
    const std::size_t C = _term_columns.size();
    products_with_responses(_stacked, _xty_stacked);
    products_with_responses(_term_columns, _xty_terms);

    std::size_t offset = 0;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        const Matrix& term = *terms[k];
        const std::size_t q = term.size(), p = p0 + q;
        const bool pushed = !term.empty();
        PushBackX(term);
        const double rank_full = invert_cross_product();
        // X'y of each response for the stacked columns, then the term's: the products the
        // single-term fit forms, taken from the shared passes.
        _xty_all.resize(p * R);
        for (std::size_t i = 0; i < R; ++i) {
            double* to = _xty_all.data() + i * p;
            const double* stacked = _xty_stacked.data() + i * p0;
            const double* own = _xty_terms.data() + i * C + offset;
            for (std::size_t j = 0; j < p0; ++j) to[j] = stacked[j];
            for (std::size_t j = 0; j < q; ++j) to[p0 + j] = own[j];
        }
        Vector& Fk = F[k];
        Fk.assign(R, 0.0);
        for (int i = 0; i < _response_count; ++i) Fk[i] = response_reduction(i);  // R_full
        if (pushed) PopBackX(1);
        offset += q;
        statistics(rank_full, Fk);
    }
}

void Hend3_MT::statistics(double rank_full, Vector& F) {
    _error_df = _n - rank_full;
    _test_df = std::fabs(rank_full - _base_rank);
    const bool degenerate_df = degenerate_statistic(_test_df) || degenerate_statistic(_error_df);
    for (int i = 0; i < _response_count; ++i) {
        const double R_full = F[i];
        F[i] = 0.0;
        if (degenerate_df) continue;
        const double MS_t = std::fabs(R_full - _base_R_list[i]) / _test_df;
        const double MS_e = std::fabs(_yy_list[i] - R_full) / _error_df;
        if (!degenerate_statistic(MS_t) && !degenerate_statistic(MS_e)) F[i] = MS_t / MS_e;
    }
}

std::unique_ptr<Hend3_ST> Hend3_MT::share_fitted_base() const {
    auto copy = std::make_unique<Hend3_MT>();
    copy->take_base_of(*this);
    copy->_response_count = _response_count;
    copy->_responses = _responses;
    copy->_stride = _stride;
    copy->_yy_list = _yy_list;
    copy->_base_R_list = _base_R_list;
    return copy;
}

void Hend3_MT::Print(std::ostream& out) const {
    out << "_n = " << _n << '\n';
    out << "factor level number: " << '\n';
    for (int size : _term_sizes) out << size << " ";
    out << '\n';
    out << "data lines: ";
    for (int m = 0; m < _n; ++m) {
        out << '\n';
        for (int i = 0; i < _response_count; ++i) out << response_value(i, m) << " ";
        for (const Vector* column : _columns) out << (*column)[m] << " ";
    }
    out << '\n';
}

#include "henderson/hend3_mt.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/failure.h"
#include "app/threads.h"
#include "numeric/stat_func.h"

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
    _block = block;
}

void Hend3_MT::clear_responses() {
    _responses.clear();
    _response_count = 0;
    _stride = 1;
    _block = nullptr;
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

// Panels whose class sums are formed and weighted together (as one pass of the panel kernels).
constexpr std::size_t kClassPanels = kPanelsPerPass;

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
    panel_products(_block, n, R, x, xty);
}

void Hend3_MT::panel_products(const double* block, std::size_t rows, std::size_t R,
                              const std::vector<const double*>& x, double* out) {
    const std::size_t C = x.size(), W = kPanelWidth;
    // Panels, three at a time: for each run of rows every group of four columns passes over the
    // run, continuing its sums; a group short of four is filled up with a column of zeros whose
    // products are dropped.
    _zero_column.assign(rows, 0.0);
    const std::size_t groups = (C + 3) / 4, tile = 16 * kPanelsPerPass;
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
        for (std::size_t m0 = 0; m0 < rows; m0 += kRowRun) {
            const std::size_t run = rows - m0 < kRowRun ? rows - m0 : kRowRun;
            for (std::size_t k = 0; k < panels; ++k)
                panel[k] = block + (i0 + k * W) * rows + W * m0;
            for (std::size_t g = 0; g < groups; ++g) {
                for (std::size_t j = 0; j < 4; ++j) group_x[j] = _group_columns[4 * g + j] + m0;
                panel_cross_products(panel, panels, run, group_x, _tiles.data() + tile * g);
            }
        }
        for (std::size_t g = 0; g < groups; ++g) {
            const double* t = _tiles.data() + tile * g;
            const std::size_t q = C - 4 * g < 4 ? C - 4 * g : 4;
            for (std::size_t r = 0; r < width; ++r) {
                const double* cell = t + 16 * (r / W);
                for (std::size_t j = 0; j < q; ++j)
                    out[(i0 + r) * C + 4 * g + j] = cell[j * 4 + r % W];
            }
        }
    }
}

namespace {

// sums[4 c + r] = the sum of panel[4 m + r] over the rows m of class c = row_class[m], for
// c < classes; scratch holds 16 doubles per class. The rows go to four partial sums in turn, so
// that rows of one class in a row wait for no earlier addition; the order of the additions is
// free here (the caller bounds its effect).
#if defined(__GNUC__)
inline __attribute__((always_inline)) void add_rows_by_class(const double* panel, std::size_t rows,
                                                             const int* row_class,
                                                             std::size_t stride, double* scratch) {
    typedef double lanes __attribute__((vector_size(32)));
    for (std::size_t m = 0; m < rows; ++m) {
        double* s = scratch + (m & 3) * stride + 4 * static_cast<std::size_t>(row_class[m]);
        lanes total, row;
        __builtin_memcpy(&total, s, sizeof total);
        __builtin_memcpy(&row, panel + 4 * m, sizeof row);
        total += row;
        __builtin_memcpy(s, &total, sizeof total);
    }
}

#if defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
__attribute__((target("avx2"))) void add_rows_avx2(const double* panel, std::size_t rows,
                                                   const int* row_class, std::size_t stride,
                                                   double* scratch) {
    add_rows_by_class(panel, rows, row_class, stride, scratch);
}
#endif
#else
void add_rows_by_class(const double* panel, std::size_t rows, const int* row_class,
                       std::size_t stride, double* scratch) {
    for (std::size_t m = 0; m < rows; ++m) {
        double* s = scratch + (m & 3) * stride + 4 * static_cast<std::size_t>(row_class[m]);
        for (std::size_t r = 0; r < 4; ++r) s[r] += panel[4 * m + r];
    }
}
#endif

void sum_rows_by_class(const double* panel, std::size_t rows, const int* row_class,
                       std::size_t classes, double* scratch, double* sums) {
    const std::size_t stride = 4 * classes;
    std::fill(scratch, scratch + 4 * stride, 0.0);
#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        add_rows_avx2(panel, rows, row_class, stride, scratch);
    } else {
        add_rows_by_class(panel, rows, row_class, stride, scratch);
    }
#else
    add_rows_by_class(panel, rows, row_class, stride, scratch);
#endif
    for (std::size_t v = 0; v < stride; ++v) {
        sums[v] = (scratch[v] + scratch[stride + v]) +
                  (scratch[2 * stride + v] + scratch[3 * stride + v]);
    }
}

}  // namespace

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

void Hend3_MT::gather_columns(const std::vector<const Matrix*>& terms) {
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
}

void Hend3_MT::test_terms(const std::vector<const Matrix*>& terms, Vector* F) {
    gather_columns(terms);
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

double Hend3_MT::statistic(double R_full, int i) const {
    const double MS_t = std::fabs(R_full - _base_R_list[i]) / _test_df;
    const double MS_e = std::fabs(_yy_list[i] - R_full) / _error_df;
    return degenerate_statistic(MS_t) || degenerate_statistic(MS_e) ? 0.0 : MS_t / MS_e;
}

bool Hend3_MT::set_degrees_of_freedom(double rank_full) {
    _error_df = _n - rank_full;
    _test_df = std::fabs(rank_full - _base_rank);
    return !degenerate_statistic(_test_df) && !degenerate_statistic(_error_df);
}

void Hend3_MT::statistics(double rank_full, Vector& F) {
    const bool tested = set_degrees_of_freedom(rank_full);
    for (int i = 0; i < _response_count; ++i) F[i] = tested ? statistic(F[i], i) : 0.0;
}

namespace {

// highest = F where F is larger, whichever thread raises it first.
void raise_shared(std::atomic<double>& highest, double F) {
    double seen = highest.load(std::memory_order_relaxed);
    while (F > seen && !highest.compare_exchange_weak(seen, F, std::memory_order_relaxed)) {
    }
}

}  // namespace

void Hend3_MT::raise_maxima(const Vector& F, Vector& maxima) {
    const std::size_t count = F.empty() ? 0 : std::min(maxima.size(), F.size() - 1);
    double* highest = maxima.data();
    const double* permuted = F.data() + 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (permuted[i] > highest[i]) highest[i] = permuted[i];
    }
}

void Hend3_MT::run_products(const std::vector<std::size_t>& run_columns,
                            const std::vector<std::size_t>& first_term) {
    const std::size_t n = static_cast<std::size_t>(_n),
                      R = static_cast<std::size_t>(_response_count);
    const std::size_t W = kPanelWidth, panels = (R + W - 1) / W;
    const std::size_t runs = run_columns.size() - 1;
    if (_runs.size() < runs) _runs.resize(runs);
    std::size_t widest = 0;
    for (std::size_t r = 0; r < runs; ++r) {
        RunProducts& run = _runs[r];
        run.columns.assign(_term_columns.begin() + static_cast<std::ptrdiff_t>(run_columns[r]),
                           _term_columns.begin() + static_cast<std::ptrdiff_t>(run_columns[r + 1]));
        // Directly each response takes Q n products; through c classes n additions and Q c
        // products. The classes are used where they save at least half of the work.
        const std::size_t Q = run.columns.size();
        const std::size_t limit = Q >= 3 ? (Q * n / 2 - n) / Q : 0;
        run.grouped = limit > 0 && run.classes.group(run.columns, n, limit, first_term[r]);
        if (run.grouped) {
            const std::size_t classes = run.classes.count();
            widest = std::max(widest, classes);
            run.values.resize(Q * classes);
            run.value_columns.resize(Q);
            for (std::size_t q = 0; q < Q; ++q) {
                double* values = run.values.data() + q * classes;
                for (std::size_t c = 0; c < classes; ++c) {
                    values[c] = run.columns[q][run.classes.first_row[c]];
                }
                run.value_columns[q] = values;
            }
            run.products.assign(Q * R, 0.0);
            run.sums.resize(kClassPanels * W * classes);
            // Either summation, in any order, is off by at most (n + c) u sum_m |x[m] r[m]|; with
            // room to spare.
            run.gamma = (2.0 * static_cast<double>(n) + static_cast<double>(classes) + 8.0) *
                        std::numeric_limits<double>::epsilon();
        } else {
            products_with_responses(run.columns, run.products);
            run.gamma = 0.0;
        }
    }
    _class_scratch.resize(4 * W * widest);
    // A few panels at a time, so that they stay in cache while the rows of every run are summed
    // by class, and each run's class sums of them are at once weighted by its class values.
    for (std::size_t k0 = 0; k0 < panels; k0 += kClassPanels) {
        const std::size_t count = std::min(kClassPanels, panels - k0);
        const std::size_t lanes = std::min(count * W, R - k0 * W);
        for (std::size_t r = 0; r < runs; ++r) {
            RunProducts& run = _runs[r];
            if (!run.grouped) continue;
            const std::size_t Q = run.columns.size(), classes = run.classes.count();
            for (std::size_t k = 0; k < count; ++k) {
                sum_rows_by_class(_block + (k0 + k) * W * n, n, run.classes.row_class.data(),
                                  classes, _class_scratch.data(),
                                  run.sums.data() + k * W * classes);
            }
            panel_products(run.sums.data(), classes, lanes, run.value_columns,
                           run.products.data() + k0 * W * Q);
        }
    }
    // The first response row by row, as products_with_responses forms its products.
    for (std::size_t r = 0; r < runs; ++r) {
        RunProducts& run = _runs[r];
        if (run.grouped) panel_products(_block, n, 1, run.columns, run.products.data());
    }
}

namespace {

// Bounds of an F statistic MS_t / MS_e, MS_t = num / test_df and MS_e = den / error_df, when num
// and den are each known only within +-dR. lo is 0 where the bounds reach a degenerate mean
// square (an F of 0); hi is infinite where den may vanish. The margins of 1e-12 cover the
// roundings of both the statistic and its bounds.
constexpr double kBoundMargin = 1e-12;

double statistic_upper(double num, double den, double dR, double df_ratio) {
    return den - dR > 0.0 ? (num + dR) * df_ratio / (den - dR) * (1.0 + kBoundMargin) : HUGE_VAL;
}

double statistic_lower(double num, double den, double dR, double test_df, double error_df) {
    const double t_lo = (num - dR) / test_df, t_hi = (num + dR) / test_df;
    const double e_lo = (den - dR) / error_df, e_hi = (den + dR) / error_df;
    const bool clear = t_lo > 2.0 * kNearlyEqualTolerance && t_hi < 0.5 * kHugeStatistic &&
                       e_lo > 2.0 * kNearlyEqualTolerance && e_hi < 0.5 * kHugeStatistic;
    return clear ? t_lo / e_hi * (1.0 - kBoundMargin) : 0.0;
}

}  // namespace

void Hend3_MT::RaiseMaxima(const std::vector<Matrix>& terms, const std::vector<std::size_t>& runs,
                           double* observed, std::atomic<double>* maxima, std::size_t count) {
    _term_list.clear();
    for (const Matrix& term : terms) _term_list.push_back(&term);
    gather_columns(_term_list);
    const std::size_t K = terms.size(), R = static_cast<std::size_t>(_response_count);
    bool empty_term = false;
    for (const Matrix& term : terms) empty_term = empty_term || term.empty();
    if (empty_term || _block == nullptr || _stride != kPanelWidth || R < 2) {
        _exact_F.resize(K);
        test_terms(_term_list, _exact_F.data());
        for (std::size_t k = 0; k < K; ++k) {
            observed[k] = _exact_F[k][0];
            const Vector& F = _exact_F[k];
            for (std::size_t i = 1; i < F.size() && i <= count; ++i)
                raise_shared(maxima[i - 1], F[i]);
        }
        return;
    }
    if (K == 0) return;
    // The column ranges of the runs, and the run of every term.
    _run_columns.clear();
    _run_hashed.clear();
    _term_run.resize(K);
    std::size_t column = 0, next = 0;
    for (std::size_t k = 0; k < K; ++k) {
        bool starts = k == 0;
        for (; next < runs.size() && runs[next] <= k; ++next) starts = starts || runs[next] == k;
        if (starts) {
            _run_columns.push_back(column);
            _run_hashed.push_back(terms[k].size());
        }
        _term_run[k] = _run_columns.size() - 1;
        column += terms[k].size();
    }
    _run_columns.push_back(column);
    products_with_responses(_stacked, _xty_stacked);
    run_products(_run_columns, _run_hashed);

    const std::size_t p0 = _stacked.size(), C = _term_columns.size();
    const std::size_t M = std::min(count, R - 1);
    _yy_roots.resize(R);
    for (std::size_t i = 0; i < R; ++i) _yy_roots[i] = std::sqrt(_yy_list[i]);
    if (_term_inverses.size() < K) _term_inverses.resize(K);
    _term_dfs.resize(2 * K);
    _tested.assign(K, 0);
    _candidate.resize(p0 + C);
    _panel_xty.resize(kPanelWidth * C);
    // Run by run: the bounds of a run's terms, then the exact F wherever they leave a doubt.
    std::size_t k0 = 0;
    for (std::size_t r = 0; r + 1 < _run_columns.size(); ++r) {
        std::size_t k1 = k0;
        while (k1 < K && _term_run[k1] == r) ++k1;
        raise_run(terms, r, k0, k1, observed, maxima, M);
        k0 = k1;
    }
    _test_df = _term_dfs[2 * (K - 1)];
    _error_df = _term_dfs[2 * (K - 1) + 1];
}

void Hend3_MT::raise_run(const std::vector<Matrix>& terms, std::size_t r, std::size_t k0,
                         std::size_t k1, double* observed, std::atomic<double>* maxima,
                         std::size_t M) {
    const RunProducts& run = _runs[r];
    const std::size_t p0 = _stacked.size(), Q = run.columns.size(), K = k1 - k0;
    const std::size_t R = static_cast<std::size_t>(_response_count);
    _F_upper.resize(K * M);
    _R_approx.resize(K * M);
    _dR.resize(K * M);
    _norm2.resize(M);
    _G_a.resize(M);
    const double u = std::numeric_limits<double>::epsilon();
    std::size_t offset = 0;  // the term's first column within the run
    for (std::size_t k = k0; k < k1; ++k) {
        const Matrix& term = terms[k];
        const std::size_t q = term.size(), p = p0 + q;
        PushBackX(term);
        const double rank_full = invert_cross_product();
        PopBackX(1);
        const bool tested = set_degrees_of_freedom(rank_full);
        _tested[k] = tested;
        _term_dfs[2 * k] = _test_df;
        _term_dfs[2 * k + 1] = _error_df;
        _term_inverses[k] = _xtx;
        double xx = 0.0, gg = 0.0;
        for (const Vector& x : term) {
            for (double v : x) xx += v * v;
        }
        for (const Vector& row : _xtx) {
            for (double v : row) gg += v * v;
        }
        const double e_scale = run.gamma * std::sqrt(xx), g = std::sqrt(gg);
        const double df_ratio = _error_df / _test_df;
        // The first response's products are the row-by-row ones: its F is TestAll's.
        double* a = _candidate.data();
        for (std::size_t j = 0; j < p0; ++j) a[j] = _xty_stacked[j];
        for (std::size_t j = 0; j < q; ++j) a[p0 + j] = run.products[offset + j];
        observed[k] = tested ? statistic(quadratic_form(a, 1, _xtx), 0) : 0.0;
        if (M == 0) {
            offset += q;
            continue;
        }
        // The other responses side by side, one row of L = M entries per product; their
        // approximate R(base + term) may be summed in any order (the bound below allows for it).
        const std::size_t L = M;
        _products_by_row.resize(p * L);
        for (std::size_t i = 0; i < L; ++i) {
            const double* stacked = _xty_stacked.data() + (i + 1) * p0;
            const double* own = run.products.data() + (i + 1) * Q + offset;
            for (std::size_t j = 0; j < p0; ++j) _products_by_row[j * L + i] = stacked[j];
            for (std::size_t j = 0; j < q; ++j) _products_by_row[(p0 + j) * L + i] = own[j];
        }
        double* R_full = _R_approx.data() + (k - k0) * L;
        double* norm2 = _norm2.data();
        double* G_a = _G_a.data();
        std::fill(R_full, R_full + L, 0.0);
        std::fill(norm2, norm2 + L, 0.0);
        for (std::size_t l = 0; l < p; ++l) {
            std::fill(G_a, G_a + L, 0.0);
            for (std::size_t j = 0; j < p; ++j) {
                const double G_lj = _xtx[l][j];
                const double* a_j = _products_by_row.data() + j * L;
                for (std::size_t i = 0; i < L; ++i) G_a[i] += G_lj * a_j[i];
            }
            const double* a_l = _products_by_row.data() + l * L;
            for (std::size_t i = 0; i < L; ++i) {
                R_full[i] += a_l[i] * G_a[i];
                norm2[i] += a_l[i] * a_l[i];
            }
        }
        double* dR = _dR.data() + (k - k0) * L;
        double* hi = _F_upper.data() + (k - k0) * L;
        if (!tested) {
            std::fill(hi, hi + L, 0.0);
            offset += q;
            continue;
        }
        // |a~'Ga~ - a'Ga| <= |e| |G| (2 |a~| + |e|) with |e| <= gamma |x| |r|, and a quadratic
        // form in any order rounds by at most 2 p u |G| |a|^2; four times that bounds R_full.
        const double round_scale = 2.0 * static_cast<double>(p) * u * g;
        const double* yy = _yy_list.data() + 1;
        const double* yy_root = _yy_roots.data() + 1;
        const double* base_R = _base_R_list.data() + 1;
        for (std::size_t i = 0; i < L; ++i) {
            const double a_norm = std::sqrt(norm2[i]), e = e_scale * yy_root[i];
            const double reach = a_norm + e;
            const double bound =
                4.0 * (e * g * (a_norm + reach) + round_scale * (norm2[i] + reach * reach));
            dR[i] = bound;
            hi[i] = statistic_upper(std::fabs(R_full[i] - base_R[i]), std::fabs(yy[i] - R_full[i]),
                                    bound, df_ratio);
        }
        offset += q;
    }

    // Per permutation: a term whose F cannot exceed the maximum so far, nor the lower bound of
    // the F of the term with the highest upper bound, is passed over; the others get their exact
    // F, the one TestAll gives.
    if (_term_candidates.size() < K) _term_candidates.resize(K);
    for (std::size_t k = 0; k < K; ++k) _term_candidates[k].clear();
    for (std::size_t i = 1; i <= M; ++i) {
        auto hi = [&](std::size_t k) { return _F_upper[k * M + i - 1]; };
        const double highest = maxima[i - 1].load(std::memory_order_relaxed);
        std::size_t top = 0;
        for (std::size_t k = 1; k < K; ++k) {
            if (hi(k) > hi(top)) top = k;
        }
        double floor = 0.0;
        if (_tested[k0 + top]) {
            const std::size_t at = top * M + i - 1;
            floor = statistic_lower(std::fabs(_R_approx[at] - _base_R_list[i]),
                                    std::fabs(_yy_list[i] - _R_approx[at]), _dR[at],
                                    _term_dfs[2 * (k0 + top)], _term_dfs[2 * (k0 + top) + 1]);
        }
        for (std::size_t k = 0; k < K; ++k) {
            if (!(hi(k) <= highest || hi(k) < floor)) _term_candidates[k].push_back(i);
        }
    }
    // The exact products a panel at a time: the panel kernel forms all four of its responses
    // in one pass over the rows, each sum as TestAll forms it.
    const std::size_t W = kPanelWidth, n = static_cast<std::size_t>(_n);
    offset = _run_columns[r];
    for (std::size_t k = k0; k < k1; ++k) {
        const std::size_t q = terms[k].size();
        const std::vector<std::size_t>& candidates = _term_candidates[k - k0];
        _one_term_columns.assign(_term_columns.begin() + static_cast<std::ptrdiff_t>(offset),
                                 _term_columns.begin() + static_cast<std::ptrdiff_t>(offset + q));
        offset += q;
        _test_df = _term_dfs[2 * k];
        _error_df = _term_dfs[2 * k + 1];
        for (std::size_t c = 0; c < candidates.size();) {
            const std::size_t panel = candidates[c] / W;
            double F = 0.0;
            if (_tested[k]) {
                panel_products(_block + panel * W * n, n, std::min(W, R - panel * W),
                               _one_term_columns, _panel_xty.data());
            }
            for (; c < candidates.size() && candidates[c] / W == panel; ++c) {
                const std::size_t i = candidates[c];
                if (_tested[k]) {
                    double* a = _candidate.data();
                    const double* stacked = _xty_stacked.data() + i * p0;
                    for (std::size_t j = 0; j < p0; ++j) a[j] = stacked[j];
                    for (std::size_t j = 0; j < q; ++j) a[p0 + j] = _panel_xty[(i % W) * q + j];
                    F = statistic(quadratic_form(a, 1, _term_inverses[k]), static_cast<int>(i));
                }
                raise_shared(maxima[i - 1], F);
            }
        }
    }
}

std::unique_ptr<Hend3_ST> Hend3_MT::share_fitted_base() const {
    auto copy = std::make_unique<Hend3_MT>();
    copy->take_base_of(*this);
    copy->_response_count = _response_count;
    copy->_responses = _responses;
    copy->_stride = _stride;
    copy->_block = _block;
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

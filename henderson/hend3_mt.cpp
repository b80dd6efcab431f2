#include "henderson/hend3_mt.h"

#include <cmath>

#include "app/failure.h"

void Hend3_MT::init(const Vector& y) {
    if (y.empty()) throw Failure("Y is a empty vector! Hend3_MT::init");
    if (_n > 0 && static_cast<int>(y.size()) != _n) {
        throw Failure("The size of Y and _n mismatch! Hend3_MT::init");
    }
    if (_response_count == 0) _y = &y;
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
        for (std::size_t i0 = 0; i0 < R; i0 += kPanelWidth) {
            const double* panel = _responses[i0];
            double s[kPanelWidth] = {};
            for (std::size_t m = 0; m < n; ++m) {
                const double* row = panel + m * kPanelWidth;
                for (std::size_t r = 0; r < kPanelWidth; ++r) s[r] += row[r] * row[r];
            }
            for (std::size_t r = 0; r < kPanelWidth && i0 + r < R; ++r) _yy_list[i0 + r] = s[r];
        }
    }
    _yy = R > 0 ? _yy_list[0] : 0.0;
    return _yy;
}

namespace {

// The panel kernels: t[j * 4 + r] = x[j] . response r of one panel (n rows of kPanelWidth
// responses, row-major), for four columns. Every sum starts at 0 and adds in observation order,
// lane by lane, exactly as the plain loop does, so the figures do not depend on the machine.
static_assert(Hend3_MT::kPanelWidth == 4, "the kernels hold four responses per row");

#if defined(__GNUC__)
// Two vectors of two doubles per panel row: the baseline of every x86-64 machine.
void panel_baseline(const double* panel, std::size_t n, const double* const* x, double* t) {
    typedef double lanes __attribute__((vector_size(16)));
    lanes a[4][2] = {};
    for (std::size_t m = 0; m < n; ++m) {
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
        for (std::size_t r = 0; r < 4; ++r) t[j * 4 + r] = a[j][r / 2][r % 2];
    }
}
#else
void panel_baseline(const double* panel, std::size_t n, const double* const* x, double* t) {
    double a[4][4] = {};
    for (std::size_t m = 0; m < n; ++m) {
        const double* row = panel + 4 * m;
        for (std::size_t j = 0; j < 4; ++j) {
            for (std::size_t r = 0; r < 4; ++r) a[j][r] += x[j][m] * row[r];
        }
    }
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t r = 0; r < 4; ++r) t[j * 4 + r] = a[j][r];
    }
}
#endif

#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
// One vector of four doubles per panel row, used when the machine has AVX2 (no fused
// multiply-add: the target leaves it out). BRV_BASELINE_ONLY leaves this kernel out, to test the
// baseline on a machine that has AVX2.
__attribute__((target("avx2"))) void panel_avx2(const double* panel, std::size_t n,
                                                const double* const* x, double* t) {
    typedef double lanes __attribute__((vector_size(32)));
    lanes a[4] = {};
    for (std::size_t m = 0; m < n; ++m) {
        lanes row;
        __builtin_memcpy(&row, panel + 4 * m, sizeof row);
        for (std::size_t j = 0; j < 4; ++j) {
            const double xm = x[j][m];
            const lanes b = {xm, xm, xm, xm};
            a[j] += b * row;
        }
    }
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t r = 0; r < 4; ++r) t[j * 4 + r] = a[j][r];
    }
}

// Two neighbouring panels at once (the second at panel + 4 n): eight independent sums per row
// hide the latency of the additions.
__attribute__((target("avx2"))) void panel_pair_avx2(const double* panel, std::size_t n,
                                                     const double* const* x, double* t) {
    typedef double lanes __attribute__((vector_size(32)));
    const double* second = panel + 4 * n;
    lanes a[4] = {}, c[4] = {};
    for (std::size_t m = 0; m < n; ++m) {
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
        for (std::size_t r = 0; r < 4; ++r) {
            t[j * 4 + r] = a[j][r];
            t[16 + j * 4 + r] = c[j][r];
        }
    }
}

// panels (1 or 2) neighbouring panels; t[16 * k + j * 4 + r] for panel k.
void panel_cross_products(const double* panel, std::size_t panels, std::size_t n,
                          const double* const* x, double* t) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && panels == 2) {
        panel_pair_avx2(panel, n, x, t);
        return;
    }
    for (std::size_t k = 0; k < panels; ++k) {
        if (avx2) {
            panel_avx2(panel + k * 4 * n, n, x, t + 16 * k);
        } else {
            panel_baseline(panel + k * 4 * n, n, x, t + 16 * k);
        }
    }
}
#else
void panel_cross_products(const double* panel, std::size_t panels, std::size_t n,
                          const double* const* x, double* t) {
    for (std::size_t k = 0; k < panels; ++k) panel_baseline(panel + k * 4 * n, n, x, t + 16 * k);
}
#endif

}  // namespace

void Hend3_MT::cross_products() {
    const std::size_t p = _columns.size(), R = static_cast<std::size_t>(_response_count);
    const std::size_t n = static_cast<std::size_t>(_n);
    _xty_all.assign(p * R, 0.0);
    double* xty = _xty_all.data();
    if (_stride == 1) {
        for (std::size_t i = 0; i < R; ++i) {
            const double* y = _responses[i];
            for (std::size_t j = 0; j < p; ++j) {
                const double* x = _columns[j]->data();
                double s = 0.0;
                for (std::size_t m = 0; m < n; ++m) s += x[m] * y[m];
                xty[i * p + j] = s;
            }
        }
        return;
    }
    // Panels: each pass reads one panel front to back for four columns at a time; a column
    // group short of four is filled up with a column of zeros whose products are dropped.
    _zero_column.assign(n, 0.0);
    const double* x[4];
    double t[32];
    const std::size_t W = kPanelWidth;
    for (std::size_t i0 = 0; i0 < R; i0 += 2 * W) {
        const std::size_t panels = R - i0 > W ? 2 : 1;
        const std::size_t width = R - i0 < panels * W ? R - i0 : panels * W;
        for (std::size_t j0 = 0; j0 < p; j0 += 4) {
            const std::size_t q = p - j0 < 4 ? p - j0 : 4;
            for (std::size_t j = 0; j < 4; ++j) {
                x[j] = j < q ? _columns[j0 + j]->data() : _zero_column.data();
            }
            panel_cross_products(_responses[i0], panels, n, x, t);
            for (std::size_t r = 0; r < width; ++r) {
                const double* tile = t + 16 * (r / W);
                for (std::size_t j = 0; j < q; ++j) {
                    xty[(i0 + r) * p + j0 + j] = tile[j * 4 + r % W];
                }
            }
        }
    }
}

double Hend3_MT::response_reduction(int i) const {
    return quadratic_form(_xty_all.data() + static_cast<std::size_t>(i) * _columns.size(), 1, _xtx);
}

void Hend3_MT::FitBase() {
    _base_rank = invert_cross_product();
    cross_products();
    _base_R_list.clear();
    for (int i = 0; i < _response_count; ++i) _base_R_list.push_back(response_reduction(i));
    _base_R = _response_count > 0 ? _base_R_list[0] : 0.0;
}

void Hend3_MT::TestAll(const Matrix& term, Vector& F) {
    const bool pushed = !term.empty();
    PushBackX(term);
    const double rank_full = invert_cross_product();
    _test_df = rank_full;
    cross_products();
    F.assign(static_cast<std::size_t>(_response_count), 0.0);
    for (int i = 0; i < _response_count; ++i) F[i] = response_reduction(i);  // R_full of each
    if (pushed) PopBackX(1);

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

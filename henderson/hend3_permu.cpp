#include "henderson/hend3_permu.h"

#include <algorithm>
#include <cstddef>

#include "numeric/mat_func.h"

namespace {

// The positions ShuffleVec moves depend only on n and T (its seed is fixed), so the orders are
// computed once and reused while n and T stay the same: order[m * T + t] is the position of the
// original vector that permutation t puts at m. Every result stays that of ShuffleVec itself.
struct PermutationOrders {
    int n = -1;
    int T = -1;
    std::vector<int> order;
};

const std::vector<int>& permutation_orders(int n, int T) {
    static PermutationOrders cache;
    if (cache.n == n && cache.T == T) return cache.order;
    Vector positions(static_cast<std::size_t>(n));
    for (int m = 0; m < n; ++m) positions[m] = m;
    Matrix shuffled;
    MatFunc::ShuffleVec(positions, T, shuffled);  // raises for n < 2 before the cache changes
    const std::size_t times = shuffled.size();
    cache.order.assign(static_cast<std::size_t>(n) * times, 0);
    for (std::size_t t = 0; t < times; ++t) {
        for (int m = 0; m < n; ++m) {
            cache.order[static_cast<std::size_t>(m) * times + t] = static_cast<int>(shuffled[t][m]);
        }
    }
    cache.n = n;
    cache.T = static_cast<int>(times);
    return cache.order;
}

}  // namespace

Hend3_Permu::Hend3_Permu(int T) : _T(T) {}

Hend3_Permu::~Hend3_Permu() = default;

void Hend3_Permu::FitBase() {
    const std::size_t n = static_cast<std::size_t>(_n), p = _columns.size();
    invert_cross_product();
    const double* y = _responses[0];
    _xty.resize(p);
    for (std::size_t j = 0; j < p; ++j) {
        const double* x = _columns[j]->data();
        double s = 0.0;
        for (std::size_t m = 0; m < n; ++m) s += x[m] * y[m];
        _xty[j] = s;
    }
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

    const std::vector<int>& order = permutation_orders(_n, _T);
    const std::size_t T = order.size() / n, R = T + 1, W = kPanelWidth;
    const std::size_t panels = (R + W - 1) / W;
    _block.assign(panels * W * n, 0.0);  // padding responses stay zero
    for (std::size_t m = 0; m < n; ++m) {
        const int* from = order.data() + m * T;
        for (std::size_t i = 0; i < R; ++i) {
            const double v = i == 0 ? _residual[m] : _residual[from[i - 1]];
            _block[(i / W) * W * n + m * W + i % W] = v;
        }
    }

    _columns.clear();
    _term_sizes.clear();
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

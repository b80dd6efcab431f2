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

void Hend3_MT::bind_block(const double* block, int count) {
    _responses.clear();
    for (int i = 0; i < count; ++i) _responses.push_back(block + i);
    _response_count = count;
    _stride = static_cast<std::size_t>(count);
}

void Hend3_MT::clear_responses() {
    _responses.clear();
    _response_count = 0;
    _stride = 1;
    _y = nullptr;
}

double Hend3_MT::SumSquareY() {
    const std::size_t R = static_cast<std::size_t>(_response_count);
    _yy_list.assign(R, 0.0);
    if (_stride == 1) {
        for (std::size_t i = 0; i < R; ++i) {
            const double* y = _responses[i];
            double s = 0.0;
            for (int m = 0; m < _n; ++m) s += y[m] * y[m];
            _yy_list[i] = s;
        }
    } else {
        // One sweep over the block; each response still sums its squares in observation order.
        double* acc = _yy_list.data();
        for (int m = 0; m < _n; ++m) {
            const double* row = _responses[0] + static_cast<std::size_t>(m) * _stride;
            for (std::size_t i = 0; i < R; ++i) acc[i] += row[i] * row[i];
        }
    }
    _yy = R > 0 ? _yy_list[0] : 0.0;
    return _yy;
}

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
                xty[j * R + i] = s;
            }
        }
        return;
    }
    // Row-major block: one pass over the responses, each sum still taken in observation order.
    const double* block = _responses[0];
    for (std::size_t m = 0; m < n; ++m) {
        const double* row = block + m * _stride;
        for (std::size_t j = 0; j < p; ++j) {
            const double x = (*_columns[j])[m];
            double* acc = xty + j * R;
            for (std::size_t i = 0; i < R; ++i) acc[i] += x * row[i];
        }
    }
}

double Hend3_MT::response_reduction(int i) const {
    return quadratic_form(_xty_all.data() + i, static_cast<std::size_t>(_response_count), _xtx);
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

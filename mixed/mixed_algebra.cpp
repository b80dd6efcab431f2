// The n x n work of the mixed model: weight matrix, projection, fixed effects.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "app/failure.h"
#include "app/threads.h"
#include "mixed/mixed_internal.h"
#include "mixed/mixed_model.h"
#include "numeric/mat_func.h"
#include "numeric/wide_kernel.h"

namespace {

constexpr std::size_t kMirrorTile = 64;

// Copies the upper triangle onto the lower one, tile by tile to stay in cache.
void mirror_upper(Matrix& A) {
    const std::size_t n = A.size();
    for (std::size_t r0 = 0; r0 < n; r0 += kMirrorTile) {
        const std::size_t r1 = std::min(n, r0 + kMirrorTile);
        for (std::size_t s0 = r0; s0 < n; s0 += kMirrorTile) {
            const std::size_t s1 = std::min(n, s0 + kMirrorTile);
            for (std::size_t r = r0; r < r1; ++r) {
                const double* a = A[r].data();
                for (std::size_t s = std::max(s0, r + 1); s < s1; ++s) A[s][r] = a[s];
            }
        }
    }
}

bool all_ones(const Vector& column) {
    for (double x : column)
        if (x != 1.0) return false;
    return true;
}

void size_square(Matrix& A, std::size_t n) {
    A.resize(n);
    for (Vector& row : A) row.resize(n);
}

}  // namespace

void mixed_model::invalidate_weight() {
    _w_state = kWeightNone;
    _w_priors.clear();
    _q_valid = false;
    _wx_valid = false;
    _groups_valid = false;
}

bool mixed_model::weight_fits() const {
    const std::size_t n = static_cast<std::size_t>(_n);
    if (scalar_weight()) return true;
    if (_w_diagonal) return _d_block.size() == n;
    return _w_factored ? _w_n == n : W.size() == n;
}

// The factored products cost about n (T + p)^2 for T global columns, the dense matrices
// n^2 (T + p) and twice n^2 doubles of memory. A diagonal weight keeps the dense figures exactly,
// so it is left as it is unless the columns are few in any case.
bool mixed_model::factored_weight_chosen() {
    const std::size_t n = static_cast<std::size_t>(_n);
    if (!factored_weight_allowed || n <= dense_weight_observations) return false;
    if (4 * (static_cast<std::size_t>(total_random_columns) + X.size()) <= n) return true;
    if (diagonal_weight_chosen()) return false;
    find_local_blocks();
    return 4 * (_global_columns + X.size()) <= n;
}

double mixed_model::weight_diagonal(std::size_t r) const {
    if (scalar_weight()) return _w_scale;
    if (_w_diagonal) return _d_block[r];
    if (!_w_factored) return W[r][r];
    double s = local_diagonal(r);
    for (std::size_t k = 0; k < _w_rank; ++k) {
        const double f = _w_factor[k][r];
        s -= _w_factor_c[k] * f * f;
    }
    return s;
}

bool mixed_model::weight_kept() const {
    return (variance_method == kIteratedMinque || variance_method == kEmIteration) &&
           _w_state != kWeightNone && weight_fits();
}

void mixed_model::weight_for(const Vector& alpha) {
    // W is V(alpha)^-1 already
    if (_w_state == kWeightPriors && _w_priors == alpha && weight_fits()) return;
    build_weight(alpha);
}

void mixed_model::build_identity_weight() {
    const std::size_t n = static_cast<std::size_t>(_n);
    _w_diagonal = false;
    _w_factored = !scalar_weight() && factored_weight_allowed && n > dense_weight_observations;
    if (scalar_weight() || _w_factored) {
        _w_scale = 1.0;
        _w_rank = 0;
        _w_n = n;
        _d_scalar = true;
        if (_w_factored) {
            find_local_blocks();
            _d_scalar = _local_blocks == 0;
            if (!_d_scalar) build_local_weight(Vector());
        }
    } else {
        size_square(W, n);
        for (std::size_t r = 0; r < n; ++r) {
            W[r].assign(n, 0.0);
            W[r][r] = 1.0;
        }
    }
    _w_state = kWeightIdentity;
    _w_priors.clear();
    _q_valid = false;
    _wx_valid = false;
}

// W = V(alpha)^-1 by one Sherman-Morrison update per random column, starting from I / alpha_K:
// W[r][s] -= (c wu[r]) wu[s] on the upper triangle for the rows r where wu = W u is non-zero.
// Updates whose wu is sparse (indicator columns while W is still block-diagonal) go straight to
// their few entries. Dense ones wait in a batch and reach the whole matrix together, one row at
// a time, so W streams through memory once per batch instead of once per column. Each entry
// still receives the updates one by one in column order, so the figures are those of applying
// every update at once: before W u is formed, the rows and columns it reads are brought up to
// date (refresh), and a refreshed index has its entries in the waiting updates zeroed so that no
// update reaches an entry twice.
void mixed_model::build_weight(const Vector& alpha) {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t K = block_sizes.size() - 1;
    const double diagonal = 1.0 / alpha[K];
    if (scalar_weight()) {
        _w_scale = diagonal;
        _w_state = kWeightPriors;
        _w_priors = alpha;
        _q_valid = false;
        _wx_valid = false;
        return;
    }
    _w_diagonal = false;
    _w_factored = factored_weight_chosen();
    if (_w_factored) {
        build_factored_weight(alpha);
        return;
    }
    if (diagonal_weight_chosen()) {
        build_diagonal_weight(alpha);
        return;
    }
    size_square(W, n);
    for (std::size_t r = 0; r < n; ++r) {
        W[r].assign(n, 0.0);
        W[r][r] = diagonal;
    }
    _wu.assign(n, 0.0);
    _wu_rows.reserve(n);
    _batch_wu.resize(kWeightBatch);
    for (Vector& v : _batch_wu) v.resize(n);
    _batch_c.resize(kWeightBatch);
    _batch_done.assign(n, 0);
    _batch_size = 0;
    double* wu = _wu.data();
    std::size_t column = 0;
    for (std::size_t i = 0; i < K; ++i) {
        const double a = alpha[i];
        for (int c = 0; c < block_sizes[i]; ++c, ++column) {
            const SparseColumn& u = U[column];
            refresh_weights(u.row.data(), u.row.size());
            upper_times_column(u, wu);
            double uwu = 0.0;
            for (std::size_t k = 0; k < u.row.size(); ++k) uwu += u.value[k] * wu[u.row[k]];
            const double coefficient = a / (1.0 + a * uwu);
            _wu_rows.clear();
            for (std::size_t r = 0; r < n; ++r)
                if (wu[r] != 0.0) _wu_rows.push_back(static_cast<int>(r));
            const std::size_t m = _wu_rows.size();
            if (coefficient != 0.0 && 4 * m > n) {
                _batch_wu[_batch_size].assign(_wu.begin(), _wu.end());
                _batch_c[_batch_size] = coefficient;
                if (++_batch_size == kWeightBatch) flush_weight();
            } else if (coefficient != 0.0) {
                refresh_weights(_wu_rows.data(), _wu_rows.size());
                for (std::size_t x = 0; x < m; ++x) {
                    const std::size_t r = static_cast<std::size_t>(_wu_rows[x]);
                    const double f = coefficient * wu[r];
                    double* w = W[r].data();
                    for (std::size_t y = x; y < m; ++y) {
                        const std::size_t s = static_cast<std::size_t>(_wu_rows[y]);
                        w[s] -= f * wu[s];
                    }
                }
            }
            for (int r : _wu_rows) wu[r] = 0.0;
        }
    }
    flush_weight();
    mirror_upper(W);
    _w_state = kWeightPriors;
    _w_priors = alpha;
    _q_valid = false;
    _wx_valid = false;
}

namespace {

// wu[r] += v[0] w[0][r], then v[1] w[1][r], v[2] w[2][r] and v[3] w[3][r], for r in [from, n).
BRV_WIDE_KERNEL void add_four_rows(double* wu, const double* const* w, const double* v,
                                   std::size_t from, std::size_t n) {
    const double v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
    const double *w0 = w[0], *w1 = w[1], *w2 = w[2], *w3 = w[3];
    for (std::size_t r = from; r < n; ++r) {
        double t = wu[r];
        t += v0 * w0[r];
        t += v1 * w1[r];
        t += v2 * w2[r];
        t += v3 * w3[r];
        wu[r] = t;
    }
}

}  // namespace

// wu += W u from the upper triangle of W: entry r adds v_k W(r, at_k) for the entries k of u in
// order, reading row at_k where r >= at_k and column at_k above it. With the rows of u ascending,
// the terms a row r takes from rows of W (at_k <= r) all come before those it takes from columns
// (at_k > r), so the column reads are made row by row instead, along row r of W, each entry
// still adding the same terms in the same order.
void mixed_model::upper_times_column(const SparseColumn& u, double* wu) const {
    const std::size_t n = W.size();
    const std::size_t nnz = u.row.size();
    const int* rows = u.row.data();
    const double* values = u.value.data();
    if (!std::is_sorted(rows, rows + nnz)) {
        for (std::size_t k = 0; k < nnz; ++k) {
            const std::size_t at = static_cast<std::size_t>(rows[k]);
            const double v = values[k];
            for (std::size_t r = 0; r < at; ++r) wu[r] += v * W[r][at];
            const double* w = W[at].data();
            for (std::size_t r = at; r < n; ++r) wu[r] += v * w[r];
        }
        return;
    }
    // Rows of W four at a time: below the fourth entry's row every entry adds all four terms,
    // one after the other; above it the ones whose rows it has reached.
    std::size_t k = 0;
    for (; k + 4 <= nnz; k += 4) {
        const std::size_t at[4] = {
            static_cast<std::size_t>(rows[k]), static_cast<std::size_t>(rows[k + 1]),
            static_cast<std::size_t>(rows[k + 2]), static_cast<std::size_t>(rows[k + 3])};
        const double v0 = values[k], v1 = values[k + 1], v2 = values[k + 2], v3 = values[k + 3];
        const double* w0 = W[at[0]].data();
        const double* w1 = W[at[1]].data();
        const double* w2 = W[at[2]].data();
        const double* w3 = W[at[3]].data();
        for (std::size_t r = at[0]; r < at[3]; ++r) {
            double t = wu[r] + v0 * w0[r];
            if (r >= at[1]) t += v1 * w1[r];
            if (r >= at[2]) t += v2 * w2[r];
            wu[r] = t;
        }
        const double* w[4] = {w0, w1, w2, w3};
        const double v[4] = {v0, v1, v2, v3};
        add_four_rows(wu, w, v, at[3], n);
    }
    for (; k < nnz; ++k) {
        const std::size_t at = static_cast<std::size_t>(rows[k]);
        const double v = values[k];
        const double* w = W[at].data();
        for (std::size_t r = at; r < n; ++r) wu[r] += v * w[r];
    }
    if (nnz == 0) return;
    // Then the column reads along the rows of W, four rows side by side: each row takes its own
    // first terms alone, then the terms all four take, in step.
    const std::size_t last = static_cast<std::size_t>(rows[nnz - 1]);
    std::size_t first[4] = {0, 0, 0, 0};  // the first entry of u below each row
    std::size_t r = 0;
    for (; r + 4 <= last; r += 4) {
        double s[4];
        for (std::size_t j = 0; j < 4; ++j) {
            std::size_t& f = first[j];
            if (j > 0 && f < first[j - 1]) f = first[j - 1];
            while (static_cast<std::size_t>(rows[f]) <= r + j) ++f;
        }
        const std::size_t common = first[3];
        for (std::size_t j = 0; j < 4; ++j) {
            const double* w = W[r + j].data();
            double t = wu[r + j];
            for (std::size_t e = first[j]; e < common; ++e) t += values[e] * w[rows[e]];
            s[j] = t;
        }
        const double* w0 = W[r].data();
        const double* w1 = W[r + 1].data();
        const double* w2 = W[r + 2].data();
        const double* w3 = W[r + 3].data();
        for (std::size_t e = common; e < nnz; ++e) {
            const double v = values[e];
            const std::size_t c = static_cast<std::size_t>(rows[e]);
            s[0] += v * w0[c];
            s[1] += v * w1[c];
            s[2] += v * w2[c];
            s[3] += v * w3[c];
        }
        for (std::size_t j = 0; j < 4; ++j) wu[r + j] = s[j];
        for (std::size_t j = 0; j < 4; ++j) first[j] = first[3];
    }
    std::size_t f = first[3];
    for (; r < last; ++r) {
        while (static_cast<std::size_t>(rows[f]) <= r) ++f;
        const double* w = W[r].data();
        double t = wu[r];
        for (std::size_t e = f; e < nnz; ++e) t += values[e] * w[rows[e]];
        wu[r] = t;
    }
}

bool mixed_model::diagonal_weight_chosen() const {
    if (!diagonal_weight_allowed) return false;
    std::vector<char> taken(static_cast<std::size_t>(_n), 0);
    for (const SparseColumn& u : U) {
        if (u.row.size() > 1) return false;
        for (int r : u.row) {
            if (taken[static_cast<std::size_t>(r)]) return false;
            taken[static_cast<std::size_t>(r)] = 1;
        }
    }
    return true;
}

// Random columns of one entry each, on rows of their own (one observation per individual): every
// block is local with groups of one row, and every update of build_weight reaches only its row's
// diagonal entry, so W is D, kept as its diagonal with the dense matrix's figures.
void mixed_model::build_diagonal_weight(const Vector& alpha) {
    Matrix().swap(W);
    find_local_blocks();
    build_local_weight(alpha);
    _w_diagonal = true;
    _w_state = kWeightPriors;
    _w_priors = alpha;
    _q_valid = false;
    _wx_valid = false;
}

std::size_t mixed_model::weight_size() const {
    return _w_diagonal ? _d_block.size() : W.size();
}

const double* mixed_model::weight_row(std::size_t r) {
    if (!_w_diagonal) return W[r].data();
    _w_row.assign(_d_block.size(), 0.0);
    _w_row[r] = _d_block[r];
    return _w_row.data();
}

// The updates of build_weight in factored form: the local blocks' columns make D, then each
// global column w = W u = D u - sum c_k w_k (w_k'u) for the weight so far,
// c = alpha_i / (1 + alpha_i u'w). Without local blocks D = d I.
void mixed_model::build_factored_weight(const Vector& alpha) {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t K = block_sizes.size() - 1;
    const double d = 1.0 / alpha[K];
    _w_scale = d;
    _w_n = n;
    _w_rank = 0;
    find_local_blocks();
    _d_scalar = _local_blocks == 0;
    if (!_d_scalar) build_local_weight(alpha);
    _w_factor.resize(_global_columns);
    _w_factor_c.resize(_global_columns);
    std::size_t column = 0;
    for (std::size_t i = 0; i < K; ++i) {
        const double a = alpha[i];
        if (_block_local[i]) {
            column += static_cast<std::size_t>(block_sizes[i]);
            continue;
        }
        for (int c = 0; c < block_sizes[i]; ++c, ++column) {
            const SparseColumn& u = U[column];
            Vector& w = _w_factor[_w_rank];
            w.assign(n, 0.0);
            double* wr = w.data();
            if (_d_scalar) {
                for (std::size_t l = 0; l < u.row.size(); ++l) wr[u.row[l]] = d * u.value[l];
            } else {
                local_times_column(u, wr);
            }
            for (std::size_t k = 0; k < _w_rank; ++k) {
                const double* f = _w_factor[k].data();
                double g = 0.0;
                for (std::size_t l = 0; l < u.row.size(); ++l) g += f[u.row[l]] * u.value[l];
                const double s = _w_factor_c[k] * g;
                if (s == 0.0) continue;
                for (std::size_t r = 0; r < n; ++r) wr[r] -= s * f[r];
            }
            double uwu = 0.0;
            for (std::size_t l = 0; l < u.row.size(); ++l) uwu += u.value[l] * wr[u.row[l]];
            const double coefficient = a / (1.0 + a * uwu);
            if (coefficient == 0.0) continue;
            _w_factor_c[_w_rank] = coefficient;
            ++_w_rank;
        }
    }
    _w_state = kWeightPriors;
    _w_priors = alpha;
    _q_valid = false;
    _wx_valid = false;
}

namespace {

constexpr std::size_t kRowChunk = 8;

// w[s] -= f[a] x[a][s] for s = from .. n - 1, the updates a in order: a chunk of the row stays in
// registers while every update passes over it.
void apply_to_row_baseline(double* w, std::size_t from, std::size_t n, const double* f,
                           const double* const* x, std::size_t count) {
    std::size_t s = from;
    for (; s + kRowChunk <= n; s += kRowChunk) {
        double acc[kRowChunk];
        for (std::size_t j = 0; j < kRowChunk; ++j) acc[j] = w[s + j];
        for (std::size_t a = 0; a < count; ++a) {
            const double fa = f[a];
            const double* xa = x[a] + s;
            for (std::size_t j = 0; j < kRowChunk; ++j) acc[j] -= fa * xa[j];
        }
        for (std::size_t j = 0; j < kRowChunk; ++j) w[s + j] = acc[j];
    }
    for (; s < n; ++s) {
        double acc = w[s];
        for (std::size_t a = 0; a < count; ++a) acc -= f[a] * x[a][s];
        w[s] = acc;
    }
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
constexpr std::size_t kWideChunk = 16;

// The same entry by entry, four doubles per vector and four vectors per chunk (no fused
// multiply-add: the target leaves it out).
__attribute__((target("avx2"))) void apply_to_row_avx2(double* w, std::size_t from, std::size_t n,
                                                       const double* f, const double* const* x,
                                                       std::size_t count) {
    typedef double lanes __attribute__((vector_size(32)));
    std::size_t s = from;
    for (; s + kWideChunk <= n; s += kWideChunk) {
        lanes a0, a1, a2, a3;
        __builtin_memcpy(&a0, w + s, sizeof a0);
        __builtin_memcpy(&a1, w + s + 4, sizeof a1);
        __builtin_memcpy(&a2, w + s + 8, sizeof a2);
        __builtin_memcpy(&a3, w + s + 12, sizeof a3);
        for (std::size_t a = 0; a < count; ++a) {
            const double fa = f[a];
            const lanes b = {fa, fa, fa, fa};
            const double* xa = x[a] + s;
            lanes x0, x1, x2, x3;
            __builtin_memcpy(&x0, xa, sizeof x0);
            __builtin_memcpy(&x1, xa + 4, sizeof x1);
            __builtin_memcpy(&x2, xa + 8, sizeof x2);
            __builtin_memcpy(&x3, xa + 12, sizeof x3);
            a0 -= b * x0;
            a1 -= b * x1;
            a2 -= b * x2;
            a3 -= b * x3;
        }
        __builtin_memcpy(w + s, &a0, sizeof a0);
        __builtin_memcpy(w + s + 4, &a1, sizeof a1);
        __builtin_memcpy(w + s + 8, &a2, sizeof a2);
        __builtin_memcpy(w + s + 12, &a3, sizeof a3);
    }
    apply_to_row_baseline(w, s, n, f, x, count);
}
#endif

void apply_to_row(double* w, std::size_t from, std::size_t n, const double* f,
                  const double* const* x, std::size_t count) {
#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        apply_to_row_avx2(w, from, n, f, x, count);
        return;
    }
#endif
    apply_to_row_baseline(w, from, n, f, x, count);
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
// out[j][k] = sum over s in order of w[j][s] xt[s P + k] for four rows j and the P columns of
// xt (P a multiple of 4, xt by observation): four columns per vector, each lane its own sum.
__attribute__((target("avx2"))) void rows_times_columns_avx2(const double* const* w,
                                                             const double* xt, std::size_t n,
                                                             std::size_t P, double* const* out) {
    typedef double lanes __attribute__((vector_size(32)));
    std::size_t k = 0;
    for (; k + 8 <= P; k += 8) {
        lanes a[4][2] = {};
        for (std::size_t s = 0; s < n; ++s) {
            lanes x0, x1;
            __builtin_memcpy(&x0, xt + s * P + k, sizeof x0);
            __builtin_memcpy(&x1, xt + s * P + k + 4, sizeof x1);
            for (std::size_t j = 0; j < 4; ++j) {
                const double v = w[j][s];
                const lanes b = {v, v, v, v};
                a[j][0] += b * x0;
                a[j][1] += b * x1;
            }
        }
        for (std::size_t j = 0; j < 4; ++j) {
            __builtin_memcpy(out[j] + k, &a[j][0], sizeof a[j][0]);
            __builtin_memcpy(out[j] + k + 4, &a[j][1], sizeof a[j][1]);
        }
    }
    for (; k < P; k += 4) {
        lanes a[4] = {};
        for (std::size_t s = 0; s < n; ++s) {
            lanes x0;
            __builtin_memcpy(&x0, xt + s * P + k, sizeof x0);
            for (std::size_t j = 0; j < 4; ++j) {
                const double v = w[j][s];
                const lanes b = {v, v, v, v};
                a[j] += b * x0;
            }
        }
        for (std::size_t j = 0; j < 4; ++j) __builtin_memcpy(out[j] + k, &a[j], sizeof a[j]);
    }
}
#endif

// acc[j] -= cx t[j] for j in [from, to) where t[j] is not zero; acc[j] left as it is elsewhere.
void subtract_where_set_baseline(double* acc, const double* t, double cx, std::size_t from,
                                 std::size_t to) {
    for (std::size_t j = from; j < to; ++j) {
        const double v = acc[j] - cx * t[j];
        acc[j] = t[j] != 0.0 ? v : acc[j];
    }
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
// The same four entries per vector, the select a mask of the comparison.
__attribute__((target("avx2"))) void subtract_where_set_avx2(double* acc, const double* t,
                                                             double cx, std::size_t from,
                                                             std::size_t to) {
    typedef double lanes __attribute__((vector_size(32)));
    typedef long long mask __attribute__((vector_size(32)));
    const lanes c = {cx, cx, cx, cx};
    const lanes zero = {0.0, 0.0, 0.0, 0.0};
    std::size_t j = from;
    for (; j + 4 <= to; j += 4) {
        lanes a, x;
        __builtin_memcpy(&a, acc + j, sizeof a);
        __builtin_memcpy(&x, t + j, sizeof x);
        const lanes v = a - c * x;
        const mask set = x != zero;
        mask new_bits, old_bits;
        __builtin_memcpy(&new_bits, &v, sizeof v);
        __builtin_memcpy(&old_bits, &a, sizeof a);
        const mask out = (new_bits & set) | (old_bits & ~set);
        __builtin_memcpy(acc + j, &out, sizeof out);
    }
    subtract_where_set_baseline(acc, t, cx, j, to);
}
#endif

void subtract_where_set(double* acc, const double* t, double cx, std::size_t from, std::size_t to) {
#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        subtract_where_set_avx2(acc, t, cx, from, to);
        return;
    }
#endif
    subtract_where_set_baseline(acc, t, cx, from, to);
}

}  // namespace

// Applies the waiting updates that row and column `index` of W still lack.
void mixed_model::refresh_weight(int index) {
    const std::size_t i = static_cast<std::size_t>(index);
    const std::size_t n = W.size();
    if (_batch_done[i] == _batch_size) return;
    double c[kWeightBatch], wi[kWeightBatch], f[kWeightBatch];
    const double* x[kWeightBatch];
    std::size_t count = 0;
    for (std::size_t k = _batch_done[i]; k < _batch_size; ++k) {
        const double* wk = _batch_wu[k].data();
        if (wk[i] == 0.0) continue;
        c[count] = _batch_c[k];
        wi[count] = wk[i];
        f[count] = _batch_c[k] * wk[i];
        x[count] = wk;
        ++count;
    }
    // Without an update that reaches index i, its row and column stay as they are.
    if (count > 0) {
        // An update whose entry r is zero has reached W[r][i] already, through row r.
        for (std::size_t r = 0; r < i; ++r) {
            double acc = W[r][i];
            for (std::size_t a = 0; a < count; ++a)
                if (x[a][r] != 0.0) acc -= c[a] * x[a][r] * wi[a];
            W[r][i] = acc;
        }
        apply_to_row(W[i].data(), i, n, f, x, count);
    }
    for (std::size_t k = 0; k < _batch_size; ++k) _batch_wu[k][i] = 0.0;
    _batch_done[i] = _batch_size;
}

// refresh_weight for each of the indices in turn. With the indices ascending the columns are
// brought up to date along the rows of W instead of down each column: the pieces the indices'
// refreshes change are disjoint (row r of a column above index i is left alone exactly when r
// is itself one of the indices, whose own refresh reached that entry through its row, the
// waiting updates' entries at r then being zero), so their order does not matter and each entry
// takes the same updates in the same order.
void mixed_model::refresh_weights(const int* indices, std::size_t count) {
    if (!std::is_sorted(indices, indices + count)) {
        for (std::size_t k = 0; k < count; ++k) refresh_weight(indices[k]);
        return;
    }
    const std::size_t n = W.size();
    _rf_index.clear();
    _rf_done.clear();
    _rf_offset.assign(1, 0);
    _rf_f.clear();
    _rf_x.clear();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = static_cast<std::size_t>(indices[k]);
        if (_batch_done[i] == _batch_size) continue;  // done, or a repeat of the index before
        _rf_index.push_back(i);
        _rf_done.push_back(_batch_done[i]);
        for (std::size_t b = _batch_done[i]; b < _batch_size; ++b) {
            const double* wb = _batch_wu[b].data();
            if (wb[i] == 0.0) continue;
            _rf_f.push_back(_batch_c[b] * wb[i]);
            _rf_x.push_back(wb);
        }
        _rf_offset.push_back(_rf_f.size());
        _batch_done[i] = _batch_size;  // the waiting updates' entries at i are zeroed below
    }
    const std::size_t m = _rf_index.size();
    if (m == 0) return;
    const std::size_t* I = _rf_index.data();
    const std::size_t* offset = _rf_offset.data();
    // The column pieces row by row, the indices side by side: table[b][j] is update b's entry at
    // index j where that update waits for it, else zero, so that a select leaves the update out
    // and each entry takes its waiting updates in order.
    std::size_t first_update = _batch_size;
    for (std::size_t j = 0; j < m; ++j) first_update = std::min(first_update, _rf_done[j]);
    const std::size_t updates = _batch_size - first_update;
    _rf_table.assign(updates * m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t b = _rf_done[j]; b < _batch_size; ++b)
            _rf_table[(b - first_update) * m + j] = _batch_wu[b][I[j]];
    _rf_acc.resize(m);
    double* acc = _rf_acc.data();
    std::size_t next = 0;  // the first index at or after row r
    for (std::size_t r = 0; r < I[m - 1]; ++r) {
        while (I[next] < r) ++next;
        if (I[next] == r) continue;
        double* w = W[r].data();
        for (std::size_t j = next; j < m; ++j) acc[j] = w[I[j]];
        for (std::size_t b = first_update; b < _batch_size; ++b) {
            const double xb = _batch_wu[b][r];
            if (xb == 0.0) continue;  // update b reached row r's entries through row r
            const double cx = _batch_c[b] * xb;
            subtract_where_set(acc, _rf_table.data() + (b - first_update) * m, cx, next, m);
        }
        for (std::size_t j = next; j < m; ++j) w[I[j]] = acc[j];
    }
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t begin = offset[j], end = offset[j + 1];
        if (begin < end)
            apply_to_row(W[I[j]].data(), I[j], n, _rf_f.data() + begin, _rf_x.data() + begin,
                         end - begin);
    }
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t b = 0; b < _batch_size; ++b) _batch_wu[b][I[j]] = 0.0;
}

// Applies every waiting update to the rest of W, row by row, and empties the batch.
void mixed_model::flush_weight() {
    if (_batch_size == 0) return;
    const std::size_t n = W.size();
    // Rows take their updates independently of one another, so they go to every thread in runs;
    // each entry still receives the updates one by one in column order.
    constexpr std::size_t kRowsPerUnit = 32;
    Threads::parallel_for((n + kRowsPerUnit - 1) / kRowsPerUnit, [&](std::size_t unit, int) {
        double f[kWeightBatch];
        const double* x[kWeightBatch];
        const std::size_t end = std::min(n, (unit + 1) * kRowsPerUnit);
        for (std::size_t r = unit * kRowsPerUnit; r < end; ++r) {
            std::size_t count = 0;
            for (std::size_t k = _batch_done[r]; k < _batch_size; ++k) {
                const double* wk = _batch_wu[k].data();
                if (wk[r] == 0.0) continue;
                f[count] = _batch_c[k] * wk[r];
                x[count] = wk;
                ++count;
            }
            if (count > 0) apply_to_row(W[r].data(), r, n, f, x, count);
        }
    });
    _batch_done.assign(n, 0);
    _batch_size = 0;
}

// _WX = W X by observation; four columns at a time keep four independent sums in flight.
void mixed_model::weight_times_X() {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t p = X.size();
    _WX.resize(n);
    if (scalar_weight()) {
        // A dense row of d I adds exact zeros around its one product, leaving 0 + d x.
        const double d = _w_scale;
        for (std::size_t r = 0; r < n; ++r) {
            Vector& out = _WX[r];
            out.resize(p);
            for (std::size_t k = 0; k < p; ++k) out[k] = 0.0 + d * X[k][r];
        }
        return;
    }
    if (_w_factored) {
        // W X = d X - sum c_k w_k (w_k'X): the coefficients c_k w_k'x_j first.
        const std::size_t rank = _w_rank;
        _coordinates.assign(rank * p, 0.0);
        double* g = _coordinates.data();
        for (std::size_t k = 0; k < rank; ++k) {
            const double* f = _w_factor[k].data();
            for (std::size_t j = 0; j < p; ++j) {
                const double* x = X[j].data();
                double s = 0.0;
                for (std::size_t r = 0; r < n; ++r) s += f[r] * x[r];
                g[k * p + j] = _w_factor_c[k] * s;
            }
        }
        Matrix DX;
        if (!_d_scalar) {
            DX.assign(p, Vector(n));
            for (std::size_t j = 0; j < p; ++j) local_times(X[j].data(), DX[j].data());
        }
        for (std::size_t r = 0; r < n; ++r) {
            Vector& out = _WX[r];
            out.resize(p);
            for (std::size_t j = 0; j < p; ++j) out[j] = _d_scalar ? _w_scale * X[j][r] : DX[j][r];
            for (std::size_t k = 0; k < rank; ++k) {
                const double f = _w_factor[k][r];
                const double* gk = g + k * p;
                for (std::size_t j = 0; j < p; ++j) out[j] -= gk[j] * f;
            }
        }
        return;
    }
    if (_w_diagonal) {
        // A dense row of the diagonal W adds exact zeros around its one product.
        for (std::size_t r = 0; r < n; ++r) {
            Vector& out = _WX[r];
            out.resize(p);
            for (std::size_t k = 0; k < p; ++k) out[k] = 0.0 + _d_block[r] * X[k][r];
        }
        return;
    }
    std::size_t r = 0;
#if defined(__GNUC__) && defined(__x86_64__) && !defined(BRV_BASELINE_ONLY)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && n >= 4 && p > 0) {
        // X by observation, its columns padded with zeros to whole vectors (the padded sums are
        // dropped), so that four rows of W pass over it together.
        const std::size_t P = (p + 3) / 4 * 4;
        _xt.assign(n * P, 0.0);
        for (std::size_t k = 0; k < p; ++k) {
            const double* x = X[k].data();
            for (std::size_t s = 0; s < n; ++s) _xt[s * P + k] = x[s];
        }
        _wx_block.resize(4 * P);
        for (; r + 4 <= n; r += 4) {
            const double* w[4] = {W[r].data(), W[r + 1].data(), W[r + 2].data(), W[r + 3].data()};
            double* out[4] = {_wx_block.data(), _wx_block.data() + P, _wx_block.data() + 2 * P,
                              _wx_block.data() + 3 * P};
            rows_times_columns_avx2(w, _xt.data(), n, P, out);
            for (std::size_t j = 0; j < 4; ++j) _WX[r + j].assign(out[j], out[j] + p);
        }
    }
#endif
    // Four rows of W at a time against four columns of X: sixteen independent sums in flight,
    // each still over s in order.
    for (; r + 4 <= n; r += 4) {
        const double* w0 = W[r].data();
        const double* w1 = W[r + 1].data();
        const double* w2 = W[r + 2].data();
        const double* w3 = W[r + 3].data();
        for (std::size_t j = 0; j < 4; ++j) _WX[r + j].resize(p);
        std::size_t k = 0;
        for (; k + 4 <= p; k += 4) {
            const double* x0 = X[k].data();
            const double* x1 = X[k + 1].data();
            const double* x2 = X[k + 2].data();
            const double* x3 = X[k + 3].data();
            double a[4][4] = {};
            for (std::size_t s = 0; s < n; ++s) {
                const double c0 = x0[s], c1 = x1[s], c2 = x2[s], c3 = x3[s];
                const double v[4] = {w0[s], w1[s], w2[s], w3[s]};
                for (std::size_t j = 0; j < 4; ++j) {
                    a[j][0] += v[j] * c0;
                    a[j][1] += v[j] * c1;
                    a[j][2] += v[j] * c2;
                    a[j][3] += v[j] * c3;
                }
            }
            for (std::size_t j = 0; j < 4; ++j)
                for (std::size_t l = 0; l < 4; ++l) _WX[r + j][k + l] = a[j][l];
        }
        for (; k < p; ++k) {
            const double* x = X[k].data();
            double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
            for (std::size_t s = 0; s < n; ++s) {
                a0 += w0[s] * x[s];
                a1 += w1[s] * x[s];
                a2 += w2[s] * x[s];
                a3 += w3[s] * x[s];
            }
            _WX[r][k] = a0;
            _WX[r + 1][k] = a1;
            _WX[r + 2][k] = a2;
            _WX[r + 3][k] = a3;
        }
    }
    for (; r < n; ++r) {
        Vector& out = _WX[r];
        out.resize(p);
        const double* w = W[r].data();
        std::size_t k = 0;
        for (; k + 4 <= p; k += 4) {
            const double* x0 = X[k].data();
            const double* x1 = X[k + 1].data();
            const double* x2 = X[k + 2].data();
            const double* x3 = X[k + 3].data();
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (std::size_t s = 0; s < n; ++s) {
                s0 += w[s] * x0[s];
                s1 += w[s] * x1[s];
                s2 += w[s] * x2[s];
                s3 += w[s] * x3[s];
            }
            out[k] = s0;
            out[k + 1] = s1;
            out[k + 2] = s2;
            out[k + 3] = s3;
        }
        for (; k < p; ++k) {
            const double* x = X[k].data();
            double s0 = 0.0;
            for (std::size_t s = 0; s < n; ++s) s0 += w[s] * x[s];
            out[k] = s0;
        }
    }
}

// _XWX_inv = (X'WX)^- from _WX; returns nothing, the rank is not needed. Entry (j, k) sums
// x_j[r] WX[r][k] over r in order, all entries side by side so that _WX is read once by row, and
// four rows at a time pass through a register before the entry is stored again.
void mixed_model::invert_XWX() {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t p = X.size();
    Matrix& A = _XWX_inv;
    size_square(A, p);
    for (Vector& row : A) std::fill(row.begin(), row.end(), 0.0);
    std::size_t r = 0;
    for (; r + 4 <= n; r += 4) {
        const double* w0 = _WX[r].data();
        const double* w1 = _WX[r + 1].data();
        const double* w2 = _WX[r + 2].data();
        const double* w3 = _WX[r + 3].data();
        for (std::size_t j = 0; j < p; ++j) {
            const double* x = X[j].data() + r;
            const double x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
            double* a = A[j].data();
            for (std::size_t k = j; k < p; ++k) {
                double s = a[k];
                s += x0 * w0[k];
                s += x1 * w1[k];
                s += x2 * w2[k];
                s += x3 * w3[k];
                a[k] = s;
            }
        }
    }
    for (; r < n; ++r) {
        const double* wx = _WX[r].data();
        for (std::size_t j = 0; j < p; ++j) {
            const double x = X[j][r];
            double* a = A[j].data();
            for (std::size_t k = j; k < p; ++k) a[k] += x * wx[k];
        }
    }
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t k = j + 1; k < p; ++k) A[k][j] = A[j][k];
    if (scalar_weight()) _XWX = A;
    mat_function::inverse_svdcmp(A, kSvdThreshold, _svd);
    _wx_valid = true;
}

// Q = W - WX (X'WX)^- (WX)'. A single column of ones needs no inverse: Q = W - W1 (W1)' / 1'W1.
// Under a scalar weight only the pieces of Q are made ready.
void mixed_model::build_projection() {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t p = X.size();
    const bool mean_only = p == 0 || (p == 1 && all_ones(X[0]));
    if (_w_factored && !scalar_weight()) {
        _q_mean = mean_only;
        if (mean_only) {
            // W1 = D 1 - sum c_k w_k (w_k'1)
            _w1.assign(n, _w_scale);
            double* w1 = _w1.data();
            if (!_d_scalar) {
                const Vector ones(n, 1.0);
                local_times(ones.data(), w1);
            }
            for (std::size_t k = 0; k < _w_rank; ++k) {
                const double* f = _w_factor[k].data();
                double g = 0.0;
                for (std::size_t r = 0; r < n; ++r) g += f[r];
                const double s = _w_factor_c[k] * g;
                for (std::size_t r = 0; r < n; ++r) w1[r] -= s * f[r];
            }
            double total = 0.0;
            for (std::size_t r = 0; r < n; ++r) total += w1[r];
            _w1_total = total;
        } else if (!_wx_valid) {
            weight_times_X();
            invert_XWX();
        }
        if (!_d_scalar) factored_rows();
        _q_valid = true;
        return;
    }
    if (scalar_weight()) {
        _q_mean = mean_only;
        if (mean_only) {
            // W1 is d in every row, as the dense row sums give.
            const double d = _w_scale;
            double total = 0.0;
            for (std::size_t r = 0; r < n; ++r) total += d;
            _q_mean_share = d * d / total;
        } else if (!_wx_valid) {
            weight_times_X();
            invert_XWX();
        }
        _q_valid = true;
        return;
    }
    if (mean_only) {
        // Q = W - W1 (W1)' / 1'W1 stays implicit: projection_row forms each row as it is read,
        // entry by entry as the matrix would hold it, so no second n x n matrix is kept.
        Matrix().swap(Q);
        _q_w1.resize(n);
        double* w1 = _q_w1.data();
        double total = 0.0;
        for (std::size_t r = 0; r < n; ++r) {
            if (_w_diagonal) {
                w1[r] = 0.0 + _d_block[r];  // the zeros of the row add nothing
                continue;
            }
            const double* w = W[r].data();
            double s = 0.0;
            for (std::size_t c = 0; c < n; ++c) s += w[c];
            w1[r] = s;
        }
        for (std::size_t r = 0; r < n; ++r) total += w1[r];
        _q_w1_total = total;
        _q_implicit = true;
        _q_valid = true;
        return;
    }
    _q_implicit = false;
    size_square(Q, n);
    if (!_wx_valid) {
        weight_times_X();
        invert_XWX();
    }
    // Row r of WX (X'WX)^-: every entry sums over j in order, the entries side by side.
    _M.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
        _M[r].assign(p, 0.0);
        double* m = _M[r].data();
        const double* wx = _WX[r].data();
        for (std::size_t j = 0; j < p; ++j) {
            const double w = wx[j];
            const double* g = _XWX_inv[j].data();
            for (std::size_t k = 0; k < p; ++k) m[k] += w * g[k];
        }
    }
    for (std::size_t r = 0; r < n; ++r) {
        const double* w = weight_row(r);
        const double* m = _M[r].data();
        double* q = Q[r].data();
        for (std::size_t s = r; s < n; ++s) {
            const double* wx = _WX[s].data();
            double t = 0.0;
            for (std::size_t k = 0; k < p; ++k) t += m[k] * wx[k];
            q[s] = w[s] - t;
        }
    }
    mirror_upper(Q);
    _q_valid = true;
}

// UQy[i] = U_i'Qy per block, UQy[K] = Qy; quadratic[i] = their squared lengths.
void mixed_model::project_y_and_blocks(Matrix& UQy, Vector& quadratic) {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t K = block_sizes.size() - 1;
    UQy.resize(K + 1);
    quadratic.assign(K + 1, 0.0);
    Vector& Qy = UQy[K];
    Qy.resize(n);
    const double* y = Y.data();
    if (scalar_weight()) {
        // Q y = d y - P y without Q: P y = c 1'y with the mean column alone, else
        // WX ((X'WX)^- (WX'y)).
        const double d = _w_scale;
        if (_q_mean) {
            double total = 0.0;
            for (std::size_t r = 0; r < n; ++r) total += y[r];
            const double py = _q_mean_share * total;
            for (std::size_t r = 0; r < n; ++r) Qy[r] = d * y[r] - py;
        } else {
            const std::size_t p = X.size();
            Vector t(p, 0.0), u(p, 0.0);
            for (std::size_t r = 0; r < n; ++r) {
                const double* wx = _WX[r].data();
                for (std::size_t k = 0; k < p; ++k) t[k] += wx[k] * y[r];
            }
            for (std::size_t j = 0; j < p; ++j) {
                const double* g = _XWX_inv[j].data();
                double s = 0.0;
                for (std::size_t k = 0; k < p; ++k) s += g[k] * t[k];
                u[j] = s;
            }
            for (std::size_t r = 0; r < n; ++r) {
                const double* wx = _WX[r].data();
                double s = 0.0;
                for (std::size_t k = 0; k < p; ++k) s += wx[k] * u[k];
                Qy[r] = d * y[r] - s;
            }
        }
    } else if (_w_factored) {
        factored_projection(y, nullptr, Qy, _coordinates);
    } else {
        for (std::size_t r = 0; r < n; ++r) {
            const double* q = projection_row(r);
            double s = 0.0;
            for (std::size_t c = 0; c < n; ++c) s += q[c] * y[c];
            Qy[r] = s;
        }
    }
    std::size_t column = 0;
    for (std::size_t i = 0; i < K; ++i) {
        Vector& out = UQy[i];
        out.resize(static_cast<std::size_t>(block_sizes[i]));
        double sq = 0.0;
        for (int a = 0; a < block_sizes[i]; ++a, ++column) {
            const SparseColumn& u = U[column];
            double s = 0.0;
            for (std::size_t k = 0; k < u.row.size(); ++k) s += u.value[k] * Qy[u.row[k]];
            out[a] = s;
            sq += s * s;
        }
        quadratic[i] = sq;
    }
    double sq = 0.0;
    for (std::size_t r = 0; r < n; ++r) sq += Qy[r] * Qy[r];
    quadratic[K] = sq;
}

// Q x = W x - B H (B'x) with W x = d x - sum c_k w_k (w_k'x), where B H B' is
// WX (X'WX)^- (WX)' or W1 (W1)' / 1'W1.
void mixed_model::factored_projection(const double* x, const SparseColumn* u, Vector& out,
                                      Vector& scratch) const {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t p = X.size();
    const std::size_t rank = _w_rank;
    const std::size_t q = _q_mean ? 1 : p;
    const double d = _w_scale;
    scratch.assign(rank + 2 * q, 0.0);
    double* g = scratch.data();  // w_k'x, then B'x, then H B'x
    double* h = g + rank;
    double* hb = h + q;
    out.resize(n);
    double* o = out.data();
    if (x != nullptr) {
        for (std::size_t k = 0; k < rank; ++k) {
            const double* f = _w_factor[k].data();
            double s = 0.0;
            for (std::size_t r = 0; r < n; ++r) s += f[r] * x[r];
            g[k] = s;
        }
        if (_q_mean) {
            double s = 0.0;
            for (std::size_t r = 0; r < n; ++r) s += _w1[r] * x[r];
            h[0] = s;
        } else {
            for (std::size_t r = 0; r < n; ++r) {
                const double* wx = _WX[r].data();
                const double xr = x[r];
                for (std::size_t j = 0; j < p; ++j) h[j] += wx[j] * xr;
            }
        }
        if (_d_scalar) {
            for (std::size_t r = 0; r < n; ++r) o[r] = d * x[r];
        } else {
            local_times(x, o);
        }
    } else {
        const std::size_t nnz = u->row.size();
        const int* row = u->row.data();
        const double* value = u->value.data();
        for (std::size_t k = 0; k < rank; ++k) {
            const double* f = _w_factor[k].data();
            double s = 0.0;
            for (std::size_t l = 0; l < nnz; ++l) s += f[row[l]] * value[l];
            g[k] = s;
        }
        if (_q_mean) {
            double s = 0.0;
            for (std::size_t l = 0; l < nnz; ++l) s += _w1[row[l]] * value[l];
            h[0] = s;
        } else {
            for (std::size_t l = 0; l < nnz; ++l) {
                const double* wx = _WX[row[l]].data();
                const double v = value[l];
                for (std::size_t j = 0; j < p; ++j) h[j] += wx[j] * v;
            }
        }
        for (std::size_t r = 0; r < n; ++r) o[r] = 0.0;
        if (_d_scalar) {
            for (std::size_t l = 0; l < nnz; ++l) o[row[l]] = d * value[l];
        } else {
            local_times_column(*u, o);
        }
    }
    for (std::size_t k = 0; k < rank; ++k) {
        const double s = _w_factor_c[k] * g[k];
        if (s == 0.0) continue;
        const double* f = _w_factor[k].data();
        for (std::size_t r = 0; r < n; ++r) o[r] -= s * f[r];
    }
    if (_q_mean) {
        const double s = h[0] / _w1_total;
        const double* w1 = _w1.data();
        for (std::size_t r = 0; r < n; ++r) o[r] -= w1[r] * s;
        return;
    }
    for (std::size_t j = 0; j < p; ++j) {
        const double* G = _XWX_inv[j].data();
        double s = 0.0;
        for (std::size_t k = 0; k < p; ++k) s += G[k] * h[k];
        hb[j] = s;
    }
    for (std::size_t r = 0; r < n; ++r) {
        const double* wx = _WX[r].data();
        double s = 0.0;
        for (std::size_t j = 0; j < p; ++j) s += wx[j] * hb[j];
        o[r] -= s;
    }
}

// A factored weight's Q is D - F C F' with F = [w_1 .. w_rank, B] and C = diag(c_k) beside H.
// With D = d I, ||Q||^2 = d^2 n - 2 d tr(CA) + tr(CACA) with A = F'F; with blocks in D the
// entries within the groups are summed directly and the rest is tr(CACA) less their share
// (local_square_sum). No n x n matrix is needed.
double mixed_model::factored_square_sum() {
    const std::size_t n = static_cast<std::size_t>(_n);
    if (_d_scalar) factored_rows();  // with blocks in D build_projection made them
    const std::size_t rank = _w_rank;
    const std::size_t m = _z.size() / n;
    const std::size_t q = m - rank;
    const double d = _w_scale;
    const double* A = _ff.data();
    _gram.assign(m * m, 0.0);
    double* CA = _gram.data();
    for (std::size_t i = 0; i < rank; ++i)
        for (std::size_t k = 0; k < m; ++k) CA[i * m + k] = _w_factor_c[i] * A[i * m + k];
    for (std::size_t i = 0; i < q; ++i) {
        for (std::size_t k = 0; k < m; ++k) {
            double s = 0.0;
            for (std::size_t l = 0; l < q; ++l) {
                const double c = _q_mean ? 1.0 / _w1_total : _XWX_inv[i][l];
                s += c * A[(rank + l) * m + k];
            }
            CA[(rank + i) * m + k] = s;
        }
    }
    double trace = 0.0, square = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        trace += CA[i * m + i];
        for (std::size_t k = 0; k < m; ++k) square += CA[i * m + k] * CA[k * m + i];
    }
    if (!_d_scalar) return local_square_sum() + square;
    return d * d * static_cast<double>(n) - 2.0 * d * trace + square;
}

// Under a scalar weight, from ||d I - P||^2 = d^2 n - 2 d tr(P) + ||P||^2 with P = d X G X'd and
// X'WX = A = d X'X: tr(P) = d tr(GA), ||P||^2 = d^2 tr(G'AGA), so no n x n matrix is needed.
const double* mixed_model::projection_row(std::size_t r) {
    if (!_q_implicit) return Q[r].data();
    // The entries of the matrix build_projection would hold: the upper triangle as
    // w[s] - w1[r] w1[s] / total, the lower one mirrored (W is exactly symmetric and the product
    // of the two row sums is the same either way round).
    const std::size_t n = weight_size();
    _q_row.resize(n);
    const double* w = weight_row(r);
    const double* w1 = _q_w1.data();
    const double total = _q_w1_total;
    double* q = _q_row.data();
    for (std::size_t c = 0; c < n; ++c) q[c] = w[c] - w1[r] * w1[c] / total;
    return q;
}

double mixed_model::projection_square_sum() {
    const std::size_t n = static_cast<std::size_t>(_n);
    if (!scalar_weight() && _w_factored) return factored_square_sum();
    if (!scalar_weight()) {
        double s = 0.0;
        for (std::size_t r = 0; r < n; ++r) {
            const double* q = projection_row(r);
            for (std::size_t c = 0; c < n; ++c) s += q[c] * q[c];
        }
        return s;
    }
    const double d = _w_scale;
    const double count = static_cast<double>(n);
    if (_q_mean) {
        const double trace = count * _q_mean_share;
        return d * d * count - 2.0 * d * trace + trace * trace;
    }
    const std::size_t p = X.size();
    const Matrix& G = _XWX_inv;
    const Matrix& A = _XWX;
    double trace = 0.0, square = 0.0;
    Vector GA(p * p, 0.0), AG(p * p, 0.0);
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t l = 0; l < p; ++l)
            for (std::size_t k = 0; k < p; ++k) {
                GA[j * p + k] += G[j][l] * A[l][k];
                AG[j * p + k] += A[j][l] * G[l][k];
            }
    for (std::size_t j = 0; j < p; ++j) {
        trace += GA[j * p + j];
        for (std::size_t k = 0; k < p; ++k) square += AG[k * p + j] * GA[k * p + j];
    }
    return d * d * (count - 2.0 * trace + square);
}

void mixed_model::estimate_fixed(bool with_errors) {
    if (fixed_effect_switch != 0)
        fixed_gls(with_errors);
    else
        fixed_ols(with_errors);
}

void mixed_model::fixed_gls(bool with_errors) {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t p = X.size();
    if (!weight_kept()) weight_for(_theta);
    if (!_wx_valid) {
        weight_times_X();
        invert_XWX();
    }
    Vector XWy(p, 0.0);  // every entry sums over r in order, read by row of _WX
    for (std::size_t r = 0; r < n; ++r) {
        const double* wx = _WX[r].data();
        const double y = Y[r];
        for (std::size_t j = 0; j < p; ++j) XWy[j] += wx[j] * y;
    }
    _b.assign(p, 0.0);
    for (std::size_t i = 0; i < p; ++i) {
        double s = 0.0;
        for (std::size_t j = 0; j < p; ++j) s += _XWX_inv[i][j] * XWy[j];
        _b[i] = s;
    }
    Vector se;
    if (with_errors) {
        se.resize(p);
        for (std::size_t i = 0; i < p; ++i) {
            const double d = _XWX_inv[i][i];
            se[i] = d < 0.0 ? 0.0 : std::sqrt(d);
        }
    }
    fixed_statistics(with_errors, se);
}

void mixed_model::fixed_ols(bool with_errors) {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t p = X.size();
    Matrix G;
    MatFunc::At_A(X, G);
    mat_function::inverse_svdcmp(G, kSvdThreshold, _svd);
    Matrix R(p, Vector(n, 0.0));  // (X'X)^- X', one stored vector per fixed effect
    for (std::size_t j = 0; j < p; ++j) {
        double* out = R[j].data();
        for (std::size_t r = 0; r < n; ++r) {
            double s = 0.0;
            for (std::size_t k = 0; k < p; ++k) s += G[j][k] * X[k][r];
            out[r] = s;
        }
    }
    _b.assign(p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
        double s = 0.0;
        for (std::size_t r = 0; r < n; ++r) s += R[j][r] * Y[r];
        _b[j] = s;
    }
    Vector se;
    if (with_errors && n > dense_weight_observations) {
        // The diagonal of R V R' = theta_e R R' + sum theta_i (R u)(R u)' over the random columns,
        // without V.
        const std::size_t K = block_sizes.size() - 1;
        se.assign(p, 0.0);
        for (std::size_t j = 0; j < p; ++j) {
            const double* rj = R[j].data();
            double s = 0.0;
            for (std::size_t r = 0; r < n; ++r) s += rj[r] * rj[r];
            se[j] = _theta[K] * s;
        }
        std::size_t column = 0;
        for (std::size_t i = 0; i < K; ++i) {
            for (int c = 0; c < block_sizes[i]; ++c, ++column) {
                const SparseColumn& u = U[column];
                for (std::size_t j = 0; j < p; ++j) {
                    const double* rj = R[j].data();
                    double s = 0.0;
                    for (std::size_t l = 0; l < u.row.size(); ++l) s += rj[u.row[l]] * u.value[l];
                    se[j] += _theta[i] * s * s;
                }
            }
        }
        for (double& v : se) v = v < 0.0 ? 0.0 : std::sqrt(v);
    } else if (with_errors) {
        // V is built densely in Q's storage, which this overwrites.
        const std::size_t K = block_sizes.size() - 1;
        Matrix& V = Q;
        _q_valid = false;
        size_square(V, n);
        for (std::size_t r = 0; r < n; ++r) {
            V[r].assign(n, 0.0);
            V[r][r] = _theta[K];
        }
        std::size_t column = 0;
        for (std::size_t i = 0; i < K; ++i) {
            for (int c = 0; c < block_sizes[i]; ++c, ++column) {
                const SparseColumn& u = U[column];
                for (std::size_t k = 0; k < u.row.size(); ++k) {
                    const double f = _theta[i] * u.value[k];
                    double* v = V[u.row[k]].data();
                    for (std::size_t l = 0; l < u.row.size(); ++l) v[u.row[l]] += f * u.value[l];
                }
            }
        }
        Matrix covariance;
        MatFunc::At_B_A(R, V, covariance);
        se.resize(p);
        for (std::size_t i = 0; i < p; ++i) {
            const double d = covariance[i][i];
            se[i] = d < 0.0 ? 0.0 : std::sqrt(d);
        }
    }
    fixed_statistics(with_errors, se);
}

void mixed_model::fixed_statistics(bool with_errors, const Vector& se) {
    _b_se.clear();
    _b_t.clear();
    _b_p.clear();
    if (!with_errors) return;
    const std::size_t p = _b.size();
    const double df = static_cast<double>(_n) - static_cast<double>(p);
    _b_se = se;
    _b_t.assign(p, 0.0);
    _b_p.assign(p, 1.0);
    for (std::size_t i = 0; i < p; ++i)
        effect_statistics(_b[i], _b[i], df, _b_se[i], _b_t[i], _b_p[i]);
}

#include "numeric/svd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "app/failure.h"
#include "numeric/wide_kernel.h"

double safe_hypot(double a, double b) {
    const double p = std::fabs(a), q = std::fabs(b);
    if (q < p) {
        const double r = q / p;
        return p * std::sqrt(1.0 + r * r);
    }
    if (nearly_equal(q, 0.0)) return 0.0;
    const double r = p / q;
    return q * std::sqrt(1.0 + r * r);
}

namespace {

BRV_INLINE bool nearly_zero(double x) {
    return nearly_equal(x, 0.0);
}

// x with the sign of y, a zero y counting as positive.
BRV_INLINE double with_sign_of(double x, double y) {
    return y >= 0.0 ? std::fabs(x) : -std::fabs(x);
}

// t[j] += coefficient(k) * rows[k][j] for the rows k in [k0, k1) and the entries j in [j0, j1)
// (rows of a row-major buffer, stride apart). Four rows per pass: every t[j] still adds its
// terms in row order, but is loaded and stored once per four rows.
template <class Coefficient>
BRV_INLINE void gather_rows(double* t, const double* rows, std::size_t stride, std::size_t k0,
                            std::size_t k1, std::size_t j0, std::size_t j1,
                            Coefficient coefficient) {
    std::size_t k = k0;
    for (; k + 4 <= k1; k += 4) {
        const double* __restrict q0 = rows + k * stride;
        const double* __restrict q1 = q0 + stride;
        const double* __restrict q2 = q1 + stride;
        const double* __restrict q3 = q2 + stride;
        const double a0 = coefficient(k), a1 = coefficient(k + 1);
        const double a2 = coefficient(k + 2), a3 = coefficient(k + 3);
        for (std::size_t j = j0; j < j1; ++j) {
            double tj = t[j];
            tj += a0 * q0[j];
            tj += a1 * q1[j];
            tj += a2 * q2[j];
            tj += a3 * q3[j];
            t[j] = tj;
        }
    }
    for (; k < k1; ++k) {
        const double* q = rows + k * stride;
        const double a = coefficient(k);
        for (std::size_t j = j0; j < j1; ++j) t[j] += a * q[j];
    }
}

// Householder bidiagonalization with both accumulations, on row-major buffers: a (m x n) becomes
// U of the bidiagonal form, w its diagonal, e its superdiagonal, v (n x n) gets V; t (n) is
// scratch. A reflection applied to many columns gathers all their dot products in one pass down
// the rows (t[j] for column j, each summed over the rows in order) so inner loops run along rows.
BRV_WIDE_KERNEL void bidiagonalize(double* a, std::size_t m, std::size_t n, double* w, double* v,
                                   double* e, double* t) {
    auto A = [a, n](std::size_t i, std::size_t j) -> double& { return a[i * n + j]; };
    auto V = [v, n](std::size_t i, std::size_t j) -> double& { return v[i * n + j]; };

    // Householder reduction to bidiagonal form: a column reflection then a row reflection per i.
    double g = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t l = i + 1;
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < m) {
            for (std::size_t k = i; k < m; ++k) scale += std::fabs(A(k, i));
            if (!nearly_zero(scale)) {
                double s = 0.0;
                for (std::size_t k = i; k < m; ++k) {
                    A(k, i) /= scale;
                    s += A(k, i) * A(k, i);
                }
                const double f = A(i, i);
                g = -with_sign_of(std::sqrt(s), f);
                const double h = f * g - s;
                A(i, i) = f - g;
                for (std::size_t j = l; j < n; ++j) t[j] = 0.0;
                gather_rows(t, a, n, i, m, l, n, [a, n, i](std::size_t k) { return a[k * n + i]; });
                for (std::size_t j = l; j < n; ++j) t[j] = t[j] / h;
                for (std::size_t k = i; k < m; ++k) {
                    double* rk = a + k * n;
                    const double aki = rk[i];
                    for (std::size_t j = l; j < n; ++j) rk[j] += t[j] * aki;
                }
                for (std::size_t k = i; k < m; ++k) A(k, i) *= scale;
            }
        }
        w[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < m && i + 1 != n) {
            double* row = a + i * n;
            for (std::size_t k = l; k < n; ++k) scale += std::fabs(row[k]);
            if (!nearly_zero(scale)) {
                double s = 0.0;
                for (std::size_t k = l; k < n; ++k) {
                    row[k] /= scale;
                    s += row[k] * row[k];
                }
                const double f = row[l];
                g = -with_sign_of(std::sqrt(s), f);
                const double h = f * g - s;
                row[l] = f - g;
                for (std::size_t k = l; k < n; ++k) e[k] = row[k] / h;
                // Eight rows side by side: eight independent sums, each over k in order.
                std::size_t j = l;
                for (; j + 8 <= m; j += 8) {
                    double* o0 = a + j * n;
                    double* o1 = o0 + n;
                    double* o2 = o1 + n;
                    double* o3 = o2 + n;
                    double* o4 = o3 + n;
                    double* o5 = o4 + n;
                    double* o6 = o5 + n;
                    double* o7 = o6 + n;
                    double d0 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
                    double d4 = 0.0, d5 = 0.0, d6 = 0.0, d7 = 0.0;
                    for (std::size_t k = l; k < n; ++k) {
                        const double rk = row[k];
                        d0 += o0[k] * rk;
                        d1 += o1[k] * rk;
                        d2 += o2[k] * rk;
                        d3 += o3[k] * rk;
                        d4 += o4[k] * rk;
                        d5 += o5[k] * rk;
                        d6 += o6[k] * rk;
                        d7 += o7[k] * rk;
                    }
                    for (std::size_t k = l; k < n; ++k) {
                        const double ek = e[k];
                        o0[k] += d0 * ek;
                        o1[k] += d1 * ek;
                        o2[k] += d2 * ek;
                        o3[k] += d3 * ek;
                        o4[k] += d4 * ek;
                        o5[k] += d5 * ek;
                        o6[k] += d6 * ek;
                        o7[k] += d7 * ek;
                    }
                }
                for (; j < m; ++j) {
                    double* other = a + j * n;
                    double dot = 0.0;
                    for (std::size_t k = l; k < n; ++k) dot += other[k] * row[k];
                    for (std::size_t k = l; k < n; ++k) other[k] += dot * e[k];
                }
                for (std::size_t k = l; k < n; ++k) row[k] *= scale;
            }
        }
    }

    // V from the row reflections, last one first; g is the reflection's value from row i.
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t l = i + 1;
        if (l < n) {
            if (!nearly_zero(g)) {
                const double* row = a + i * n;
                // Two divisions rather than one product keep a tiny g from underflowing.
                for (std::size_t j = l; j < n; ++j) V(j, i) = (row[j] / row[l]) / g;
                for (std::size_t j = l; j < n; ++j) t[j] = 0.0;
                gather_rows(t, v, n, l, n, l, n, [row](std::size_t k) { return row[k]; });
                for (std::size_t k = l; k < n; ++k) {
                    double* vk = v + k * n;
                    const double vki = vk[i];
                    for (std::size_t j = l; j < n; ++j) vk[j] += t[j] * vki;
                }
            }
            for (std::size_t j = l; j < n; ++j) V(i, j) = V(j, i) = 0.0;
        }
        V(i, i) = 1.0;
        g = e[i];
    }

    // U from the column reflections, written over a.
    for (std::size_t i = std::min(m, n); i-- > 0;) {
        const std::size_t l = i + 1;
        double gi = w[i];
        for (std::size_t j = l; j < n; ++j) A(i, j) = 0.0;
        if (!nearly_zero(gi)) {
            gi = 1.0 / gi;
            for (std::size_t j = l; j < n; ++j) t[j] = 0.0;
            gather_rows(t, a, n, l, m, l, n, [a, n, i](std::size_t k) { return a[k * n + i]; });
            const double aii = A(i, i);
            for (std::size_t j = l; j < n; ++j) t[j] = (t[j] / aii) * gi;
            for (std::size_t k = i; k < m; ++k) {
                double* rk = a + k * n;
                const double aki = rk[i];
                for (std::size_t j = l; j < n; ++j) rk[j] += t[j] * aki;
            }
            for (std::size_t j = i; j < m; ++j) A(j, i) *= gi;
        } else {
            for (std::size_t j = i; j < m; ++j) A(j, i) = 0.0;
        }
        A(i, i) += 1.0;
    }
}

// Rotates rows p and q (each len long) of a row-major buffer by (c, s).
BRV_INLINE void rotate_rows(double* base, std::size_t len, std::size_t p, std::size_t q, double c,
                            double s) {
    double* rp = base + p * len;
    double* rq = base + q * len;
    for (std::size_t t = 0; t < len; ++t) {
        const double x = rp[t], z = rq[t];
        rp[t] = x * c + z * s;
        rq[t] = z * c - x * s;
    }
}

// Rotations of rows (first + r, first + r + 1), r = 0 ... K - 1, applied in that order in one pass
// along the rows: each entry gets the same rotations in the same order, while the rows between
// stay in registers.
template <int K>
BRV_INLINE void rotate_row_chain(double* base, std::size_t len, std::size_t first, const double* c,
                                 const double* s) {
    double* __restrict r0 = base + first * len;
    double* __restrict r1 = r0 + len;
    double* __restrict r2 = r1 + len;
    double* __restrict r3 = K > 2 ? r2 + len : r2;
    double* __restrict r4 = K > 3 ? r3 + len : r3;
    for (std::size_t t = 0; t < len; ++t) {
        double x = r0[t], z = r1[t];
        r0[t] = x * c[0] + z * s[0];
        x = z * c[0] - x * s[0];
        if (K == 1) {
            r1[t] = x;
            continue;
        }
        z = r2[t];
        r1[t] = x * c[1] + z * s[1];
        x = z * c[1] - x * s[1];
        if (K == 2) {
            r2[t] = x;
            continue;
        }
        z = r3[t];
        r2[t] = x * c[2] + z * s[2];
        x = z * c[2] - x * s[2];
        if (K == 3) {
            r3[t] = x;
            continue;
        }
        z = r4[t];
        r3[t] = x * c[3] + z * s[3];
        r4[t] = z * c[3] - x * s[3];
    }
}

// The rotations of a QR sweep, which come on neighbouring rows in order, held back up to four at
// a time and applied as one chain.
class RotationChain {
public:
    RotationChain(double* base, std::size_t len) : _base(base), _len(len) {}
    // Rotation of rows p and q = p + 1 by (c, s), after all earlier ones.
    BRV_INLINE void add(std::size_t p, double c, double s) {
        if (_count > 0 && p != _first + static_cast<std::size_t>(_count)) flush();
        if (_count == 0) _first = p;
        _c[_count] = c;
        _s[_count] = s;
        if (++_count == 4) flush();
    }
    BRV_INLINE void flush() {
        switch (_count) {
            case 1:
                rotate_row_chain<1>(_base, _len, _first, _c, _s);
                break;
            case 2:
                rotate_row_chain<2>(_base, _len, _first, _c, _s);
                break;
            case 3:
                rotate_row_chain<3>(_base, _len, _first, _c, _s);
                break;
            case 4:
                rotate_row_chain<4>(_base, _len, _first, _c, _s);
                break;
            default:
                break;
        }
        _count = 0;
    }

private:
    double* _base;
    std::size_t _len;
    std::size_t _first = 0;
    int _count = 0;
    double _c[4] = {0, 0, 0, 0}, _s[4] = {0, 0, 0, 0};
};

// Diagonalization of the bidiagonal (w, e) by implicitly shifted QR sweeps, bottom singular
// value first. The factors are held transposed so that each rotation runs along two rows: ut is
// n x m (row k is column k of U), vt is n x n (row k is column k of V).
BRV_WIDE_KERNEL void diagonalize(double* ut, std::size_t m, double* vt, std::size_t n, double* w,
                                 double* e, double threshold) {
    constexpr int kMaxSweeps = 300;
    RotationChain on_u(ut, m), on_v(vt, n);
    for (std::size_t k = n; k-- > 0;) {
        for (int sweep = 0;; ++sweep) {
            // Split off at l: e[l] negligible, or w[l - 1] negligible and e[l] to be cancelled.
            std::size_t l = k;
            bool cancel = true;
            for (;; --l) {
                if (l == 0 || std::fabs(e[l]) < threshold) {
                    cancel = false;
                    break;
                }
                if (std::fabs(w[l - 1]) < threshold) break;
            }
            if (cancel) {
                const std::size_t nm = l - 1;
                double c = 0.0, s = 1.0;
                for (std::size_t i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) < threshold) break;
                    const double gg = w[i];
                    double h = safe_hypot(f, gg);
                    w[i] = h;
                    h = 1.0 / h;
                    c = gg * h;
                    s = -f * h;
                    rotate_rows(ut, m, nm, i, c, s);
                }
            }
            const double z = w[k];
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (std::size_t j = 0; j < n; ++j) vt[k * n + j] = -vt[k * n + j];
                }
                break;
            }
            // Unconverged values are kept once the sweeps run out; the rank still comes out.
            if (sweep == kMaxSweeps) break;

            // Shift from the bottom 2 x 2 minor.
            double x = w[l];
            const std::size_t nm = k - 1;
            double y = w[nm];
            double gg = e[nm];
            double h = e[k];
            double f = ((y - z) * (y + z) + (gg - h) * (gg + h)) / (2.0 * h * y);
            gg = safe_hypot(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + with_sign_of(gg, f))) - h)) / x;

            double c = 1.0, s = 1.0;
            for (std::size_t j = l; j <= nm; ++j) {
                const std::size_t i = j + 1;
                gg = e[i];
                y = w[i];
                h = s * gg;
                gg = c * gg;
                double len = safe_hypot(f, h);
                e[j] = len;
                if (len != 0.0) {
                    c = f / len;
                    s = h / len;
                }
                f = x * c + gg * s;
                gg = gg * c - x * s;
                h = y * s;
                y *= c;
                on_v.add(j, c, s);
                len = safe_hypot(f, h);
                w[j] = len;
                if (len != 0.0) {
                    len = 1.0 / len;
                    c = f * len;
                    s = h * len;
                }
                f = c * gg + s * y;
                x = c * y - s * gg;
                on_u.add(j, c, s);
            }
            on_v.flush();
            on_u.flush();
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
}

// A (zeroed, n x n) += V diag(1/w) U' over the k with |w[k]| > threshold, in ascending k for
// every entry; returns how many k those are. U and V are held transposed (row k is column k).
// Blocks of A's rows and columns take every kept k in turn, so that a block stays in the
// first-level cache while the rows of U stream past it.
BRV_WIDE_KERNEL std::size_t assemble_inverse(const double* u, const double* v, const double* w,
                                             std::size_t n, double threshold, Matrix& A) {
    constexpr std::size_t kRows = 8, kColumns = 256;
    std::size_t rank = 0;
    for (std::size_t k = 0; k < n; ++k) rank += std::fabs(w[k]) > threshold ? 1 : 0;
    for (std::size_t i0 = 0; i0 < n; i0 += kRows) {
        const std::size_t rows = std::min(kRows, n - i0);
        for (std::size_t j0 = 0; j0 < n; j0 += kColumns) {
            const std::size_t columns = std::min(kColumns, n - j0);
            for (std::size_t k = 0; k < n; ++k) {
                const double wk = w[k];
                if (!(std::fabs(wk) > threshold)) continue;
                const double* uk = u + k * n + j0;
                const double* vk = v + k * n + i0;
                for (std::size_t r = 0; r < rows; ++r) {
                    const double vik = vk[r];
                    double* out = A[i0 + r].data() + j0;
                    for (std::size_t j = 0; j < columns; ++j) out[j] += vik * uk[j] / wk;
                }
            }
        }
    }
    return rank;
}

void transpose_square(double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) std::swap(x[i * n + j], x[j * n + i]);
}

}  // namespace

namespace nr_function {

void svdcmp(Matrix& A, Vector& w, Matrix& V, double threshold) {
    if (A.empty()) throw Failure("Can not SVD this matrix! nr_function::svdcmp");
    const std::size_t m = A.size(), n = A[0].size();
    for (const Vector& row : A)
        if (row.size() != n) throw Failure("Can not SVD this matrix! nr_function::svdcmp");
    Vector u(m * n), v(n * n, 0.0), e(n, 0.0), t(n, 0.0);
    for (std::size_t i = 0; i < m; ++i) std::copy(A[i].begin(), A[i].end(), u.begin() + i * n);
    w.assign(n, 0.0);
    bidiagonalize(u.data(), m, n, w.data(), v.data(), e.data(), t.data());
    Vector ut(n * m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < n; ++k) ut[k * m + i] = u[i * n + k];
    transpose_square(v.data(), n);
    diagonalize(ut.data(), m, v.data(), n, w.data(), e.data(), threshold);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < n; ++k) A[i][k] = ut[k * m + i];
    V.assign(n, Vector(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) V[i][k] = v[k * n + i];
}

}  // namespace nr_function

namespace mat_function {

double inverse_svdcmp(Matrix& A, double threshold) {
    SvdWorkspace work;
    return inverse_svdcmp(A, threshold, work);
}

double inverse_svdcmp(Matrix& A, double threshold, SvdWorkspace& work) {
    if (A.empty()) throw Failure("Can not inverse this matrix! mat_function::inverse_svdcmp");
    const std::size_t n = A.size();
    for (const Vector& row : A)
        if (row.size() != n)
            throw Failure("Can not inverse this matrix! mat_function::inverse_svdcmp");
    work.u.resize(n * n);
    work.v.assign(n * n, 0.0);
    work.w.assign(n, 0.0);
    work.rv1.assign(n, 0.0);
    work.scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i) std::copy(A[i].begin(), A[i].end(), work.u.begin() + i * n);
    bidiagonalize(work.u.data(), n, n, work.w.data(), work.v.data(), work.rv1.data(),
                  work.scratch.data());
    transpose_square(work.u.data(), n);
    transpose_square(work.v.data(), n);
    diagonalize(work.u.data(), n, work.v.data(), n, work.w.data(), work.rv1.data(), threshold);

    for (Vector& row : A) std::fill(row.begin(), row.end(), 0.0);
    return static_cast<double>(
        assemble_inverse(work.u.data(), work.v.data(), work.w.data(), n, threshold, A));
}

}  // namespace mat_function

// The local part of a factored weight: the observations fall into small groups joined by the
// columns of blocks such as individuals or individuals by environment, and D = (alpha_K I + those
// columns' updates)^-1 is one dense block per group. Groups of one row hold a diagonal weight.
#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

#include "mixed/mixed_model.h"

namespace {

// D costs about n times this per product and n times this doubles of memory.
constexpr std::size_t kLocalGroupObservations = 64;

// Returns the representative row of r's set. A root is its own parent, and each step points a
// visited row at its grandparent, which shortens later searches. With 3 -> 2 -> 1 -> 0, a search
// from 3 relinks 3 to 1 and 1 to 0 and returns 0. Even a lookup writes to parent.
int find_root(std::vector<int>& parent, int r) {
    while (parent[static_cast<std::size_t>(r)] != r) {
        const std::size_t at = static_cast<std::size_t>(r);
        parent[at] = parent[static_cast<std::size_t>(parent[at])];
        r = parent[at];
    }
    return r;
}

}  // namespace

// A block is local when its columns, joined with those of the local blocks taken before it, leave
// no group above kLocalGroupObservations rows; it is taken whole or not at all. Blocks of the
// shortest columns are tried first, so that a block of few long columns cannot bar those of many
// short ones.
void mixed_model::find_local_blocks() {
    // The grouping depends on the row patterns in U, on n and on the block sizes, not on alpha, so
    // it is kept across weight builds. Whatever changes one of those must clear the flag first, or
    // the old groups would index the new rows.
    if (_groups_valid) return;
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t K = block_sizes.size() - 1;
    std::vector<int> parent(n), size(n, 1), kept_parent, kept_size;
    std::iota(parent.begin(), parent.end(), 0);
    _block_local.assign(K, 0);
    _local_blocks = 0;
    _global_columns = 0;
    _column_block.resize(U.size());
    std::vector<std::size_t> first_column(K + 1, 0), longest(K, 0), order(K);
    // A block's columns are consecutive in U, so first_column delimits them, and longest is the
    // entry count of the block's largest column, the key for the order of trial.
    for (std::size_t i = 0; i < K; ++i) {
        first_column[i + 1] = first_column[i] + static_cast<std::size_t>(block_sizes[i]);
        for (std::size_t c = first_column[i]; c < first_column[i + 1]; ++c) {
            _column_block[c] = static_cast<int>(i);
            longest[i] = std::max(longest[i], U[c].row.size());
        }
    }
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps blocks with equally long columns in model order, so the choice of
    // local blocks is the same on each run with the same data.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return longest[a] < longest[b]; });
    for (const std::size_t i : order) {
        const std::size_t first = first_column[i], end = first_column[i + 1];
        bool fits = true;
        // One column with more entries than the limit would form too large a group by itself, so
        // the block is refused before the sets are touched.
        for (std::size_t c = first; c < end && fits; ++c)
            fits = U[c].row.size() <= kLocalGroupObservations;
        if (fits) {
            // Merges cannot be undone one by one, because find_root also rewrites links, so the
            // state before the block is copied for a possible return.
            kept_parent = parent;
            kept_size = size;
            for (std::size_t c = first; c < end && fits; ++c) {
                const std::vector<int>& rows = U[c].row;
                // Joining the first row with each later one puts the whole column into one set. A
                // column with no entry or a single one joins nothing.
                for (std::size_t l = 1; l < rows.size() && fits; ++l) {
                    int a = find_root(parent, rows[0]), b = find_root(parent, rows[l]);
                    if (a == b) continue;
                    // The smaller row becomes the root, so a root is the lowest row of its set.
                    // Sizes are kept up to date at roots alone; the entry of a row that has been
                    // hung under another is stale.
                    if (a > b) std::swap(a, b);
                    parent[static_cast<std::size_t>(b)] = a;
                    size[static_cast<std::size_t>(a)] += size[static_cast<std::size_t>(b)];
                    // The test follows each merge, so the work stops at the first group that is
                    // too large: joining sets of 40 and 30 rows gives 70, above 64, and ends the
                    // loops over this block.
                    fits = static_cast<std::size_t>(size[static_cast<std::size_t>(a)]) <=
                           kLocalGroupObservations;
                }
            }
            if (!fits) {
                // A refused block must leave no joins behind, or later blocks would be judged on
                // groups that do not exist. The swapped-out arrays are overwritten by the next
                // copy.
                parent.swap(kept_parent);
                size.swap(kept_size);
            }
        }
        if (fits) {
            _block_local[i] = 1;
            ++_local_blocks;
        } else {
            _global_columns += static_cast<std::size_t>(block_sizes[i]);
        }
    }
    _group_of.assign(n, -1);
    std::vector<int> group_of_root(n, -1);
    std::size_t groups = 0;
    // Roots are turned into consecutive group numbers in order of each group's first row, which
    // makes the numbering independent of the order in which blocks were merged.
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t root = static_cast<std::size_t>(find_root(parent, static_cast<int>(r)));
        if (group_of_root[root] < 0) group_of_root[root] = static_cast<int>(groups++);
        _group_of[r] = group_of_root[root];
    }
    // This is a counting sort. Counts go one place ahead, so the running sum turns them into start
    // offsets. If rows 0 and 2 form one group and row 1 another, _group_start becomes 0, 2, 3,
    // _group_rows 0, 2, 1 and _row_pos 0, 0, 1.
    _group_start.assign(groups + 1, 0);
    for (std::size_t r = 0; r < n; ++r) ++_group_start[static_cast<std::size_t>(_group_of[r]) + 1];
    for (std::size_t g = 0; g < groups; ++g) _group_start[g + 1] += _group_start[g];
    _group_rows.resize(n);
    _row_pos.resize(n);
    std::vector<std::size_t> next(_group_start.begin(), _group_start.end() - 1);
    // Rows are visited in ascending order, so they stay ascending within a group. _row_pos is a
    // row's index inside its group and thus its row and column in the dense block.
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t g = static_cast<std::size_t>(_group_of[r]);
        _row_pos[r] = static_cast<int>(next[g] - _group_start[g]);
        _group_rows[next[g]++] = static_cast<int>(r);
    }
    // A group of s rows takes s * s doubles, stored row by row; groups of 2 and 1 rows give
    // offsets 0, 4, 5.
    _block_start.assign(groups + 1, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t s = _group_start[g + 1] - _group_start[g];
        _block_start[g + 1] = _block_start[g] + s * s;
    }
    // The local columns of each group, in column order.
    _column_start.assign(groups + 1, 0);
    // The rows of a local column all lie in one group, so its first row names that group. Empty
    // columns have no such row and are left out. The filling loop below must apply the same test,
    // or the offsets would not match the counts.
    for (std::size_t c = 0; c < U.size(); ++c) {
        if (!_block_local[static_cast<std::size_t>(_column_block[c])] || U[c].row.empty()) continue;
        ++_column_start[static_cast<std::size_t>(_group_of[U[c].row[0]]) + 1];
    }
    for (std::size_t g = 0; g < groups; ++g) _column_start[g + 1] += _column_start[g];
    _group_columns.resize(_column_start.back());
    next.assign(_column_start.begin(), _column_start.end() - 1);
    for (std::size_t c = 0; c < U.size(); ++c) {
        if (!_block_local[static_cast<std::size_t>(_column_block[c])] || U[c].row.empty()) continue;
        _group_columns[next[static_cast<std::size_t>(_group_of[U[c].row[0]])]++] =
            static_cast<int>(c);
    }
    // local_quadratic expects this work vector to be zero on entry and clears what it used before
    // it returns.
    _du.assign(n, 0.0);
    // The flag is set last, so an allocation that throws earlier does not leave half-built groups
    // marked as valid.
    _groups_valid = true;
}

// build_weight's updates restricted to the groups: W u = 0 + sum over the entries of u in order,
// u'Wu likewise, and entry (x, y) of the upper triangle -= (c wu[x]) wu[y] where both are
// non-zero, then mirrored. For groups of one these are exactly the dense matrix's figures.
void mixed_model::build_local_weight(const Vector& alpha) {
    const std::size_t K = block_sizes.size() - 1;
    const std::size_t groups = _group_start.size() - 1;
    // The weight starts as the inverse of alpha_K I, hence alpha[K] must not be zero. An empty
    // alpha stands for the identity, which needs no updates.
    const double d = alpha.empty() ? 1.0 : 1.0 / alpha[K];
    _d_block.assign(_block_start.back(), 0.0);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t s = _group_start[g + 1] - _group_start[g];
        double* block = _d_block.data() + _block_start[g];
        for (std::size_t x = 0; x < s; ++x) block[x * s + x] = d;
    }
    if (alpha.empty()) return;
    // The fixed size suffices because find_local_blocks accepts no merge that takes a group above
    // this limit.
    double wu[kLocalGroupObservations];
    std::size_t column = 0;
    for (std::size_t i = 0; i < K; ++i) {
        if (!_block_local[i]) {
            // The column counter has to pass over blocks that are not local too, since it indexes
            // U as a whole.
            column += static_cast<std::size_t>(block_sizes[i]);
            continue;
        }
        const double a = alpha[i];
        for (int c = 0; c < block_sizes[i]; ++c, ++column) {
            const SparseColumn& u = U[column];
            if (u.row.empty()) continue;
            const std::size_t g = static_cast<std::size_t>(_group_of[u.row[0]]);
            const std::size_t s = _group_start[g + 1] - _group_start[g];
            double* block = _d_block.data() + _block_start[g];
            const std::size_t nnz = u.row.size();
            // W u is computed for all rows of the group, not just those where u has an entry,
            // because earlier updates may have filled the block.
            for (std::size_t x = 0; x < s; ++x) {
                const double* b = block + x * s;
                double t = 0.0;
                for (std::size_t l = 0; l < nnz; ++l) t += u.value[l] * b[_row_pos[u.row[l]]];
                wu[x] = t;
            }
            double uwu = 0.0;
            for (std::size_t l = 0; l < nnz; ++l) uwu += u.value[l] * wu[_row_pos[u.row[l]]];
            // This is the Sherman-Morrison step for adding a u u' to the matrix being inverted.
            // With alpha_K = 1, a = 1 and u = (1, 1), uwu is 2 and the coefficient 1/3, so the
            // block becomes 2/3 on the diagonal and -1/3 off it, the inverse of [2 1; 1 2].
            const double coefficient = a / (1.0 + a * uwu);
            if (coefficient == 0.0) continue;
            for (std::size_t x = 0; x < s; ++x) {
                if (wu[x] == 0.0) continue;
                const double f = coefficient * wu[x];
                double* b = block + x * s;
                for (std::size_t y = x; y < s; ++y)
                    if (wu[y] != 0.0) b[y] -= f * wu[y];
            }
            // The lower triangle is filled before the next column, because the product W u above
            // reads whole rows of the block.
            for (std::size_t x = 0; x < s; ++x)
                for (std::size_t y = x + 1; y < s; ++y) block[y * s + x] = block[x * s + y];
        }
    }
}

// Writes D x to out. Each row belongs to exactly one group, so all n entries are assigned and out
// needs no clearing. The two arrays must not overlap: within a group, x is still read after the
// first results are stored.
void mixed_model::local_times(const double* x, double* out) const {
    const std::size_t n = static_cast<std::size_t>(_n);
    // In this mode D is _w_scale times the identity, and neither the blocks nor the groups are
    // consulted.
    if (_d_scalar) {
        for (std::size_t r = 0; r < n; ++r) out[r] = _w_scale * x[r];
        return;
    }
    const std::size_t groups = _group_start.size() - 1;
    for (std::size_t g = 0; g < groups; ++g) {
        const int* rows = _group_rows.data() + _group_start[g];
        const std::size_t s = _group_start[g + 1] - _group_start[g];
        const double* block = _d_block.data() + _block_start[g];
        for (std::size_t a = 0; a < s; ++a) {
            const double* b = block + a * s;
            double t = 0.0;
            for (std::size_t c = 0; c < s; ++c) t += b[c] * x[rows[c]];
            out[rows[a]] = t;
        }
    }
}

// Adds D u to out instead of assigning it, so a caller that wants D u alone must pass zeros in the
// rows concerned. Those are all rows of the groups that u touches, not just the rows of u; for a
// column of a local block that is a single group.
void mixed_model::local_times_column(const SparseColumn& u, double* out) const {
    if (_d_scalar) {
        for (std::size_t l = 0; l < u.row.size(); ++l) out[u.row[l]] += _w_scale * u.value[l];
        return;
    }
    for (std::size_t l = 0; l < u.row.size(); ++l) {
        const std::size_t at = static_cast<std::size_t>(u.row[l]);
        const std::size_t g = static_cast<std::size_t>(_group_of[at]);
        const int* rows = _group_rows.data() + _group_start[g];
        const std::size_t s = _group_start[g + 1] - _group_start[g];
        const double* b =
            _d_block.data() + _block_start[g] + static_cast<std::size_t>(_row_pos[at]);
        const double v = u.value[l];
        // The stride s walks down the block's column that belongs to this entry's row, so each
        // entry of u adds its multiple of one column of D.
        for (std::size_t x = 0; x < s; ++x) out[rows[x]] += b[x * s] * v;
    }
}

// Reads D's diagonal entry for observation r, which sits at position (x, x) of its group's block,
// where x is the row's place within the group.
double mixed_model::local_diagonal(std::size_t r) const {
    if (_d_scalar) return _w_scale;
    const std::size_t g = static_cast<std::size_t>(_group_of[r]);
    const std::size_t s = _group_start[g + 1] - _group_start[g];
    const std::size_t x = static_cast<std::size_t>(_row_pos[r]);
    return _d_block[_block_start[g] + x * s + x];
}

// Returns u'Du for a column that need not be local. It works in the member _du, so two threads
// must not call it on the same model at once.
double mixed_model::local_quadratic(const SparseColumn& u) {
    double t = 0.0;
    if (_d_scalar) {
        for (std::size_t k = 0; k < u.row.size(); ++k) t += u.value[k] * u.value[k];
        return t * _w_scale;
    }
    double* du = _du.data();
    local_times_column(u, du);
    for (std::size_t l = 0; l < u.row.size(); ++l) t += u.value[l] * du[u.row[l]];
    // The product may have filled rows where u has no entry, so whole groups are cleared. A group
    // reached through several entries is cleared repeatedly, which does no harm.
    for (int at : u.row) {
        const std::size_t g = static_cast<std::size_t>(_group_of[static_cast<std::size_t>(at)]);
        for (std::size_t x = _group_start[g]; x < _group_start[g + 1]; ++x)
            du[_group_rows[x]] = 0.0;
    }
    return t;
}

// Lays out F and F C row by row for the two sums that follow, and forms F'F. F holds the rank
// columns of the weight's factor, then the fixed part: one column in the mean case, otherwise p
// columns. It must run after the factor, the fixed part and its inverse are up to date, and before
// local_coefficients and local_square_sum.
void mixed_model::factored_rows() {
    const std::size_t n = static_cast<std::size_t>(_n);
    const std::size_t p = X.size();
    const std::size_t rank = _w_rank;
    const std::size_t q = _q_mean ? 1 : p;
    const std::size_t m = rank + q;
    _z.resize(n * m);
    _cz.resize(n * m);
    _ff.assign(m * m, 0.0);
    for (std::size_t r = 0; r < n; ++r) {
        double* z = _z.data() + r * m;
        double* cz = _cz.data() + r * m;
        for (std::size_t k = 0; k < rank; ++k) {
            z[k] = _w_factor[k][r];
            // C is diagonal over the factor columns, so the product is a single multiplication per
            // column; the fixed part below uses a division by _w1_total or the p x p matrix
            // _XWX_inv.
            cz[k] = _w_factor_c[k] * z[k];
        }
        if (_q_mean) {
            z[rank] = _w1[r];
            cz[rank] = z[rank] / _w1_total;
        } else {
            const double* wx = _WX[r].data();
            for (std::size_t j = 0; j < p; ++j) z[rank + j] = wx[j];
            for (std::size_t j = 0; j < p; ++j) {
                const double* h = _XWX_inv[j].data();
                double s = 0.0;
                for (std::size_t l = 0; l < p; ++l) s += h[l] * wx[l];
                cz[rank + j] = s;
            }
        }
        // Just the upper triangle is accumulated over the observations; the loop at the end
        // mirrors it, since later trace sums run over all m * m entries.
        for (std::size_t j = 0; j < m; ++j) {
            const double zj = z[j];
            double* a = _ff.data() + j * m;
            for (std::size_t k = j; k < m; ++k) a[k] += zj * z[k];
        }
    }
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t k = j + 1; k < m; ++k) _ff[k * m + j] = _ff[j * m + k];
}

// With Q = D - F C F' and v_a = C F'u_a, u_a'Q u_b = u_a'D u_b - v_a'F'u_b, where u_a'D u_b is
// zero unless both columns lie in one group. The pairs of a group are summed directly, and the
// rest of sum (v_a'F'u_b)^2 over all pairs comes from the m x m sums P_j = sum F'u_b (F'u_b)' and
// V_i = sum v_a v_a' as tr(V_i P_j) less the group pairs' share; the residual coefficients
// ||Q u_a||^2 likewise with tr(F'F V_i). The large terms are summed directly, so little cancels.
void mixed_model::local_coefficients(Matrix& S) {
    const std::size_t K = block_sizes.size() - 1;
    // The width m is recovered from the size factored_rows gave _z, so that method must have run
    // for the current n.
    const std::size_t m = _ff.size() == 0 ? 0 : static_cast<std::size_t>(_z.size() / _n);
    const std::size_t groups = _group_start.size() - 1;
    // Local blocks get consecutive indices, so P and V hold one m x m matrix for each of them and
    // nothing for the others. Results are added to S, whose entries the caller has to initialise;
    // entries of blocks that are not local stay untouched.
    std::vector<std::size_t> local_index(K, 0);
    std::size_t L = 0;
    for (std::size_t i = 0; i < K; ++i)
        if (_block_local[i]) local_index[i] = L++;
    Vector P(L * m * m, 0.0), V(L * m * m, 0.0);
    Vector du, pu, vu;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = _column_start[g], cols = _column_start[g + 1] - first;
        if (cols == 0) continue;
        const int* rows = _group_rows.data() + _group_start[g];
        const std::size_t s = _group_start[g + 1] - _group_start[g];
        const double* block = _d_block.data() + _block_start[g];
        du.assign(cols * s, 0.0);
        pu.assign(cols * m, 0.0);
        vu.assign(cols * m, 0.0);
        // For each column of the group, d becomes D u_a by position in the group, pa becomes F'u_a
        // and va becomes C F'u_a.
        for (std::size_t t = 0; t < cols; ++t) {
            const std::size_t c = static_cast<std::size_t>(_group_columns[first + t]);
            const SparseColumn& u = U[c];
            const std::size_t i = static_cast<std::size_t>(_column_block[c]);
            double* d = du.data() + t * s;
            double* pa = pu.data() + t * m;
            double* va = vu.data() + t * m;
            for (std::size_t l = 0; l < u.row.size(); ++l) {
                const std::size_t at = static_cast<std::size_t>(u.row[l]);
                const double v = u.value[l];
                const double* b = block + static_cast<std::size_t>(_row_pos[at]);
                for (std::size_t x = 0; x < s; ++x) d[x] += b[x * s] * v;
                const double* z = _z.data() + at * m;
                const double* cz = _cz.data() + at * m;
                for (std::size_t k = 0; k < m; ++k) {
                    pa[k] += v * z[k];
                    va[k] += v * cz[k];
                }
            }
            double e = 0.0;
            for (std::size_t x = 0; x < s; ++x) {
                const double* z = _z.data() + static_cast<std::size_t>(rows[x]) * m;
                double f = 0.0;
                for (std::size_t k = 0; k < m; ++k) f += z[k] * va[k];
                const double q = d[x] - f;
                // Outside the group D u_a is zero, so Q u_a is -f there. The trace added at the
                // end counts f * f for all rows, so here it is taken off again for the group's
                // rows. With d = 2 and f = 0.5, this adds 2.25 - 0.25 = 2, and the trace returns
                // the 0.25.
                e += q * q - f * f;
            }
            S[i][K] += e;
            double* Pi = P.data() + local_index[i] * m * m;
            double* Vi = V.data() + local_index[i] * m * m;
            for (std::size_t j = 0; j < m; ++j)
                for (std::size_t k = 0; k < m; ++k) {
                    Pi[j * m + k] += pa[j] * pa[k];
                    Vi[j * m + k] += va[j] * va[k];
                }
        }
        for (std::size_t ta = 0; ta < cols; ++ta) {
            const std::size_t i =
                static_cast<std::size_t>(_column_block[_group_columns[first + ta]]);
            const double* d = du.data() + ta * s;
            const double* va = vu.data() + ta * m;
            for (std::size_t tb = 0; tb < cols; ++tb) {
                const std::size_t c = static_cast<std::size_t>(_group_columns[first + tb]);
                const std::size_t j = static_cast<std::size_t>(_column_block[c]);
                // Just the upper triangle of S is filled. Within one block both orders of a pair
                // are visited, as the trace of V_i P_i also counts both.
                if (j < i) continue;
                const SparseColumn& u = U[c];
                double sab = 0.0;
                for (std::size_t l = 0; l < u.row.size(); ++l)
                    sab += u.value[l] * d[_row_pos[u.row[l]]];
                const double* pb = pu.data() + tb * m;
                double tab = 0.0;
                for (std::size_t k = 0; k < m; ++k) tab += pb[k] * va[k];
                const double q = sab - tab;
                // The trace adds tab squared for all pairs of the two blocks, including those in
                // one group, so that share is removed here while the true square is added.
                S[i][j] += q * q - tab * tab;
            }
        }
    }
    for (std::size_t i = 0; i < K; ++i) {
        if (!_block_local[i]) continue;
        const double* Vi = V.data() + local_index[i] * m * m;
        double trace = 0.0;
        // For symmetric matrices the trace of a product is the sum of the entrywise products,
        // which avoids forming the product itself.
        for (std::size_t j = 0; j < m * m; ++j) trace += _ff[j] * Vi[j];  // both symmetric
        S[i][K] += trace;
        for (std::size_t j = i; j < K; ++j) {
            if (!_block_local[j]) continue;
            const double* Pj = P.data() + local_index[j] * m * m;
            double t = 0.0;
            for (std::size_t k = 0; k < m * m; ++k) t += Vi[k] * Pj[k];
            S[i][j] += t;
        }
    }
}

// The entries of Q = D - F C F' within the groups: sum (D_xy - f_xy)^2 - f_xy^2 with
// f = F C F', so that adding tr(C F'F C F'F), the sum of all f^2, gives ||Q||^2.
double mixed_model::local_square_sum() const {
    const std::size_t m = static_cast<std::size_t>(_z.size() / _n);
    const std::size_t groups = _group_start.size() - 1;
    double total = 0.0;
    for (std::size_t g = 0; g < groups; ++g) {
        const int* rows = _group_rows.data() + _group_start[g];
        const std::size_t s = _group_start[g + 1] - _group_start[g];
        const double* block = _d_block.data() + _block_start[g];
        for (std::size_t x = 0; x < s; ++x) {
            const double* z = _z.data() + static_cast<std::size_t>(rows[x]) * m;
            // The whole square is visited, not one triangle, because the squared norm counts an
            // off-diagonal entry and its mirror separately.
            for (std::size_t y = 0; y < s; ++y) {
                const double* cz = _cz.data() + static_cast<std::size_t>(rows[y]) * m;
                double f = 0.0;
                for (std::size_t k = 0; k < m; ++k) f += z[k] * cz[k];
                const double q = block[x * s + y] - f;
                // With a block entry of 3 and f = 1, q is 2 and 4 - 1 = 3 is added; the f squared
                // of 1 that the caller's trace supplies completes the square of 4.
                total += q * q - f * f;
            }
        }
    }
    return total;
}

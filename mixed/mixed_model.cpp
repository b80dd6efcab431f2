/*
 * Fits a linear mixed model: it collects the observations and the design columns, solves for the
 * variance components, and turns these into random predictions and effect statistics. Import sets
 * the observation count that the pushes check against, so it comes first. The variance solve
 * builds a weight from prior components, forms the projection Q from it and leaves Qy, its block
 * products and their squared lengths behind. Prediction then scales those products, or rebuilds
 * them from the final components, so it follows the variance solve. Changing the data invalidates
 * the weight, which stops a later step from using one that belongs to older data.
 */
#include "mixed/mixed_model.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "app/failure.h"
#include "app/threads.h"
#include "mixed/mixed_internal.h"
#include "numeric/random.h"
#include "numeric/stat_func.h"

namespace {

constexpr double kSmallComponentShare = 1e-8;  // of |y0|: below it a component is replaced
constexpr double kSmallComponentScale = 1e-5;  // of |y0|: the replacement's scale
constexpr double kMinqueConvergence = 0.01;    // relative change ending the iterated MINQUE
constexpr double kEmConvergence = 0.05;        // relative change ending the EM-type iteration
constexpr int kMaxIterations = 10;
constexpr double kHugeT = 103.56;  // the t value when the standard error is nearly zero

// A column whose entries are all nearly zero is still appended, empty, because U is walked by
// block sizes and a missing column would shift all later blocks.
void append_sparse(const Vector& column, std::vector<SparseColumn>& U) {
    SparseColumn s;
    for (std::size_t r = 0; r < column.size(); ++r) {
        if (nearly_equal(column[r], 0.0)) continue;
        s.value.push_back(column[r]);
        s.row.push_back(static_cast<int>(r));
    }
    U.push_back(std::move(s));
}

// Each label's level in the order of first appearance, as MatFunc::coeff_X numbers its columns.
std::vector<std::size_t> label_levels(const std::vector<std::string>& labels, std::size_t& count) {
    if (labels.empty()) throw Failure("Empty vector! MatFunc::coeff_X");
    std::unordered_map<std::string, std::size_t> level;
    std::vector<std::size_t> of(labels.size());
    for (std::size_t r = 0; r < labels.size(); ++r) {
        // For a known label emplace changes nothing and returns the existing entry, so repeats
        // share the first level. Labels b, a, b give 0, 1, 0 and a count of 2.
        of[r] = level.emplace(labels[r], level.size()).first->second;
    }
    count = level.size();
    return of;
}

}  // namespace

void mixed_model::import(const Vector& Y_in) {
    if (Y_in.empty()) throw Failure("\"Y\" is a empty vector! mixed_model::import");
    Y = Y_in;
    _n = static_cast<int>(Y.size());
    X.clear();
    U.clear();
    // The residual's entry of _n stays last from here on, so the number of random blocks is the
    // size less one.
    block_sizes.assign(1, _n);
    total_random_columns = 0;
    invalidate_weight();
}

void mixed_model::push_back_X(const Matrix& X_i) {
    if (X_i.empty()) throw Failure("\"X\" is empty! mixed_model::push_back_X");
    // Every column is checked, not only the first: a short one would be read past its end.
    for (const Vector& column : X_i) {
        // The check runs before anything is inserted, so a failure leaves X as it was.
        if (static_cast<int>(column.size()) != _n)
            throw Failure("The size of \"X\" and \"_n\" mismatch! mixed_model::push_back_X");
    }
    X.insert(X.end(), X_i.begin(), X_i.end());
    invalidate_weight();
}

void mixed_model::push_back_X(const Vector& X_col) {
    if (static_cast<int>(X_col.size()) != _n)
        throw Failure("The size of \"X_col\" and \"_n\" mismatch! mixed_model::push_back_X");
    X.push_back(X_col);
    invalidate_weight();
}

void mixed_model::push_back_U(const Matrix& Ui) {
    if (Ui.empty()) throw Failure("Empty Ui! mixed_model::push_back_U");
    for (const Vector& column : Ui) {
        if (static_cast<int>(column.size()) != _n)
            throw Failure("The row number of \"Ui\" and \"_n\" mismatch! mixed_model::push_back_U");
    }
    for (const Vector& column : Ui) append_sparse(column, U);
    // Inserting before the last entry keeps the residual at the end: with 100 observations,
    // pushing blocks of 5 and 3 columns gives 5, 3, 100. The order matches that of the columns in
    // U.
    block_sizes.insert(block_sizes.end() - 1, static_cast<int>(Ui.size()));
    total_random_columns += static_cast<int>(Ui.size());
    invalidate_weight();
}

void mixed_model::push_back_U_levels(const std::vector<std::string>& labels) {
    std::size_t levels = 0;
    const std::vector<std::size_t> level = label_levels(labels, levels);
    push_indicator_block(level, levels);
}

void mixed_model::push_back_U_level_pairs(const std::vector<std::string>& first,
                                          const std::vector<std::string>& second) {
    std::size_t p = 0, q = 0;
    const std::vector<std::size_t> a = label_levels(first, p);
    const std::vector<std::size_t> b = label_levels(second, q);
    if (a.size() != b.size())
        throw Failure("The two matrices mismatch! MatFunc::coeff_interaction");
    // Column i p + d is first level d within second level i, as MatFunc::interact_coeff orders
    // the products of the two indicator designs.
    std::vector<std::size_t> level(a.size());
    // With p = 3, second level 2 and first level 1 give column 2 * 3 + 1 = 7.
    for (std::size_t r = 0; r < a.size(); ++r) level[r] = b[r] * p + a[r];
    // The block has p q columns even when some pairs never occur together; those columns stay
    // empty but still count in the block size.
    push_indicator_block(level, p * q);
}

void mixed_model::push_indicator_block(const std::vector<std::size_t>& level, std::size_t levels) {
    if (levels == 0) throw Failure("Empty Ui! mixed_model::push_back_U");
    if (level.size() != static_cast<std::size_t>(_n))
        throw Failure("The row number of \"Ui\" and \"_n\" mismatch! mixed_model::push_back_U");
    const std::size_t first = U.size();
    U.resize(first + levels);
    for (std::size_t r = 0; r < level.size(); ++r) {
        // The reference is taken after the resize, so it stays valid. Going through r upwards
        // gives the ascending rows that SparseColumn promises.
        SparseColumn& u = U[first + level[r]];
        u.value.push_back(1.0);
        u.row.push_back(static_cast<int>(r));
    }
    block_sizes.insert(block_sizes.end() - 1, static_cast<int>(levels));
    total_random_columns += static_cast<int>(levels);
    invalidate_weight();
}

// |y0| of the small-component rule; 0 for a model without observations.
double mixed_model::first_magnitude() const {
    return Y.empty() ? 0.0 : std::fabs(Y[0]);
}

Vector mixed_model::var_cmp() {
    variance_dispatch();
    if (_theta.empty()) throw Failure("No variance found! mixed_model::var_cmp");
    return _theta;
}

void mixed_model::variance_dispatch() {
    const int method = variance_method;
    if (method != kMinque0 && method != kMinque1 && method != kIteratedMinque &&
        method != kEmIteration && method != kMinqueAlpha)
        throw Failure("Illegal method option of variance estimation!");
    const std::size_t components = block_sizes.size();
    if (method == kMinque0) {
        // Priors of 0 for the blocks and 1 for the residual make V the identity, which is why the
        // identity weight matches them.
        Vector alpha(components, 0.0);
        alpha.back() = 1.0;
        build_identity_weight();
        minque_solve(alpha);
        small_component_rule();
        return;
    }
    // The remaining methods all start from this solve with priors of 1; method 1 stops after it,
    // and the others refine its components.
    const Vector ones(components, 1.0);
    build_weight(ones);
    minque_solve(ones);
    small_component_rule();
    if (method == kMinqueAlpha) {
        // A copy is needed because the solve overwrites _theta and afterwards records the priors
        // it was given; a reference would record the new estimates instead.
        const Vector alpha = _theta;
        build_weight(alpha);
        minque_solve(alpha);
        small_component_rule();
    } else if (method == kIteratedMinque) {
        iterate_minque();
    } else if (method == kEmIteration) {
        iterate_em();
    }
}

// Repeats the solve with the previous estimates as priors. Reaching the iteration limit is no
// failure: the last estimates stand.
void mixed_model::iterate_minque() {
    const double floor = kSmallComponentShare * first_magnitude();
    Vector alpha;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        alpha = _theta;
        build_weight(alpha);
        minque_solve(alpha);
        small_component_rule();
        bool converged = true;
        for (std::size_t i = 0; i < _theta.size(); ++i) {
            // Components at or below the floor are left out, since their values come from the
            // replacement rule and would make the relative change meaningless. A move from 0.50 to
            // 0.504 is 0.008 and passes; one to 0.51 is 0.02 and forces another round.
            if (_theta[i] > floor &&
                std::fabs((_theta[i] - alpha[i]) / alpha[i]) > kMinqueConvergence)
                converged = false;
        }
        if (converged) break;
    }
}

// Updates a component with prior a as (a^2 |U_i'Qy|^2 + the sum over its columns of a (1 - a
// u'Wu)) / column count. The division is sound because the push methods refuse empty blocks.
void mixed_model::iterate_em() {
    const std::size_t components = block_sizes.size();
    const std::size_t K = components - 1;
    Vector alpha = _theta;
    Vector theta(components);
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        build_weight(alpha);
        build_projection();
        project_y_and_blocks(_UQy, _quadratic);
        _alpha = alpha;
        // Runs on across the blocks, because U holds their columns in one flat list.
        std::size_t column = 0;
        for (std::size_t i = 0; i < K; ++i) {
            const double a = alpha[i];
            double trace = 0.0;
            for (int c = 0; c < block_sizes[i]; ++c, ++column) {
                const SparseColumn& u = U[column];
                double t = 0.0;
                if (_w_factored) {
                    // u'Wu = u'Du - sum c_k (w_k'u)^2
                    t = local_quadratic(u);
                    for (std::size_t k = 0; k < _w_rank; ++k) {
                        const double* f = _w_factor[k].data();
                        double g = 0.0;
                        for (std::size_t l = 0; l < u.row.size(); ++l)
                            g += f[u.row[l]] * u.value[l];
                        t -= _w_factor_c[k] * g * g;
                    }
                }
                // The dense or diagonal counterpart of the branch above: under a factored weight
                // the condition fails at once and t keeps its value. Only rows where u has entries
                // contribute to u'Wu.
                for (std::size_t k = 0; !_w_factored && k < u.row.size(); ++k) {
                    const double* w = weight_row(static_cast<std::size_t>(u.row[k]));
                    double wu = 0.0;
                    for (std::size_t l = 0; l < u.row.size(); ++l) wu += w[u.row[l]] * u.value[l];
                    t += u.value[k] * wu;
                }
                // With a = 0.5 and u'Wu = 1.2 the column adds 0.5 * (1 - 0.6) = 0.2.
                trace += a * (1.0 - a * t);
            }
            theta[i] = (a * a * _quadratic[i] + trace) / block_sizes[i];
        }
        // The residual's design is the identity, so u'Wu is simply a diagonal entry of W and the
        // column count is _n.
        const double a = alpha[K];
        double trace = 0.0;
        for (std::size_t r = 0; r < static_cast<std::size_t>(_n); ++r)
            trace += a * (1.0 - a * weight_diagonal(r));
        theta[K] = (a * a * _quadratic[K] + trace) / _n;
        bool converged = true;
        for (std::size_t i = 0; i < components; ++i) {
            // Written as a negated comparison so that a NaN counts as not converged.
            if (!(std::fabs((theta[i] - alpha[i]) / alpha[i]) <= kEmConvergence)) converged = false;
        }
        // Stored before the test, so the newest estimates are kept whether the loop ends by
        // convergence or by its limit.
        _theta = theta;
        if (converged) break;
        alpha = theta;
    }
}

// Replaces components that are negative or negligible beside the first observation. With |y0| = 2
// the bound is 2e-8 and the replacement is u * 2e-5. With y0 = 0 negative values become 0.
void mixed_model::small_component_rule() {
    const double y0 = first_magnitude();
    bool drawn = false;
    double u = 0.0;
    for (double& t : _theta) {
        if (kSmallComponentShare * y0 > t) {
            if (!drawn) {
                // A local copy of the fixed seed makes the draw the same on each call and leaves
                // the model's own generator state alone. One draw serves all components replaced
                // in this call.
                int local_seed = kFixedSeed;
                u = uniform_deviate(local_seed);
                drawn = true;
            }
            t = u * y0 * kSmallComponentScale;
        }
    }
}

// Solves S theta = q, where q holds the squared lengths of U_i'Qy and S[i][j] is the sum of
// squared entries of U_i'Q U_j, with the identity as the residual's design. The weight must
// already be in place, as the projection is built from it.
void mixed_model::minque_solve(const Vector& alpha) {
    const std::size_t components = block_sizes.size();
    const std::size_t K = components - 1;
    const std::size_t n = static_cast<std::size_t>(_n);
    build_projection();
    project_y_and_blocks(_UQy, _quadratic);

    Matrix& S = _S;
    S.resize(components);
    for (Vector& row : S) row.assign(components, 0.0);
    _column.resize(n);
    // The local blocks of a factored weight have their own sums (local_coefficients); each of
    // the others' columns gives its Q u and the sums with every block's columns. A factored
    // weight's Q u come several at a time, on every thread; the sums still run in column order.
    const bool local = _w_factored && !_d_scalar;
    const auto local_block = [&](std::size_t j) { return local && _block_local[j] != 0; };
    std::vector<std::size_t> columns, owners;
    for (std::size_t i = 0, column = 0; i < K; ++i)
        for (int c = 0; c < block_sizes[i]; ++c, ++column)
            if (!local_block(i)) {
                columns.push_back(column);
                owners.push_back(i);
            }
    // Without a factored weight columns go one at a time through the shared _column buffer, so no
    // batch storage is needed.
    const std::size_t batch = _w_factored ? kProjectionBatch : 1;
    if (_w_factored) {
        _qu_batch.resize(std::min(batch, columns.size()));
        _qu_scratch.resize(
            static_cast<std::size_t>(Threads::workers_for(std::min(batch, columns.size()))));
    }
    for (std::size_t start = 0; start < columns.size(); start += batch) {
        const std::size_t count = std::min(batch, columns.size() - start);
        if (_w_factored) {
            // Tasks write to separate _qu_batch entries and use their worker's own scratch, so
            // they need no locking.
            Threads::parallel_for(count, [&](std::size_t t, int worker) {
                factored_projection(nullptr, &U[columns[start + t]], _qu_batch[t],
                                    _qu_scratch[static_cast<std::size_t>(worker)]);
            });
        }
        for (std::size_t t = 0; t < count; ++t) {
            const std::size_t i = owners[start + t];
            const double* qu = _column.data();
            if (_w_factored) {
                qu = _qu_batch[t].data();
            } else {
                // Q U_i one column at a time: Q is symmetric, so its rows serve as its columns.
                const SparseColumn& u = U[columns[start + t]];
                double* out = _column.data();
                for (std::size_t r = 0; r < n; ++r) out[r] = 0.0;
                for (std::size_t k = 0; k < u.row.size(); ++k) {
                    const double* q = projection_row(static_cast<std::size_t>(u.row[k]));
                    const double v = u.value[k];
                    for (std::size_t r = 0; r < n; ++r) out[r] += v * q[r];
                }
            }
            double& sik = S[i][K];
            for (std::size_t r = 0; r < n; ++r) sik += qu[r] * qu[r];
            std::size_t other = 0;
            for (std::size_t j = 0; j < K; ++j) {
                // The pair with an earlier non-local block was summed when that block's columns
                // had their turn, so its columns are stepped over to keep the index into U right.
                // An earlier local block never has a turn, so its pair is summed here.
                if (j < i && !local_block(j)) {
                    other += static_cast<std::size_t>(block_sizes[j]);
                    continue;
                }
                // Keeps the sums in the upper triangle: for i = 2 and a local block j = 0 they go
                // to S[0][2].
                double& sij = j < i ? S[j][i] : S[i][j];
                for (int b = 0; b < block_sizes[j]; ++b, ++other) {
                    const SparseColumn& w = U[other];
                    double x = 0.0;
                    for (std::size_t l = 0; l < w.row.size(); ++l) x += w.value[l] * qu[w.row[l]];
                    sij += x * x;
                }
            }
        }
    }
    if (local) local_coefficients(S);
    S[K][K] = projection_square_sum();
    // The sums above filled just the upper triangle; the inversion needs the full symmetric matrix
    // and then overwrites it with the inverse.
    for (std::size_t i = 0; i < components; ++i)
        for (std::size_t j = i + 1; j < components; ++j) S[j][i] = S[i][j];

    mat_function::inverse_svdcmp(S, kSvdThreshold, _svd);
    _theta.assign(components, 0.0);
    for (std::size_t i = 0; i < components; ++i) {
        double t = 0.0;
        for (std::size_t j = 0; j < components; ++j) t += S[i][j] * _quadratic[j];
        _theta[i] = t;
    }
    // Kept for the prediction that scales by the priors, which must match the weight behind _UQy.
    _alpha = alpha;
}

void mixed_model::predict_random() {
    const int method = prediction_method;
    if (method != kPredictFinal && method != kPredictPrior && method != kPredictScaled)
        throw Failure("Illegal method option for random prediction!");
    const std::size_t components = block_sizes.size();
    _e_se.clear();
    _e_p.clear();
    if (method == kPredictFinal) {
        if (!weight_kept()) weight_for(_theta);
        // A valid flag is not enough: the storage must also fit the form in use, which for a dense
        // Q is its own matrix and for an implicit one the row sums of W.
        if (!_q_valid ||
            (!scalar_weight() && !_w_factored && !_q_implicit && Q.size() != weight_size()) ||
            (_q_implicit && _q_w1.size() != weight_size()))
            build_projection();
        // Local results leave _UQy and _quadratic as the variance solve left them, so a later
        // prediction by another method still matches its priors.
        Matrix UQy;
        Vector quadratic;
        project_y_and_blocks(UQy, quadratic);
        _e.resize(components);
        for (std::size_t i = 0; i < components; ++i) {
            _e[i].resize(UQy[i].size());
            // The prediction of a block is its component times U_i'Qy; for the residual the design
            // is the identity, giving theta_e Qy.
            for (std::size_t a = 0; a < UQy[i].size(); ++a) _e[i][a] = _theta[i] * UQy[i][a];
        }
        return;
    }
    // The vectors and priors of the last solve; they exist once var_cmp has run.
    _e.resize(_UQy.size());
    for (std::size_t i = 0; i < _UQy.size(); ++i) {
        const Vector& uqy = _UQy[i];
        _e[i].resize(uqy.size());
        if (method == kPredictPrior) {
            for (std::size_t a = 0; a < uqy.size(); ++a) _e[i][a] = _alpha[i] * uqy[a];
        } else {
            // The scaled form directly: the prior (0 for blocks under MINQUE(0)) never divides.
            const double f = std::sqrt((block_sizes[i] - 1) * _theta[i] / _quadratic[i]);
            for (std::size_t a = 0; a < uqy.size(); ++a) _e[i][a] = f * uqy[a];
        }
    }
}

void mixed_model::output_b(int pos, double& estimate, double& se, double& p_value) const {
    const int p = static_cast<int>(_b.size());
    if (pos < 0 || pos > p - 1)
        throw Failure("\"pos\" exceed the size of \"_b\"! mixed_model::output_b");
    // Positions count from the end: with three effects, pos 0 reads index 2 and pos 2 reads index
    // 0.
    const std::size_t i = static_cast<std::size_t>(p - 1 - pos);
    estimate = _b[i];
    se = i < _b_se.size() ? _b_se[i] : 0.0;
    p_value = i < _b_p.size() ? _b_p[i] : 1.0;
}

void mixed_model::output_e(int pos, Vector& predictions, Vector& se, Vector& p_values) const {
    const int K = random_block_count();
    if (pos < 0 || pos > K) throw Failure("pos exceed the size of _e! mixed_model::output_e");
    const std::size_t i = static_cast<std::size_t>(K - pos);
    // Clearing first keeps a caller's earlier contents from passing for results where a block has
    // none.
    predictions.clear();
    se.clear();
    p_values.clear();
    if (i < _e.size()) predictions = _e[i];
    // The sizes are tested separately because errors may cover fewer blocks than predictions, as
    // after Gibbs sampling, where the residual has none.
    if (i < _e_se.size()) se = _e_se[i];
    if (i < _e_p.size()) p_values = _e_p[i];
}

// Takes se as input and changes it only for a nearly zero estimate. The numerator of t is separate
// from the estimate, so the two may differ.
void effect_statistics(double estimate, double numerator, double df, double& se, double& t,
                       double& p_value) {
    if (nearly_equal(estimate, 0.0)) {
        se = 0.0;
        t = 0.0;
        p_value = 1.0;
        return;
    }
    t = nearly_equal(se, 0.0) ? kHugeT : numerator / se;
    // No degree of freedom left (as many fixed columns as observations, a single jackknife
    // replicate) is no test: p = 1, as for the F-tests, instead of a NaN or betai's message.
    if (!(df > 0.0) || degenerate_statistic(df)) {
        p_value = 1.0;
        return;
    }
    // The two-sided t probability as an incomplete beta function. With df = 10 and t = 2 the last
    // argument is 10 / 14, about 0.714; t = 0 gives 1 and so p = 1, and a growing t drives both
    // towards 0.
    p_value = betai(df / 2.0, 0.5, df / (df + t * t));
}

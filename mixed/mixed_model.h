#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "numeric/random.h"
#include "numeric/svd.h"
#include "numeric/vector.h"

// Variance-method codes accepted by mixed_model::var_cmp.
enum VarianceMethod {
    kMinque0 = 0,
    kMinque1 = 1,
    kIteratedMinque = 2,
    kEmIteration = 3,
    kMinqueAlpha = 5,
};

// Prediction-method codes accepted by mixed_model::predict_random.
enum PredictionMethod { kPredictFinal = 0, kPredictPrior = 1, kPredictScaled = 2 };

// One random design column without its (nearly) zero entries; rows ascend.
struct SparseColumn {
    Vector value;
    std::vector<int> row;
};

// y = Xb + U_1 e_1 + ... + U_K e_K + e with var(y) = V = sum theta_i U_i U_i' + theta_e I.
// Everything given is copied. Blocks and components are in push order, the residual last;
// positions of output_b and output_e count from the end (0 = last fixed effect / residual).
class mixed_model {
public:
    mixed_model() = default;
    mixed_model(const mixed_model&) = delete;
    mixed_model& operator=(const mixed_model&) = delete;
    virtual ~mixed_model() = default;

    // Copies Y and starts an empty design, so it comes before any push.
    void import(const Vector& Y);
    void push_back_X(const Matrix& X_i);
    void push_back_X(const Vector& X_col);
    void push_back_U(const Matrix& Ui);
    // push_back_U(MatFunc::coeff_X(labels)), and push_back_U of MatFunc::interact_coeff of the
    // indicator designs of first and second, without forming the dense designs (n x levels).
    void push_back_U_levels(const std::vector<std::string>& labels);
    void push_back_U_level_pairs(const std::vector<std::string>& first,
                                 const std::vector<std::string>& second);

    // The variance components by variance_method (also kept in _theta).
    Vector var_cmp();
    // _b by generalized (fixed_effect_switch != 0) or ordinary least squares; with_errors adds
    // _b_se, _b_t and _b_p.
    void estimate_fixed(bool with_errors);
    // _e by prediction_method, one Vector per block and the residual last.
    void predict_random();

    // Fixed effect number p - 1 - pos. Without computed errors se is 0 and p_value 1.
    void output_b(int pos, double& estimate, double& se, double& p_value) const;
    // Block number K - pos (pos 0 = residual). se and p_value stay empty where no errors exist.
    void output_e(int pos, Vector& predictions, Vector& se, Vector& p_values) const;

    int random_block_count() const { return static_cast<int>(block_sizes.size()) - 1; }
    int fixed_count() const { return static_cast<int>(X.size()); }
    // True when the weight in place is held in factored form.
    bool weight_is_factored() const { return _w_factored && !scalar_weight(); }
    // True when that factored weight's D has blocks of local columns.
    bool weight_has_groups() const { return weight_is_factored() && !_d_scalar; }

    // Options, set by the caller before estimating.
    int variance_method = kMinque1;
    int fixed_effect_switch = 1;  // non-zero: generalized least squares
    int prediction_method = kPredictPrior;

    int seed = kFixedSeed;  // the Gibbs sampler's generator state, advanced over the object's life

    // Above the dense bound W is kept as D - sum c_k w_k w_k': D = (alpha_K I + the blocks whose
    // columns join observations into small groups)^-1 as one dense block per group, the other
    // blocks' columns as Sherman-Morrison factors on top (never summed into an n x n matrix), when
    // those and the fixed columns are few. Cleared, every weight is a dense matrix.
    bool factored_weight_allowed = true;
    // With random columns of one entry each on rows of their own, W is kept as its diagonal (the
    // same figures). Cleared, such a weight is a dense matrix.
    bool diagonal_weight_allowed = true;
    // Weights of at most this many observations are dense matrices whatever their columns: the
    // factored form rounds differently, and is taken only where the dense W and Q grow too
    // costly. A jackknife refits about n / E models (E environments), on every thread at once, each
    // with its own 2 n^2 doubles (36 MB at 1500 observations) and n^2 work per update: at 2000
    // observations its dense refits took over 30 s on 15 cores and nearly 1 GB. Tests lower the
    // bound to reach the factored form on small data.
    std::size_t dense_weight_observations = kDenseWeightObservations;
    static constexpr std::size_t kDenseWeightObservations = 1500;

    int _n = 0;
    Vector Y;
    Matrix X;                         // by column
    std::vector<SparseColumn> U;      // all random columns, block after block
    std::vector<int> block_sizes{0};  // column count per block, then _n for the residual
    int total_random_columns = 0;

    // Results: components (blocks, residual last), fixed effects and random predictions.
    Vector _theta;
    Vector _b, _b_se, _b_t, _b_p;
    Matrix _e;           // K + 1 blocks, the residual last
    Matrix _e_se, _e_p;  // as many blocks as the last inference gave errors for

private:
    friend void estimate_jackknife(mixed_model& model, bool with_random, int block_size);
    friend void estimate_gibbs(mixed_model& model, int sample_size);

    enum WeightState { kWeightNone, kWeightIdentity, kWeightPriors };

    // var_cmp without its empty-result check.
    void variance_dispatch();
    void iterate_minque();
    void iterate_em();
    // theta from the MINQUE equations for the W in place, which was built from alpha.
    void minque_solve(const Vector& alpha);
    void small_component_rule();
    void build_identity_weight();
    // One random block of indicator columns: observation r is in column level[r].
    void push_indicator_block(const std::vector<std::size_t>& level, std::size_t levels);
    void build_weight(const Vector& alpha);
    void upper_times_column(const SparseColumn& u, double* wu) const;
    void build_factored_weight(const Vector& alpha);
    // True when every random column has at most one entry and no two share a row: W stays
    // diagonal, and build_diagonal_weight keeps only its diagonal.
    bool diagonal_weight_chosen() const;
    void build_diagonal_weight(const Vector& alpha);
    // n of the dense or diagonal W; row r of it (a diagonal W's row is formed into scratch,
    // valid until the next call).
    std::size_t weight_size() const;
    const double* weight_row(std::size_t r);
    void refresh_weight(int index);
    void refresh_weights(const int* indices, std::size_t count);
    void flush_weight();
    // build_weight unless W already is V(alpha)^-1.
    void weight_for(const Vector& alpha);
    // True when variance methods 2 and 3 left their last W in place for this data.
    bool weight_kept() const;
    // Without random blocks W = I / alpha_K: only that scale is kept, no n x n matrix.
    bool scalar_weight() const { return block_sizes.size() == 1; }
    bool weight_fits() const;
    // True when a weight built now with random blocks would be held factored.
    bool factored_weight_chosen();
    double weight_diagonal(std::size_t r) const;
    // Splits the blocks into local ones (_block_local) and the others, and the observations into
    // the groups the local columns join; kept until the data change.
    void find_local_blocks();
    // D from the local blocks' columns in push order, starting from I / alpha_K; with alpha empty
    // D = I.
    void build_local_weight(const Vector& alpha);
    // out = D x over all rows; out += D u on the groups u touches.
    void local_times(const double* x, double* out) const;
    void local_times_column(const SparseColumn& u, double* out) const;
    double local_diagonal(std::size_t r) const;
    // u'Du of a column.
    double local_quadratic(const SparseColumn& u);
    // The low-rank part of a factored Q = D - F C F' by observation: _z rows of F, _cz rows of
    // F C, and _ff = F'F, with F = [w_1 .. w_rank, B] as in factored_projection.
    void factored_rows();
    // The MINQUE coefficients of the local blocks, among themselves and with the residual, added
    // to S; the share of ||Q||^2 that the groups' entries add to tr(C F'F C F'F).
    void local_coefficients(Matrix& S);
    double local_square_sum() const;
    void invalidate_weight();
    void weight_times_X();
    void invert_XWX();
    void build_projection();
    void project_y_and_blocks(Matrix& UQy, Vector& quadratic);
    // out = Q x for a dense x or a sparse column (the other pointer null) of a factored weight;
    // scratch is the caller's, so that threads can share the weight.
    void factored_projection(const double* x, const SparseColumn* u, Vector& out,
                             Vector& scratch) const;
    // Row r of the dense Q: the stored row, or, with the mean column alone, the row formed from W
    // and its row sums into scratch (valid until the next call).
    const double* projection_row(std::size_t r);
    // The sum of squares of the entries of Q, the residual's own MINQUE coefficient.
    double projection_square_sum();
    double factored_square_sum();
    void fixed_gls(bool with_errors);
    void fixed_ols(bool with_errors);
    void fixed_statistics(bool with_errors, const Vector& se);
    double first_magnitude() const;

    // Workspace of the solves, overwritten by each.
    Vector _alpha;      // prior values of the last solve
    Matrix _UQy;        // U_i'Qy per block, Qy for the residual
    Vector _quadratic;  // squared lengths of _UQy
    Matrix W, Q;        // n x n, exactly symmetric; neither is formed under a scalar weight
    // With the mean column alone Q is not formed: its rows come from W, these row sums of W and
    // their total (projection_row).
    bool _q_implicit = false;
    bool _w_diagonal = false;  // W is diag(_d_block), groups of one row each; W itself is empty
    // Observation groups of the local blocks (find_local_blocks): numbered by their first row, the
    // rows of group g ascending in _group_rows[_group_start[g] ..), D's block of group g row-major
    // from _block_start[g] in _d_block (so groups of one hold D's diagonal in row order), and the
    // local columns with entries in each group in _group_columns[_column_start[g] ..).
    bool _groups_valid = false;
    std::vector<char> _block_local;
    std::size_t _local_blocks = 0, _global_columns = 0;
    std::vector<int> _group_of, _row_pos, _group_rows, _group_columns, _column_block;
    std::vector<std::size_t> _group_start, _block_start, _column_start;
    bool _d_scalar = true;  // D = _w_scale I: no local block in a factored weight
    Vector _d_block;
    Vector _z, _cz, _ff;  // n x m by observation, m x m (factored_rows)
    Vector _du;           // n scratch of local_quadratic, zero between calls
    Vector _w_row;
    Vector _q_w1;
    double _q_w1_total = 0.0;
    Vector _q_row;
    double _w_scale = 1.0;  // d = 1 / alpha_K of a scalar weight
    // Under a scalar weight Q = d I - P stays implicit: P = WX (X'WX)^- (WX)', or with the mean
    // column alone the constant matrix of entries _q_mean_share.
    bool _q_mean = false;
    double _q_mean_share = 0.0;
    Matrix _WX;        // n x p, by observation
    Vector _xt;        // X by observation, for W X
    Vector _wx_block;  // four rows of W X
    Matrix _XWX;       // p x p: X'WX itself, kept under a scalar weight
    Matrix _XWX_inv;   // p x p
    Matrix _M;         // n x p: WX (X'WX)^-
    Matrix _S;         // the MINQUE coefficients, then their inverse
    Vector _column;    // n scratch
    // A factored weight: W = D - sum over k < _w_rank of _w_factor_c[k] w_k w_k' with
    // w_k = _w_factor[k], one per column of the global blocks; updates whose coefficient is 0 are
    // left out. Its projection is
    // Q = W - WX (X'WX)^- (WX)', or with the mean column alone W - W1 (W1)' / _w1_total.
    bool _w_factored = false;
    std::size_t _w_rank = 0;
    std::size_t _w_n = 0;  // the observation count the factored weight was built for
    Matrix _w_factor;
    Vector _w_factor_c;
    Vector _w1;
    double _w1_total = 0.0;
    Vector _coordinates;  // scratch of the factored products: w_k'x, then (WX)'x
    static constexpr std::size_t kProjectionBatch = 32;  // Q u formed together in minque_solve
    Matrix _qu_batch;                                    // their Q u
    std::vector<Vector> _qu_scratch;                     // per worker
    Vector _gram;                                        // scratch of factored_square_sum
    Vector _w_priors;                                    // the priors W was built from
    WeightState _w_state = kWeightNone;
    bool _q_valid = false;
    bool _wx_valid = false;  // _WX and _XWX_inv belong to the W in place
    Vector _wu;              // scratch of the weight updates: W u and its non-zero rows
    std::vector<int> _wu_rows;
    // refresh_weights: the indices, and each one's waiting updates from _rf_offset[j]
    std::vector<std::size_t> _rf_index, _rf_done, _rf_offset;
    Vector _rf_f, _rf_table, _rf_acc;
    std::vector<const double*> _rf_x;
    static constexpr std::size_t kWeightBatch = 32;  // dense updates applied together
    Matrix _batch_wu;                                // their W u
    Vector _batch_c;                                 // their coefficients
    std::vector<std::size_t> _batch_done;  // per index: waiting updates its row and column have
    std::size_t _batch_size = 0;
    SvdWorkspace _svd;
};

// Delete-block jackknife: refits without observations J .. J + block_size - 1 for J = 0,
// block_size, ...; leaves the full-data _theta, _b (with errors) and, with with_random, _e with
// errors. A residual entry's errors use only the replicates that kept its observation.
void estimate_jackknife(mixed_model& model, bool with_random, int block_size);

// Gibbs sampling of fixed and random effects given the method-5 components: 11 N sweeps,
// recording conditional means and variances after sweeps N, N + 10, ...; fills _b with errors and
// blocks 0 .. K - 1 of _e with errors (the residual prediction stays that of the full fit).
void estimate_gibbs(mixed_model& model, int sample_size);

/*
 * Fits the mixed model to all observations, then refits it with one run of consecutive
 * observations left out at a time, and takes standard errors and p-values from the spread of the
 * refits. The full data are moved out of the model for the duration, and each refit loads a
 * reduced copy into the model or into a helper model owned by one worker. Results are gathered by
 * replicate number, so the order in which threads finish does not matter. Afterwards the data and
 * the full-data estimates are put back and the statistics are computed entry by entry.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

#include "app/failure.h"
#include "app/threads.h"
#include "mixed/mixed_internal.h"
#include "mixed/mixed_model.h"

namespace {

// Replicates with nothing to fit do not count towards this minimum. With 20 observations and a
// block size of 5 there are just 4 replicates, so the estimate fails.
constexpr std::size_t kMinReplicates = 5;

// The statistics of one entry from its replicate values; their count gives the degrees of
// freedom.
void jackknife_statistics(double estimate, const Vector& values, double& se, double& t,
                          double& p_value) {
    const double R = static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += v;
    const double mean = sum / R;
    double ss = 0.0;
    for (double v : values) ss += (v - mean) * (v - mean);
    // This is the delete-one-group jackknife error. Values 1, 2, 3 have mean 2 and ss 2, giving
    // sqrt(2/3 * 2), about 1.155.
    se = std::sqrt((R - 1.0) / R * ss);
    // The numerator is the size of the bias-corrected estimate: with R = 3, an estimate of 2.5 and
    // mean 2 it is |7.5 - 4| = 3.5. The uncorrected estimate is passed as well, for the test
    // whether there is an effect at all.
    effect_statistics(estimate, std::fabs(R * estimate - (R - 1.0) * mean), R - 1.0, se, t,
                      p_value);
}

// Holds the full data while the model carries a replicate's, and puts it back however the
// replicate loop ends.
class FullData {
public:
    const int n;
    Vector Y;
    Matrix X;
    std::vector<SparseColumn> U;

    // Swapping moves the data without a copy and leaves the model's own containers empty until a
    // replicate is loaded. The model must outlive this object, which keeps a reference to it.
    explicit FullData(mixed_model& model) : n(model._n), model_(model) {
        Y.swap(model.Y);
        X.swap(model.X);
        U.swap(model.U);
    }
    FullData(const FullData&) = delete;
    FullData& operator=(const FullData&) = delete;
    ~FullData() { restore(); }

    void restore() {
        // A second swap would hand the replicate's data back to the model, so the destructor does
        // nothing after an explicit call.
        if (restored_) return;
        model_.Y.swap(Y);
        model_.X.swap(X);
        model_.U.swap(U);
        model_._n = n;
        // The last block is the residual one, with one entry per observation, so its size has to
        // follow _n here and in load_replicate.
        model_.block_sizes.back() = n;
        restored_ = true;
    }

    // into gets the full data without observations start .. stop - 1.
    void load_replicate(mixed_model& into, int start, int stop) const {
        const int removed = stop - start;
        into.Y.assign(Y.begin(), Y.begin() + start);
        into.Y.insert(into.Y.end(), Y.begin() + stop, Y.end());
        into.X.resize(X.size());
        for (std::size_t k = 0; k < X.size(); ++k) {
            Vector& x = into.X[k];
            x.assign(X[k].begin(), X[k].begin() + start);
            x.insert(x.end(), X[k].begin() + stop, X[k].end());
        }
        into.U.resize(U.size());
        for (std::size_t c = 0; c < U.size(); ++c) {
            const SparseColumn& full = U[c];
            SparseColumn& u = into.U[c];
            // Clearing keeps the capacity, so a model that takes several replicates reuses its
            // buffers.
            u.value.clear();
            u.row.clear();
            for (std::size_t k = 0; k < full.row.size(); ++k) {
                const int r = full.row[k];
                if (r >= start && r < stop) continue;
                u.value.push_back(full.value[k]);
                // Rows behind the gap move up: with start 2 and stop 4, rows 4 and 5 become 2 and
                // 3.
                u.row.push_back(r < start ? r : r - removed);
            }
        }
        into._n = n - removed;
        into.block_sizes.back() = into._n;
    }

private:
    mixed_model& model_;
    bool restored_ = false;
};

// What one replicate gives; unused when its designs hold nothing to fit.
struct Replicate {
    bool used = false;
    Vector b;
    Matrix e;
};

// True when the replicate's designs hold nothing to fit (sparse columns keep no zero entries).
bool designs_vanish(const mixed_model& model) {
    for (const Vector& x : model.X)
        for (double v : x)
            if (!nearly_equal(v, 0.0)) return false;
    for (const SparseColumn& u : model.U)
        if (!u.row.empty()) return false;
    return true;
}

}  // namespace

void estimate_jackknife(mixed_model& model, bool with_random, int block_size) {
    // A block size below 1 would never advance through the observations.
    if (block_size < 1) throw Failure("Illegal jackknife block size! estimate_jackknife");
    model.var_cmp();
    model.estimate_fixed(false);
    if (with_random) model.predict_random();
    // The refits overwrite these members, since the first worker uses the model itself, so the
    // full-data results are copied first.
    const Vector theta = model._theta;
    const Vector b = model._b;
    const Matrix e = with_random ? model._e : Matrix();

    Matrix replicate_b;
    std::vector<Matrix> replicate_e;
    std::vector<int> replicate_start, replicate_stop;
    {
        FullData full(model);
        const int n = full.n;
        std::vector<int> starts;
        // The wide counter cannot overflow when a large block size is added. For n = 10 and a
        // block size of 4 the starts are 0, 4 and 8, and the last replicate leaves out two
        // observations.
        for (long long J = 0; J < n; J += block_size) starts.push_back(static_cast<int>(J));
        // Replicates are independent refits: they run on every thread, the first thread on the
        // model itself, the others on models of their own with its options and blocks.
        std::vector<Replicate> replicates(starts.size());
        std::vector<std::unique_ptr<mixed_model>> helpers(
            static_cast<std::size_t>(Threads::workers_for(starts.size())));
        // Entry 0 stays null because worker 0 uses the caller's model.
        for (std::size_t w = 1; w < helpers.size(); ++w) {
            helpers[w] = std::make_unique<mixed_model>();
            mixed_model& h = *helpers[w];
            h.variance_method = model.variance_method;
            h.fixed_effect_switch = model.fixed_effect_switch;
            h.prediction_method = model.prediction_method;
            h.factored_weight_allowed = model.factored_weight_allowed;
            h.diagonal_weight_allowed = model.diagonal_weight_allowed;
            h.dense_weight_observations = model.dense_weight_observations;
            h.block_sizes = model.block_sizes;
            h.total_random_columns = model.total_random_columns;
        }
        Threads::parallel_for(starts.size(), [&](std::size_t r, int w) {
            // A worker touches its own model and the slot of its replicate, and reads the shared
            // full data, so no lock is needed.
            mixed_model& m = w == 0 ? model : *helpers[static_cast<std::size_t>(w)];
            const int start = starts[r];
            const int stop = static_cast<int>(std::min<long long>(
                static_cast<long long>(start) + block_size, static_cast<long long>(n)));
            full.load_replicate(m, start, stop);
            // Weights and groups built for the previous data no longer fit the new rows and must
            // be dropped before the refit.
            m.invalidate_weight();
            if (designs_vanish(m)) return;
            m.variance_dispatch();
            m.estimate_fixed(false);
            if (with_random) m.predict_random();
            Replicate& out = replicates[r];
            out.used = true;
            out.b = m._b;
            if (with_random) out.e = m._e;
        });
        // Start and stop are stored alongside the kept results, so index r still matches them when
        // some replicates were skipped.
        for (std::size_t r = 0; r < replicates.size(); ++r) {
            if (!replicates[r].used) continue;
            replicate_b.push_back(std::move(replicates[r].b));
            if (with_random) replicate_e.push_back(std::move(replicates[r].e));
            replicate_start.push_back(starts[r]);
            replicate_stop.push_back(static_cast<int>(
                std::min<long long>(static_cast<long long>(starts[r]) + block_size, n)));
        }
        full.restore();
        // The model's weight still belongs to the last replicate it ran, so it is dropped once the
        // full data are back.
        model.invalidate_weight();
    }
    if (replicate_b.size() < kMinReplicates) throw Failure("Too few jackknife sampling times!");

    // The reported estimates are those of the full data; the replicates supply just the errors and
    // p-values.
    model._theta = theta;
    model._b = b;
    const std::size_t R = replicate_b.size();
    const std::size_t p = b.size();
    model._b_se.assign(p, 0.0);
    model._b_t.assign(p, 0.0);
    model._b_p.assign(p, 1.0);
    Vector values;
    values.reserve(R);
    for (std::size_t i = 0; i < p; ++i) {
        values.clear();
        for (std::size_t r = 0; r < R; ++r) values.push_back(replicate_b[r][i]);
        jackknife_statistics(b[i], values, model._b_se[i], model._b_t[i], model._b_p[i]);
    }
    model._e_se.clear();
    model._e_p.clear();
    if (!with_random) return;

    model._e = e;
    const std::size_t K = e.size() - 1;
    model._e_se.resize(K + 1);
    model._e_p.resize(K + 1);
    double t = 0.0;
    for (std::size_t i = 0; i <= K; ++i) {
        model._e_se[i].assign(e[i].size(), 0.0);
        model._e_p[i].assign(e[i].size(), 1.0);
        for (std::size_t a = 0; a < e[i].size(); ++a) {
            values.clear();
            for (std::size_t r = 0; r < R; ++r) {
                if (i < K) {
                    values.push_back(replicate_e[r][i][a]);
                    continue;
                }
                // A replicate's residuals skip the observations it left out.
                const int o = static_cast<int>(a);
                // With observations 4 to 7 left out, residual 3 is at index 3 of the replicate and
                // residual 10 at index 6, while residual 5 has no value there. The runs do not
                // overlap, so a residual misses at most one replicate and has R or R - 1 values.
                if (o < replicate_start[r])
                    values.push_back(replicate_e[r][K][a]);
                else if (o >= replicate_stop[r])
                    values.push_back(
                        replicate_e[r][K][a - (replicate_stop[r] - replicate_start[r])]);
            }
            // The t value of a random effect or residual is overwritten in each pass and not kept.
            jackknife_statistics(e[i][a], values, model._e_se[i][a], t, model._e_p[i][a]);
        }
    }
}

#pragma once

#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "mapping/progress.h"
#include "numeric/vector.h"
#include "report/plots.h"
#include "report/tables.h"
#include "selection/mk_slct.h"

class data;
class mixed_model;

// The four effects of a QTL, in the order of every design, table and sum.
enum EffectKind { kAm = 0, kAe = 1, kDm = 2, kDe = 3 };
constexpr int kEffectKinds = 4;

// The additive-by-additive epistasis kinds of a pair (QTL_i, QTL_j), always in this order.
enum EpistasisKind { kAmAm = 0, kAeAe = 1, kAmAe = 2, kAeAm = 3 };
constexpr int kEpistasisKinds = 4;

using IntList = std::vector<int>;
using IntLists = std::vector<IntList>;

// Composite interval mapping of single-locus QTLs for every trait of one data set, and the base
// of the environment and epistasis variants. Owns its selection object; borrows the data set,
// which must outlive it. Used once: run, then write_results. Outer indices of the per-trait
// members are 0-based trait numbers; interval numbers are the 1-based global numbers of the
// interval's left marker; offsets and ranges are in cM.
class MCIM {
public:
    MCIM(std::unique_ptr<mk_slct> selection_object, const data& data_set_in);
    MCIM(const MCIM&) = delete;  // owns the selection object, holds references into the data set
    MCIM& operator=(const MCIM&) = delete;

    virtual ~MCIM();
    virtual void write_results(std::ostream& out, int precision, int width, bool show_selection,
                               bool show_plot) const;
    // M is replaced by the putative QTL's columns Am, Ae, Dm, De at offset x of interval g. The
    // scans call it from several threads at once: an override writes no shared scratch.
    virtual void qtl_columns(int trait, int interval, double offset, Matrix& M) const;
    // M is replaced by the two dominance columns Dm, De at offset x of interval g.
    virtual void dominance_columns(Matrix& M, int trait, int interval, double offset) const;
    virtual void scan();
    virtual void estimate(int precision);
    // The variance components of the estimation model are handed over but not used.
    virtual void variance_decomposition(int trait, const Vector& variance_components);
    // Puts the header line of the trait's QTL-effect table first into qtl_rows[trait].
    virtual void effect_header(int trait, int name_width, int number_width);

    // Prepares the per-trait inputs, scans, estimates; prints the progress messages on stdout.
    void run();
    // The first step of run: counts, permutation_count and the per-trait inputs.
    void prepare_inputs();

    // --- one-dimensional genome scan, the steps of scan() after the selection, in call order ---
    void scan_all();
    void critical_value_1D();
    // Local maxima of each trait's F profile: with significant set, those at or above critical_F
    // into the QTL list; otherwise every peak into the all-peaks members.
    void find_peaks_1D(bool significant);
    // all_peaks_1D_text of every trait from the all-peaks members.
    void all_peaks_1D();
    void select_qtls();
    void qtl_ranges();
    void merge_overlapping();
    // A test object on the trait's phenotypes with its base terms pushed (FitBase not yet called):
    // a Hend3_ST when permutations <= 0, otherwise a Hend3_Permu with that many permutations.
    // It borrows this object's per-trait inputs.
    std::unique_ptr<Hend3_ST> new_scan_test(int trait, int permutations) const;
    // init, SumSquareY and the base terms of new_scan_test on a test object.
    void prepare_scan_test(Hend3_ST& test, int trait) const;
    // test = new_scan_test(trait, permutations), reusing the permutation object test already
    // holds (its block's memory) where it has the same count.
    void open_scan_test(std::unique_ptr<Hend3_ST>& test, int trait, int permutations) const;
    // Removes QTL q of trait t from every member of the QTL list built so far (erase_parallel:
    // lists out of step raise a Failure).
    void remove_qtl(int trait, int q);

    // --- estimation and result file ---
    // V(G), V(GE), V(e) of a random model without QTLs into the shares and phenotypic_variance.
    void heritability_model(int trait);
    // Adds the variances of the significant QTL effects to phenotypic_variance.
    void qtl_variances(int trait);
    // Divides the QTL variances by phenotypic_variance and sums them per effect kind.
    void qtl_heritabilities(int trait);
    // QTL label, interval and position cells of a test point and, with_range, its support range.
    void qtl_cells(std::ostream& out, int interval, int name_width, bool with_range, double offset,
                   double lower, double upper) const;
    // variance_text and heritability_text of every trait from the estimation results.
    void build_result_texts(int precision);
    // heritability_text of every trait from qtl_h2 (and qe_h2 with two or more environments).
    void build_heritability_texts(int precision);
    // variance_text of every trait from the mean, V(P), V(e)/V(P) and the h2 totals.
    void build_variance_texts(int precision);
    // --- end of estimation and result file ---

    // --- tables and plots beside the result file, gathered after the run ---
    // Every test point of every trait, in trait and scan order.
    std::vector<ResultTables::ProfilePoint> profile_points() const;
    // Every QTL of every trait with its effects and heritabilities.
    std::vector<ResultTables::QtlRecord> qtl_records() const;
    // Every pair of every trait's epistasis list; empty without epistasis.
    std::vector<ResultTables::PairRecord> pair_records() const;
    // The two-dimensional scan of every trait that has one.
    std::vector<ResultTables::Grid> grids() const;
    // The profile picture of one trait (0-based).
    ResultPlots::ProfilePlot profile_plot(int trait) const;
    ResultTables::Locus table_locus(int interval, double offset) const;
    // -log10 of the pointwise P of F under the trait's scan degrees of freedom.
    double scan_neg_log10_p(int trait, double F) const;

    // Links and counts.
    const data* data_set;
    std::unique_ptr<mk_slct> selection;
    int trait_count = 0;
    int environment_count = 0;
    int replication_count = 0;
    int permutation_count = 0;

    // Per-trait inputs: one entry per observed value of the trait.
    std::vector<Vector> phenotypes;
    std::vector<Matrix> mean_design;
    std::vector<Matrix> replication_design;  // empty unless replication_count > 1
    std::vector<Matrix> environment_design;  // empty unless environment_count > 1

    // One-dimensional scan; test points of a trait are indexed from 0 in scan order.
    IntList candidate_intervals;
    std::vector<Vector> perm_max;  // per permutation, the largest F over the trait's test points
    std::vector<Vector> scan_F;
    std::vector<Vector> scan_p;  // only without permutation
    IntLists scan_interval;
    std::vector<Vector> scan_offset;
    Matrix df_1D;  // df_1D[t] = {test df, error df}
    Vector critical_p;
    Vector critical_F;
    IntLists all_peak_point_1D;
    IntLists all_peak_interval_1D;
    std::vector<Vector> all_peak_offset_1D;
    // The QTL list: qtl_point, qtl_interval, qtl_offset, both vectors of qtl_range and qtl_design
    // have one entry per QTL once built (remove_qtl checks it).
    IntLists qtl_point;
    IntLists qtl_interval;
    std::vector<Vector> qtl_offset;
    std::vector<Matrix> qtl_range;  // qtl_range[t][0] lower ends, [1] upper ends, cM on chromosome
    std::vector<std::vector<Matrix>> qtl_design;

    // Estimation results, indexed [kind][trait][qtl] where a kind index leads.
    IntList qtl_count;
    Vector population_mean;
    Vector genotype_frequencies;
    Vector phenotypic_variance;
    Vector genotypic_share;
    Vector interaction_share;
    Vector residual_share;
    std::array<std::vector<Vector>, kEffectKinds> qtl_effect;
    std::array<std::vector<Vector>, kEffectKinds> qtl_se;
    std::array<std::vector<Vector>, kEffectKinds> qtl_p;
    std::array<std::vector<Vector>, kEffectKinds> qtl_h2;
    std::array<std::vector<Matrix>, kEffectKinds> qe_effect;  // [kind][t][q][environment]
    std::array<std::vector<Matrix>, kEffectKinds> qe_se;
    std::array<std::vector<Matrix>, kEffectKinds> qe_p;
    std::array<std::vector<Matrix>, kEffectKinds> qe_h2;  // entry 0 the sum, then per environment
    std::array<Vector, kEffectKinds> qtl_h2_total;
    std::array<Vector, kEffectKinds> qe_h2_total;

    // Result text.
    std::vector<std::string> all_peaks_1D_text;
    std::vector<std::vector<std::string>> qtl_rows;  // header line first
    // Per trait and QTL: whether its line is in the effect table (variants may drop lines).
    std::vector<std::vector<bool>> qtl_keep;
    std::vector<std::string> variance_text;
    std::vector<std::string> heritability_text;

    // Epistasis members, filled by the epistasis variants only. Lists of pairs are parallel:
    // entry k of each describes pair k.
    std::vector<IntervalPairs> selected_pairs;
    std::vector<IntLists> grid_interval;  // [t][0] row, [t][1] column test points
    std::vector<Matrix> grid_offset;
    std::vector<Matrix> grid_F;             // [t][row][column]; 0 where the scan did not reach
    std::vector<IntervalPairs> grid_pairs;  // the interval pairs (row, column) the scan tested
    std::vector<Vector> grid_p;
    Matrix df_2D;  // df_2D[t] = {test df, error df}
    std::vector<Vector> perm_max_2D;
    Vector critical_p_2D;
    Vector critical_F_2D;
    std::vector<IntLists> epi_cell;      // [t][0] grid row, [t][1] grid column
    std::vector<IntLists> epi_interval;  // [t][0] QTL_i, [t][1] QTL_j
    std::vector<Matrix> epi_offset;
    std::vector<Matrix> epi_range;  // low_i, high_i, low_j, high_j
    std::vector<std::vector<Matrix>> epi_design;
    std::vector<IntLists> all_peak_cell;
    std::vector<IntLists> all_peak_interval;
    std::vector<Matrix> all_peak_offset;
    std::vector<std::string> all_peaks_2D_text;
    std::vector<std::vector<Matrix>> qtl_pair_design;
    IntList epi_count;
    std::array<std::vector<Vector>, kEpistasisKinds> epi_effect;  // [kind][t][pair]
    std::array<std::vector<Vector>, kEpistasisKinds> epi_se;
    std::array<std::vector<Vector>, kEpistasisKinds> epi_p;
    std::array<std::vector<Vector>, kEpistasisKinds> epi_h2;
    std::array<Vector, kEpistasisKinds> epi_h2_total;
    std::array<std::vector<Matrix>, kEpistasisKinds> epi_e_effect;  // [kind][t][pair][env]
    std::array<std::vector<Matrix>, kEpistasisKinds> epi_e_se;
    std::array<std::vector<Matrix>, kEpistasisKinds> epi_e_p;
    std::array<std::vector<Matrix>, kEpistasisKinds> epi_e_h2;
    std::array<Vector, kEpistasisKinds> epi_e_h2_total;
    std::vector<std::vector<std::string>> epi_rows;
    std::vector<std::vector<bool>> epi_keep;
    std::vector<std::string> epi_heritability_text;

    // The status line on standard error of the long stages (scan, estimation).
    ProgressLine progress;
    // Where the stage messages of run go; nullptr keeps them back (analyses run side by side).
    std::ostream* messages = &std::cout;

protected:
    // --- steps of estimate(), shared by every variant's estimate ---
    // The row being written into a trait's effect table, with the table's widths and the level
    // (_SL_QTL) below which a P-value makes the row significant.
    struct EffectRow {
        EffectRow(int decimals_in, int longest_marker_name, double level_in);
        // Appends the row's text to rows when keep (dropped otherwise) and empties the row.
        void finish(std::vector<std::string>& rows, bool keep);
        int decimals;
        int name_width;
        int number_width;
        double level;
        std::ostringstream text;  // fixed, left-adjusted, at decimals
    };

    // The frame of every estimate: sizes the estimation members, then per trait shows the
    // progress, sets qtl_count[t] to the QTL list's length and calls estimate_trait(t, row);
    // clears the progress line at the end. The result texts are the caller's. Traits run on
    // several threads at once: estimate_trait writes only trait t's members.
    void estimate_traits(int precision,
                         const std::function<void(int trait, EffectRow& row)>& estimate_trait);
    // qtl_count, qtl_rows, mean, variance shares and qtl_h2_total zero or empty for every trait;
    // qtl_effect, qtl_se, qtl_p, qtl_h2 one empty entry per trait.
    void size_estimation_members();
    // genotype_frequencies = the population's (0.25, 0.5, 0.25), written only when it differs,
    // so that traits estimated side by side only read it.
    void set_genotype_frequencies();
    // qtl_effect[kind][t], qtl_se[kind][t] and qtl_p[kind][t] sized to qtl_count[t] zeros,
    // qtl_keep[t] to as many trues.
    void size_trait_effects(int trait);
    // Imports the trait's phenotypes and pushes the mean design (fixed), the replication and
    // environment designs (random, where there are two or more); MINQUE(1), GLS, prior weights.
    void open_estimation_model(mixed_model& model, int trait) const;
    // M = the additive columns Am, Ae at offset x of interval g (the first half of qtl_columns).
    void additive_columns(Matrix& M, int trait, int interval, double offset) const;
    // QTL q of the trait's list as fixed effects: its additive, then its dominance columns.
    void push_qtl_effects(mixed_model& model, int trait, int q) const;
    // Gibbs sampling of _Gibbs_sample_size samples, or the jackknife with environment_count
    // blocks when it is 0; with_random: random effects get errors and P-values too.
    void infer(mixed_model& model, bool with_random) const;
    // Position for output_b of effect kind of QTL q when groups 4-column groups of fixed effects
    // (the QTL list's, then any pairs') end the design.
    static int qtl_effect_position(int q, int kind, int groups) {
        return 4 * (groups - q) - 1 - kind;
    }
    // Position for output_b of epistasis kind of pair m among pairs pairs, whose columns end the
    // design kind by kind (all pairs' AmAm, then AeAe, AmAe, AeAm).
    static int pair_effect_position(int m, int kind, int pairs) {
        return (4 - kind) * pairs - m - 1;
    }
    // Effect cells of the fixed effect at output_b position pos; estimate, se and p_value are
    // replaced. True when the P-value is below _SL_QTL.
    bool fixed_effect_cells(EffectRow& row, const mixed_model& model, int pos, double& estimate,
                            double& se, double& p_value) const;
    // QTL q's label, interval, position and support-range cells.
    void qtl_row_cells(EffectRow& row, int trait, int q) const;
    // QTL q's row: qtl_row_cells, then the effect cells of Am, Ae, Dm, De,
    // read at the positions of qtl_effect_position into qtl_effect, qtl_se, qtl_p. True when some
    // P-value is below _SL_QTL (the epistasis variants keep only such rows).
    bool qtl_effect_row(EffectRow& row, const mixed_model& model, int trait, int q, int groups);
    // Heritabilities from variance components: for count items (QTLs or pairs) of the trait and
    // each of the four kinds, h2 divided by phenotypic_variance[trait] and summed into total;
    // with environments every entry of e_h2 too, entry 0 (the environments' sum) into e_total.
    void shares_of_phenotypic_variance(int trait, int count, bool environments,
                                       std::array<std::vector<Vector>, 4>& h2,
                                       std::array<Vector, 4>& total,
                                       std::array<std::vector<Matrix>, 4>& e_h2,
                                       std::array<Vector, 4>& e_total) const;
    // "No variance found!" when the model has no variance components, otherwise hands them to
    // variance_decomposition.
    void decompose(const mixed_model& model, int trait);

    // --- the same steps with the environments (MCIM_E and MCIM_IE both reach them here) ---
    // QTL q as fixed effects with a random block of environment interactions after each column:
    // Am, AmE, Ae, AeE, then Dm, DmE, De, DeE.
    void push_qtl_effects_by_environment(mixed_model& model, int trait, int q) const;
    // One random block: column times each environment's indicator column (E columns).
    void push_environment_block(mixed_model& model, int trait, const Vector& column) const;
    // Position for output_e of the interaction block of effect kind of QTL q (see
    // qtl_effect_position; position 0 of output_e is the residual).
    static int qtl_block_position(int q, int kind, int groups) {
        return qtl_effect_position(q, kind, groups) + 1;
    }
    // Position for output_e of the interaction block of epistasis kind of pair m.
    static int pair_block_position(int m, int kind, int pairs) {
        return pair_effect_position(m, kind, pairs) + 1;
    }
    // Interaction cells of the random block at output_e position pos; predictions,
    // standard_errors and p_values are replaced. True when some P-value is below _SL_QTL.
    bool random_block_cells(EffectRow& row, const mixed_model& model, int pos, Vector& predictions,
                            Vector& standard_errors, Vector& p_values) const;
    // fixed_effect_cells of the main effect at output_b position pos, then random_block_cells of
    // its interaction block at output_e position block. True when some P-value is below _SL_QTL.
    bool effect_by_environment_cells(EffectRow& row, const mixed_model& model, int pos, int block,
                                     double& estimate, double& se, double& p_value,
                                     Vector& predictions, Vector& standard_errors,
                                     Vector& p_values) const;
    // qe_effect[kind][t], qe_se[kind][t] and qe_p[kind][t] sized to one empty entry per QTL.
    void size_trait_interactions(int trait);
    // QTL q's row with the environments: per kind its effect cells then its interaction cells,
    // into qtl_effect, qtl_se, qtl_p, qe_effect, qe_se, qe_p. True when some P-value is below
    // _SL_QTL.
    bool qtl_effect_row_by_environment(EffectRow& row, const mixed_model& model, int trait, int q,
                                       int groups);
    // M = every column times each of the trait's environment indicators: columns outer,
    // environments inner (column c E + e is column c in environment e).
    void environment_columns(int trait, const Matrix& columns, Matrix& M) const;
    // M = the QTL columns of MCIM at the test point expanded by environment: 4 E columns.
    void environment_qtl_columns(int trait, int interval, double offset, Matrix& M) const;
    // The header line of the trait's QTL-effect table with the interaction columns: names[k]
    // heads kind k, interaction_names[k] followed by 1 ... E its environments.
    void environment_effect_header(int trait, int name_width, int number_width,
                                   const char* const (&names)[kEffectKinds],
                                   const char* const (&interaction_names)[kEffectKinds]);

private:
    // Where a test point sits for the coefficient functions of the data set: chromosome, the
    // interval's index in it, and the recombination fractions to its left and right markers.
    struct PointPlace {
        int chromosome = 0;
        int index = 0;
        double r_left = 0.0;
        double r_right = 0.0;
    };
    PointPlace point_place(int interval, double offset) const;
};

#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "mapping/mcim.h"

class mixed_model;

// Epistasis mapping in one environment: the single-locus analysis of MCIM, then interacting
// interval pairs, a partial two-dimensional scan, the search among the single-locus QTLs and one
// joint model of QTLs and pairs. The selection object must be an interaction selection (its pair
// passes are used). Per-trait members are indexed by the 0-based trait number; offsets are cM from
// the interval's left marker, ranges cM from the start of the chromosome.
class MCIM_I : public MCIM {
public:
    MCIM_I(std::unique_ptr<mk_slct> selection_object, const data& data_set_in);

    ~MCIM_I() override;
    void write_results(std::ostream& out, int precision, int width, bool show_selection,
                       bool show_plot) const override;
    // The single-locus selection and 1D scan of MCIM, then epistasis_scan.
    void scan() override;
    // One mixed model per trait with the QTLs and the epistasis list; texts of both tables.
    void estimate(int precision) override;
    // QTL and epistatic variances; V(e) is the last variance component of the estimation model.
    void variance_decomposition(int trait, const Vector& variance_components) override;

    // M is replaced by the four kind columns AmAm, AeAe, AmAe, AeAm of the positions whose
    // additive blocks (maternal, offspring) are a (QTL_i) and c (QTL_j).
    virtual void epistasis_design(int trait, const Matrix& a, const Matrix& c, Matrix& M) const;
    // The epistasis sequence after the 1D scan, by the _2D_scan setting, with its messages.
    virtual void epistasis_scan();
    // Epistasis among each trait's single-locus QTLs into the qtl-pair members.
    virtual void search_qtl_pairs();
    // Every test-point pair of intervals E (rows) and D (columns) into the trait's grid.
    virtual void scan_interval_pair(int trait, int interval_E, int interval_D);
    // critical_p_2D and critical_F_2D of every trait.
    virtual void critical_value_2D();
    // Key-text deduplication of the QTL list, rebuilt pair terms, joint re-test of the pairs.
    virtual void refine_epistasis();
    // Puts the header line of the trait's epistasis-effect table first into epi_rows[trait].
    virtual void epistasis_header(int trait, int name_width, int number_width);
    // all_peaks_2D_text of every trait from the all-peak members.
    virtual void all_peaks_2D();

    // --- steps of epistasis_scan, in call order ---
    // Grid of every trait's selected interval pairs, cut into blocks and scanned.
    void scan_2D();
    // Local maxima of each trait's grid: with significant set, those at or above critical_F_2D
    // into epi_cell, epi_interval, epi_offset; otherwise every peak into the all-peak members.
    void find_peaks_2D(bool significant);
    // epi_range of every 2D peak.
    void epistasis_ranges();
    // The qtl-pair members in front of each trait's epistasis list.
    void merge_qtl_pairs();
    // Both sides of every pair take the identity of an overlapping QTL or narrower side; pairs of
    // a locus with itself and duplicate pairs are dropped.
    void harmonise_epistasis();

    // Removes pair k of trait t from every parallel list of the epistasis list.
    void remove_pair(int trait, int k);
    // epi_heritability_text and the epistasis form of variance_text of every trait.
    void build_epistasis_texts(int precision);

    std::vector<IntLists> qtl_pair_interval;  // [t][0] QTL_i, [t][1] QTL_j
    std::vector<Matrix> qtl_pair_offset;
    std::vector<Matrix> qtl_pair_range;  // low_i, high_i, low_j, high_j

protected:
    // --- steps of estimate(), shared with the environment variant's estimate ---
    // epi_count from the epistasis lists; epi_rows, epi_keep, epi_h2_total zero or empty;
    // epi_effect, epi_se, epi_p, epi_h2 one empty entry per trait.
    void size_epistasis_members();
    // epi_effect, epi_se, epi_p of the trait sized to epi_count[trait] zeros.
    void size_trait_pairs(int trait);
    // column = the epistasis column of kind of pair m (QTL_j's coefficient times QTL_i's).
    void epistasis_column(int trait, int m, int kind, Vector& column) const;
    // The pairs as fixed effects, one column at a time: AmAm of every pair, then AeAe, AmAe, AeAm.
    void push_epistasis_columns(mixed_model& model, int trait) const;
    // Pair m's identity cells: QTL_i's, then QTL_j's, each with its range.
    void pair_row_cells(EffectRow& row, int trait, int m) const;
    // Pair m's row: pair_row_cells, then the effect cells of the four kinds into epi_effect,
    // epi_se, epi_p. True when some P-value is below _SL_QTL.
    bool pair_effect_row(EffectRow& row, const mixed_model& model, int trait, int m);
    // The epistasis variants keep only lines with some P-value below _SL_QTL: QTL q's row goes
    // into the table when keep, and qtl_keep records which; likewise the next pair's row and
    // epi_keep.
    void finish_qtl_row(EffectRow& row, int trait, int q, bool keep);
    void finish_pair_row(EffectRow& row, int trait, bool keep);

private:
    // Scratch of the 2D scan, reused at every cell.
    std::vector<Matrix> column_additive;
    std::vector<Matrix> row_terms;  // the additive columns of each row of a pair
    Vector cell_F, cell_p;
};

#pragma once

#include <memory>

#include "mapping/mcim_i.h"

class mixed_model;

// Epistasis mapping of data from two or more environments: the epistasis sequence, variance
// decomposition and result file of MCIM_I, with every QTL and every pair term expanded by
// environment in the scans, and the interaction of every effect and epistasis kind with every
// environment as random blocks of the estimation model. The selection object must be an
// interaction selection with environments (mk_slct_IE).
class MCIM_IE final : public MCIM_I {
public:
    MCIM_IE(std::unique_ptr<mk_slct> selection_object, const data& data_set_in)
        : MCIM_I(std::move(selection_object), data_set_in) {}

    ~MCIM_IE() override;
    // M = the four columns Am, Ae, Dm, De at the test point times each environment indicator:
    // kinds outer, environments inner (4 E columns).
    void qtl_columns(int trait, int interval, double offset, Matrix& M) const override;
    // One model per trait with each QTL's and each pair's interaction blocks; a line is kept when
    // one of its 4 (E + 1) P-values is below _SL_QTL.
    void estimate(int precision) override;
    // Header "Am", then "AmE1" ... per environment, and likewise for Ae, Dm, De.
    void effect_header(int trait, int name_width, int number_width) override;
    // M = the four kind columns of MCIM_I times each environment indicator: kinds outer,
    // environments inner (4 E columns).
    void epistasis_design(int trait, const Matrix& a, const Matrix& c, Matrix& M) const override;
    // Header with "AmAmE1" ... after each epistasis kind.
    void epistasis_header(int trait, int name_width, int number_width) override;

private:
    // The pairs as fixed effects, one column at a time and each followed by its random block of
    // E environment interactions: AmAm of every pair, then AeAe, AmAe, AeAm.
    void push_epistasis_columns_by_environment(mixed_model& model, int trait) const;
    // epi_e_effect, epi_e_se and epi_e_p of the trait sized to one empty entry per pair.
    void size_trait_pair_interactions(int trait);
    // Pair m's row: its identity cells, then per kind its effect cells and its interaction cells
    // into epi_effect, epi_se, epi_p, epi_e_effect, epi_e_se, epi_e_p. True when some P-value is
    // below _SL_QTL.
    bool pair_effect_row_by_environment(EffectRow& row, const mixed_model& model, int trait, int m);
};

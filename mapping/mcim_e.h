#pragma once

#include <memory>

#include "mapping/mcim.h"

// Mapping of data from two or more environments: every QTL also gets its QTL-by-environment
// effects in each environment, random in the estimation model. Scan, variance decomposition and
// result file are those of MCIM; the QTL columns, the estimation model and the effect table
// carry the environments. Environments are numbered in the order of the trait's environment
// design (first appearance among the trait's observed values).
class MCIM_E final : public virtual MCIM {
public:
    MCIM_E(std::unique_ptr<mk_slct> selection_object, const data& data_set_in)
        : MCIM(std::move(selection_object), data_set_in) {}

    ~MCIM_E() override;
    // M = the four columns Am, Ae, Dm, De at the test point times each environment indicator:
    // kinds outer, environments inner (4 E columns), main effects included.
    void qtl_columns(int trait, int interval, double offset, Matrix& M) const override;
    void estimate(int precision) override;
    // Header "A_m", then "A_mE1" ... per environment, and likewise for Ae, Dm, De.
    void effect_header(int trait, int name_width, int number_width) override;
};

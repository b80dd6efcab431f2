/*
 * Drives an analysis from the raw data set to the estimates and turns a test point into design
 * columns. The steps hand their results on through members instead of return values, so each
 * relies on the ones before it: the inputs feed the scan, and the scan's QTL list feeds the
 * estimation. The scan and the estimation are virtual, so a variant can replace either within the
 * same frame. The column functions share one conversion from interval and offset to recombination
 * fractions.
 */
#include "mapping/mcim.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "input/data.h"
#include "input/data_checks.h"
#include "input/genet_func.h"
#include "numeric/mat_func.h"

MCIM::MCIM(std::unique_ptr<mk_slct> selection_object, const data& data_set_in)
    : data_set(&data_set_in), selection(std::move(selection_object)) {}

MCIM::~MCIM() = default;

void MCIM::run() {
    prepare_inputs();
    scan();
    stage_message(progress, messages, "Now perform genetic effect estimation ......");
    estimate(settings()._max_decimal);
    stage_message(progress, messages, "Computation complete, have fun!");
}

void MCIM::prepare_inputs() {
    // Comes first, so that data it refuses is stopped before any member is sized or filled.
    refuse_uninformative_traits(*data_set);
    trait_count = data_set->traitCount();
    replication_count = data_set->replicationCount();
    environment_count = data_set->environmentCount();
    permutation_count = settings()._Permutation_times;

    // assign discards earlier contents and leaves one empty entry per trait. A trait's replication
    // or environment design stays empty when the data set has just one replication or environment.
    phenotypes.assign(trait_count, Vector());
    mean_design.assign(trait_count, Matrix());
    replication_design.assign(trait_count, Matrix());
    environment_design.assign(trait_count, Matrix());
    std::vector<std::string> labels;
    for (int t = 0; t < trait_count; ++t) {
        data_set->observedValues(t, phenotypes[t]);
        data_set->populationLabels(t, labels);
        MatFunc::coeff_X(labels, mean_design[t]);
        if (replication_count > 1)
            MatFunc::coeff_X(data_set->replicationLabels(t), replication_design[t]);
        if (environment_count > 1)
            MatFunc::coeff_X(data_set->environmentLabels(t), environment_design[t]);
    }
}

void MCIM::scan() {
    stage_message(progress, messages, "Marker interval selection ......");
    // The passes cover all traits at once, so the line names no trait.
    const char* const kStage = "marker interval selection";
    // The fractions are fixed marks between the passes, not measured progress.
    progress.show(kStage, 0, 0, 0.0);
    selection->load_designs(permutation_count);
    progress.show(kStage, 0, 0, 0.2);
    selection->scan_intervals();
    progress.show(kStage, 0, 0, 0.6);
    selection->critical_values();
    selection->pick_peaks();
    progress.show(kStage, 0, 0, 0.8);
    selection->select_intervals();
    // Taken after select_intervals, so the genome scan works with the finished selection rather
    // than the raw peaks.
    candidate_intervals = selection->candidate_list();
    stage_message(progress, messages, "Marker interval selection complete!");

    stage_message(progress, messages, "1D genome scan for single-locus effect QTLs ......");
    scan_all();
    // Must precede find_peaks_1D(true), which compares the profile with critical_F.
    critical_value_1D();
    find_peaks_1D(true);
    // The second search fills the all-peaks members and leaves the QTL list alone; all_peaks_1D
    // then turns them into text.
    if (settings()._show_all_peaks) {
        find_peaks_1D(false);
        all_peaks_1D();
    }
    select_qtls();
    // The support ranges have to exist before merge_overlapping can compare neighbouring QTLs.
    qtl_ranges();
    merge_overlapping();
    stage_message(progress, messages, "1D genome scan complete!");
}

void MCIM::qtl_columns(int trait, int interval, double offset, Matrix& M) const {
    // The additive and the dominance columns from one pass over the class probabilities.
    const PointPlace p = point_place(interval, offset);
    data_set->positionQtlCoefficients(M, trait, p.chromosome, p.index, p.r_left, p.r_right);
}

void MCIM::dominance_columns(Matrix& M, int trait, int interval, double offset) const {
    const PointPlace p = point_place(interval, offset);
    data_set->positionDominanceCoefficients(M, trait, p.chromosome, p.index, p.r_left, p.r_right);
}

void MCIM::additive_columns(Matrix& M, int trait, int interval, double offset) const {
    const PointPlace p = point_place(interval, offset);
    data_set->positionAdditiveCoefficients(M, trait, p.chromosome, p.index, p.r_left, p.r_right);
}

// Splits the interval at the test point and converts both distances to recombination fractions. In
// an interval of 10 cM, offset 4 gives r_left from 4 cM and r_right from 6 cM; offset 0 gives
// r_right from the full 10 cM. The offset has to lie between 0 and the interval length, or one
// distance becomes negative.
MCIM::PointPlace MCIM::point_place(int interval, double offset) const {
    PointPlace p;
    p.chromosome = data_set->chromosomeOf(interval);
    p.index = data_set->indexInChromosome(interval);
    const double L = data_set->intervalLength(p.chromosome, p.index + 1);
    p.r_left = GenetFunc::r(offset);
    p.r_right = GenetFunc::r(L - offset);
    return p;
}

#pragma once

#include <array>
#include <string>
#include <vector>

#include "power/study.h"

// Figures of one planted QTL (or of all of them pooled) over the analysed replicates of a design.
// A figure without anything to average is NaN.
struct QtlSummary {
    int trials = 0;  // analysed replicates times planted QTLs counted
    int found = 0;
    double detection = 0.0, detection_se = 0.0;  // rate and its binomial standard error
    double mean_abs_error = 0.0;                 // cM, over found QTLs
    double coverage = 0.0;                       // share of found QTLs whose range holds them
    double sign_agreement = 0.0;  // share of planted non-zero effects estimated with their sign
    double z_sd = 0.0;            // sample standard deviation of (estimate - planted) / SE
    std::array<double, 4> kind_z_sd{};  // the same per effect kind Am, Ae, Dm, De
    // Share of z-scores within +-1.96, near 0.95 when the errors are honest; unlike z_sd it is not
    // swayed by one estimate of a nearly singular design.
    double z_within_95 = 0.0;
    // The same three for the QTL-by-environment effects of several environments.
    double env_sign_agreement = 0.0, env_z_sd = 0.0, env_z_within_95 = 0.0;
};

struct DesignSummary {
    int analysed = 0, failed = 0;
    double false_positives = 0.0, false_positives_se = 0.0;        // per replicate
    double any_false_positive = 0.0, any_false_positive_se = 0.0;  // share of replicates
    std::vector<QtlSummary> qtls;                                  // one per planted QTL
    // Pooled over the planted QTLs with some main effect: one planted only for epistasis has no
    // main effect to be found by.
    QtlSummary pooled;
    // Epistatic pairs, where the analysis looked for them (false_pairs NaN otherwise).
    std::vector<QtlSummary> pairs;                   // one per planted pair
    double false_pairs = 0.0, false_pairs_se = 0.0;  // per replicate
};

DesignSummary summarise(const DesignResult& design);

// The study's tables, tab-separated with one header row; the first two columns are the varied
// key and its value ("NA" without one). Numbers are written in the shortest form that reads back
// to the same double, "NA" where there is none; nothing depends on the thread count or the clock.
std::string replicate_table(const std::string& key, const std::vector<DesignResult>& designs);
std::string qtl_table(const std::string& key, const std::vector<DesignResult>& designs);
// One row per replicate, found planted QTL (type "qtl") or pair (type "pair"), environment and
// effect kind of the by-environment effects (only a header with one environment), environments
// by the description's labels.
std::string interaction_table(const std::string& key, const std::vector<DesignResult>& designs);
// One row per replicate and planted epistatic pair (only a header without pairs).
std::string pair_table(const std::string& key, const std::vector<DesignResult>& designs);
// One row per reported QTL of every analysed replicate: where, which planted QTLs it matches,
// whether it is a false positive, and its effects.
std::string reported_table(const std::string& key, const std::vector<DesignResult>& designs);
std::string summary_table(const std::string& key, const std::vector<DesignResult>& designs);
// The wall times of the analyses per design value (median, least, most), which vary run to run.
std::string timing_table(const std::string& key, const std::vector<DesignResult>& designs);

// The shortest text that reads back to x; "NA" for NaN.
std::string number_text(double x);

#pragma once

#include <array>
#include <vector>

// A QTL planted by the simulator. Chromosomes are 0-based, positions in cM from the chromosome's
// first marker; effects in the order Am, Ae, Dm, De.
struct PlantedQtl {
    int chromosome = 0;
    double position = 0.0;
    std::array<double, 4> effects{};
    // QTL-by-environment effects AmE, AeE, DmE, DeE per environment; empty with one environment.
    std::vector<std::array<double, 4>> by_environment;
};

// A QTL the analysis reported, with its support range and its effects.
struct ReportedQtl {
    int chromosome = 0;
    double position = 0.0;
    double low = 0.0, high = 0.0;  // support range, cM on the chromosome
    std::array<double, 4> estimate{}, se{}, p{};
    // The QTL-by-environment predictions per environment of the description (same order as
    // PlantedQtl::by_environment); empty when the analysis has none.
    std::vector<std::array<double, 4>> env_estimate, env_se, env_p;
};

// Additive-by-additive epistasis planted between two planted QTLs (0-based indices into their
// list); effects in the order AmAm, AeAe, AmAe, AeAm, the first kind letter for QTL first.
struct PlantedPair {
    int first = 0, second = 0;
    std::array<double, 4> effects{};
    // Epistasis-by-environment effects AmAmE, AeAeE, AmAeE, AeAmE per environment; empty with
    // one environment.
    std::vector<std::array<double, 4>> by_environment;
};

// An epistatic pair the analysis reported: its two loci (position and range only) and effects.
struct ReportedPair {
    ReportedQtl i, j;
    std::array<double, 4> estimate{}, se{}, p{};  // AmAm, AeAe, AmAe, AeAm of (i, j)
    // The epistasis-by-environment predictions per environment of the description; empty when
    // the analysis has none.
    std::vector<std::array<double, 4>> env_estimate, env_se, env_p;
};

// How one planted QTL (or pair) fared in one replicate. Sign and z of an effect kind are left out
// (sign 0, z NaN) when they have no meaning: sign for a planted effect of 0, z for a standard error
// of 0.
struct PlantedScore {
    bool found = false;
    int reported = -1;  // index into the reported list of the match
    // Reported minus planted, cM; for a pair the mean of its two loci's absolute errors.
    double position_error = 0.0;
    bool covered = false;       // the support range holds the planted position (a pair's: both)
    bool swapped = false;       // a pair matched by a reported pair in the other order
    std::array<int, 4> sign{};  // 1 the estimate has the planted sign, -1 it has not
    std::array<double, 4> z{};  // (estimate - planted) / SE
    // The same for the QTL-by-environment effects, per environment, where both sides have them.
    std::vector<std::array<int, 4>> env_sign;
    std::vector<std::array<double, 4>> env_z;
};

struct ReplicateScore {
    std::vector<PlantedScore> planted;  // one per planted QTL, in their order
    std::vector<bool> false_positive;   // one per reported QTL, in their order
    int false_positives = 0;
    std::vector<PlantedScore> pairs;  // one per planted pair; effects compared kind by kind
    std::vector<bool> false_pair;     // one per reported pair
    int false_pairs = 0;
};

// A planted QTL is found when a reported QTL lies on its chromosome within window cM (both ends
// included); the nearest such one is its match (the first of equally near ones), and one reported
// QTL may be the match of several planted ones. A reported QTL farther than 2 window from every
// planted QTL is a false positive; one in between is neither.
ReplicateScore score_replicate(const std::vector<PlantedQtl>& planted,
                               const std::vector<ReportedQtl>& reported, double window);

// Adds the pairs to score. A planted pair is found when a reported pair has one locus within the
// window of each planted QTL, in either order (the nearer order by the larger of its two
// distances; a reported pair in the other order compares its AmAe with the planted AeAm and the
// other way round); the match is the pair whose larger distance is least (the first of equal
// ones). A reported pair is a false one when no planted pair has both loci within twice the
// window, in either order. The by-environment effects of a found pair are compared like a QTL's,
// in the same orientation as its main effects.
void score_pairs(const std::vector<PlantedQtl>& planted, const std::vector<PlantedPair>& pairs,
                 const std::vector<ReportedPair>& reported, double window, ReplicateScore& score);

#pragma once

#include <array>
#include <vector>

// A QTL planted by the simulator. Chromosomes are 0-based, positions in cM from the chromosome's
// first marker; effects in the order Am, Ae, Dm, De.
struct PlantedQtl {
    int chromosome = 0;
    double position = 0.0;
    std::array<double, 4> effects{};
};

// A QTL the analysis reported, with its support range and its effects.
struct ReportedQtl {
    int chromosome = 0;
    double position = 0.0;
    double low = 0.0, high = 0.0;  // support range, cM on the chromosome
    std::array<double, 4> estimate{}, se{}, p{};
};

// How one planted QTL fared in one replicate. Sign and z of an effect kind are left out (sign 0,
// z NaN) when they have no meaning: sign for a planted effect of 0, z for a standard error of 0.
struct PlantedScore {
    bool found = false;
    int reported = -1;            // index into the reported list of the match
    double position_error = 0.0;  // reported minus planted, cM
    bool covered = false;         // the support range holds the planted position
    std::array<int, 4> sign{};    // 1 the estimate has the planted sign, -1 it has not
    std::array<double, 4> z{};    // (estimate - planted) / SE
};

struct ReplicateScore {
    std::vector<PlantedScore> planted;  // one per planted QTL, in their order
    std::vector<bool> false_positive;   // one per reported QTL, in their order
    int false_positives = 0;
};

// A planted QTL is found when a reported QTL lies on its chromosome within window cM (both ends
// included); the nearest such one is its match (the first of equally near ones), and one reported
// QTL may be the match of several planted ones. A reported QTL farther than 2 window from every
// planted QTL is a false positive; one in between is neither.
ReplicateScore score_replicate(const std::vector<PlantedQtl>& planted,
                               const std::vector<ReportedQtl>& reported, double window);

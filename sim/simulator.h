#pragma once

#include <string>
#include <vector>

#include "sim/description.h"

// Where a planted QTL sits on the simulated map.
struct SimulatedQtl {
    int chromosome = 0;     // 0-based
    double position = 0.0;  // cM from the chromosome's first marker
    int interval = 0;       // global interval number, 1-based: between markers g and g + 1
    double offset = 0.0;    // cM from the interval's left marker
    std::string left_marker, right_marker;
};

// One trait line of the data file.
struct SimulatedObservation {
    int seed = 0;
    int environment = 0;  // index into the description's environments
    int replication = 0;
    bool missing = false;
    double value = 0.0;  // the first trait
    // The traits after the first, in order.
    std::vector<double> more_values;
    std::vector<bool> more_missing;
};

// A population drawn from a description; indices are 0-based throughout.
struct SimulatedPopulation {
    std::vector<std::vector<double>> positions;  // per chromosome, marker positions in cM (first 0)
    std::vector<std::vector<std::string>> marker_names;
    // Marker code characters per chromosome and plant, one per marker; '.' is a missing genotype.
    std::vector<std::vector<std::string>> mother_genotypes;
    std::vector<std::vector<std::string>> seed_genotypes;
    std::vector<int> seed_mother;
    std::vector<int> seed_flag;  // 0 pollinated by P1 ("BC1"), 1 by P2
    std::vector<SimulatedQtl> qtls;
    // QTL class of every seed at every QTL: 0 P1 mother, 1 and 2 heterozygous mother passing the
    // P1 or P2 allele, 3 P2 mother.
    std::vector<std::vector<int>> qtl_class;
    std::vector<SimulatedObservation> observations;
};

// The maternal additive, offspring additive, maternal dominance and offspring dominance
// coefficients of a seed of known QTL class and pollen flag, in the analysis' genetic model.
struct EffectCoefficients {
    double Am, Ae, Dm, De;
};
EffectCoefficients effect_coefficients(int qtl_class, int flag, bool endosperm);

// Recombination fraction of a distance in cM under the map function "H", "HW" or "K".
double recombination_fraction(const std::string& map_function, double cM);

// Draws the map, the plants, their genotypes and the trait values. The same description (seed
// included) gives the same population. A QTL off its chromosome raises a Failure naming its line.
SimulatedPopulation simulate(const PopulationDescription& description);

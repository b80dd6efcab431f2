#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// A planted QTL. Positions are in cM from the first marker of its chromosome.
struct QtlDescription {
    int chromosome = 0;               // 1-based, as written
    double position = 0.0;            // cM
    std::array<double, 4> effects{};  // Am, Ae, Dm, De
    // QTL-by-environment effects AmE, AeE, DmE, DeE, one entry per environment index (0-based);
    // environments the description does not name get zeros.
    std::vector<std::array<double, 4>> by_environment;
    // The same for the traits after the first, trait by trait (empty with one trait).
    std::vector<std::array<double, 4>> more_effects;
    std::vector<std::vector<std::array<double, 4>>> more_by_environment;
    int line = 0;  // line of its _QTL key, for messages
};

// Additive-by-additive epistasis between two planted QTLs (0-based indices into the QTL list).
struct EpistasisDescription {
    int first = 0;
    int second = 0;
    std::array<double, 4> effects{};                  // AmAm, AeAe, AmAe, AeAm
    std::vector<std::array<double, 4>> more_effects;  // traits after the first, trait by trait
    // Epistasis-by-environment effects AmAmE, AeAeE, AmAeE, AeAmE, one entry per environment
    // index (0-based); environments the description does not name get zeros. Then the same for
    // the traits after the first, trait by trait.
    std::vector<std::array<double, 4>> by_environment;
    std::vector<std::vector<std::array<double, 4>>> more_by_environment;
    int line = 0;
};

// A trait after the first: its name, mean and deviations. Its QTL and epistasis effects are the
// more_effects entries of the QTL and epistasis descriptions; the QTLs sit where they sit.
struct MoreTrait {
    std::string name;
    double mean = 0.0;
    double residual_sd = 1.0;
    double individual_sd = 0.0;
};

// Everything a description file says, checked and with defaults filled in.
struct PopulationDescription {
    std::string source;  // file name used in messages

    // Genome
    int chromosomes = 0;
    std::vector<int> markers;                       // one per chromosome
    double spacing_min = 10.0, spacing_max = 10.0;  // cM; equal for a fixed spacing
    std::string distance_unit = "cM";               // "cM" or "M", written to the map file
    std::string map_function = "H";                 // "H", "HW" or "K"

    // Population
    std::string population = "F2";
    bool endosperm = true;  // false: embryo model
    int mothers = 0;
    int seeds_per_mother = 0;
    double p1_share = 0.5;              // share of seeds pollinated by P1 ("BC1")
    std::string p2_generation = "BC2";  // generation text of P2-pollinated seeds
    std::array<char, 3> marker_codes{
        {'A', 'B', 'H'}};  // P1 homozygote, P2 homozygote, heterozygote
    double mother_missing = 0.0, seed_missing = 0.0, trait_missing = 0.0;

    // Design
    std::vector<std::string> environments{"E1"};
    std::vector<std::string> replications{"R1"};
    bool every_cell = false;  // true: every seed measured in every environment x replication
    std::string trait_name = "trait";    // the first trait
    std::vector<MoreTrait> more_traits;  // the traits after it, in order

    // Genetics and noise of the first trait
    double mean = 0.0;
    std::vector<double> environment_effects;  // one per environment (zeros when not given)
    std::vector<double> replication_effects;  // one per replication (zeros when not given)
    double residual_sd = 1.0;
    double individual_sd = 0.0;  // random effect of a seed, shared by all its observations
    std::vector<QtlDescription> qtls;
    std::vector<EpistasisDescription> epistasis;

    std::uint64_t seed = 1;

    // Output file names, relative to the output directory.
    std::string map_file = "map.txt", data_file = "data.txt", truth_file = "truth.txt";
};

// Reads and checks a description; a fault raises a Failure naming the file, line and key.
PopulationDescription parse_description(std::istream& in, const std::string& source);
PopulationDescription read_description(const std::string& path);

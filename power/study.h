#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "power/scoring.h"
#include "sim/description.h"
#include "sim/simulator.h"

// What a power study repeats: the description (as text, so that a design value can replace one of
// its keys), the varied key and its values, and how each replicate is scored.
struct StudyPlan {
    std::string description_text;
    std::string description_name;  // file name, for messages
    std::string vary_key;          // empty: one design, the description as it is
    std::vector<std::string> vary_values;
    int replicates = 10;
    double window = 10.0;  // cM
};

// The description of one design value: every line of key is dropped and "key value" added. Keys
// that may be given several times (_QTL and its companions) cannot be varied. The parse's
// messages name the description and the design value.
PopulationDescription design_description(const StudyPlan& plan, const std::string& value);

// The planted QTLs of a description, in the order of its _QTL lines, and its epistatic pairs.
std::vector<PlantedQtl> planted_qtls(const PopulationDescription& description);
std::vector<PlantedPair> planted_pairs(const PopulationDescription& description);

// The seed of replicate r (0-based): the description's _Seed plus r, wrapping around, so that
// replicate 0 is the population that brenvolant-sim writes from the description itself and the
// same replicate of every design value starts from the same seed.
std::uint64_t replicate_seed(const PopulationDescription& description, int replicate);

// What the analysis of a replicate reported for its first trait: the QTLs and, where the settings
// ask for epistasis, the epistatic pairs that the result file lists.
struct Analysis {
    std::vector<ReportedQtl> qtls;
    bool epistasis = false;
    std::vector<ReportedPair> pairs;
};

// Analyses a simulated population in this process with the settings in force, quietly, through
// the variant the settings and the data choose. The analysis' failures pass through.
Analysis analyse_population(const PopulationDescription& description,
                            const SimulatedPopulation& population);

struct ReplicateResult {
    std::uint64_t seed = 0;
    bool failed = false;
    std::string failure;  // the analysis' message when it failed
    std::vector<ReportedQtl> reported;
    bool epistasis = false;  // the analysis looked for epistatic pairs
    std::vector<ReportedPair> reported_pairs;
    ReplicateScore score;
    double seconds = 0.0;  // wall time of the analysis
};

struct DesignResult {
    std::string value;  // the varied key's value; empty without one
    std::vector<PlantedQtl> planted;
    std::vector<PlantedPair> planted_pairs;
    std::vector<std::string> environments;  // the description's labels
    std::vector<ReplicateResult> replicates;
};

// Simulates, analyses and scores every replicate of every design value. Replicates run in
// parallel on the process's thread count; each result has its fixed place, so the results do not
// depend on the count. done(finished, total) is called after each replicate, one call at a time.
std::vector<DesignResult> run_study(const StudyPlan& plan,
                                    const std::function<void(int, int)>& done);

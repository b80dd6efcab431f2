/*
 * Goes trait by trait through the markers and throws at the first trait for which no marker shows
 * two different class sets within one generation. Mother index, seed index and generation flag are
 * read at the same position j, so the three per-trait lists must already be filled and equally
 * long.
 */
#include "input/data_checks.h"

#include "app/failure.h"
#include "input/class_probabilities.h"
#include "input/data.h"

namespace {

// The classes that the codes of a mother and her seed leave possible at a marker, as bits.
int class_set(const class_probability::Codes& codes, char mother, char seed, int flag) {
    bool keep[4];
    class_probability::possible_classes(codes, seed, mother, flag, keep);
    return keep[0] | keep[1] << 1 | keep[2] << 2 | keep[3] << 3;
}

}  // namespace

void refuse_uninformative_traits(const data& d) {
    for (int t = 0; t < d.traitNumber; ++t) {
        const std::vector<int>& mothers = d.observedMotherIndex[t];
        const std::vector<int>& seeds = d.observedIndividualIndex[t];
        const std::vector<int>& flags = d.generationFlags[t];
        const class_probability::Codes codes(d.markerCodes);
        bool informative = false;
        for (int c = 0; c < d.chromosomeNumber && !informative; ++c) {
            for (int k = 0; k < d.markerNumbers[c] && !informative; ++k) {
                // A set lies in 0..15, so -1 can mean that no value of that generation has been
                // met yet.
                int seen[2] = {-1, -1};  // the classes left possible first in each generation
                for (std::size_t j = 0; j < seeds.size() && !informative; ++j) {
                    const int set = class_set(codes, d.motherGenotypes[c][mothers[j]][k],
                                              d.offspringGenotypes[c][seeds[j]][k], flags[j]);
                    int& first = seen[flags[j]];
                    if (first < 0) first = set;
                    // With flag 0, a first set of 3 (classes 0 and 1) followed by 1 (class 0 only)
                    // makes the trait informative and ends all three loops.
                    informative = first != set;
                }
            }
        }
        if (!informative)
            throw Failure(
                "No informative marker for trait \"" + d.traitNames[t] + "\" in data file!", "",
                "at every marker all mothers and seeds of one generation fall in one "
                "genotype class, so nothing segregates");
    }
}

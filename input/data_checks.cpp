#include "input/data_checks.h"

#include "app/failure.h"
#include "input/data.h"

namespace {

// The QTL class that the codes of a mother and her seed fix at a marker; -1 when they fix none.
int fixed_class(const std::vector<char>& codes, char mother, char seed, int flag) {
    const char c0 = codes[0], c1 = codes[1], c2 = codes.size() > 2 ? codes[2] : '\0';
    if (mother == '\0' || seed == '\0') return -1;
    if (mother == c0) return 0;
    if (mother == c1) return 3;
    if (mother != c2) return -1;
    if (seed == (flag == 0 ? c0 : c2)) return 1;
    if (seed == (flag == 0 ? c2 : c1)) return 2;
    return -1;
}

}  // namespace

void refuse_uninformative_traits(const data& d) {
    for (int t = 0; t < d.traitNumber; ++t) {
        const std::vector<int>& mothers = d.observedMotherIndex[t];
        const std::vector<int>& seeds = d.observedIndividualIndex[t];
        const std::vector<int>& flags = d.generationFlags[t];
        bool informative = false;
        for (int c = 0; c < d.chromosomeNumber && !informative; ++c) {
            for (int k = 0; k < d.markerNumbers[c] && !informative; ++k) {
                int seen[2] = {-1, -1};  // the class met first in each generation
                for (std::size_t j = 0; j < seeds.size() && !informative; ++j) {
                    const int klass =
                        fixed_class(d.markerCodes, d.motherGenotypes[c][mothers[j]][k],
                                    d.offspringGenotypes[c][seeds[j]][k], flags[j]);
                    if (klass < 0) continue;
                    int& first = seen[flags[j]];
                    if (first < 0) first = klass;
                    informative = first != klass;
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

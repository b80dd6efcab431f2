#include <unordered_map>

#include "input/data.h"
#include "input/readers.h"

namespace {

constexpr double kDefaultInterval = 10;  // cM of a marker the map table gave no line for

void environment_shares(data& d) {
    d.environmentShares.clear();
    if (d.environmentNumber < 2) return;
    std::unordered_map<std::string, std::size_t> level;
    for (std::size_t e = 0; e < d.environmentLevels.size(); ++e)
        level.emplace(d.environmentLevels[e], e);
    d.environmentShares.assign(d.traitNumber, Vector());
    for (int t = 0; t < d.traitNumber; ++t) {
        Vector count(d.environmentLevels.size(), 0.0);
        for (const std::string& label : d.environmentLabels(t)) count[level.at(label)] += 1;
        const double m = static_cast<double>(d.observedIndividualIndex[t].size());
        for (double& share : count) share /= m;
        d.environmentShares[t] = count;
    }
}

// Everything after the two readers.
void complete(data& d) {
    // The data file has now shown every marker, so the rows can be completed to their marker
    // numbers without trusting a bare count of the map file.
    for (int c = 0; c < d.chromosomeNumber; ++c)
        d.intervalTable[c].resize(d.markerNumbers[c], kDefaultInterval);
    d.totalMapLength = 0;
    for (int c = 0; c < d.chromosomeNumber; ++c)
        for (int k = 0; k < d.markerNumbers[c]; ++k) {
            const double length = d.intervalLength(c, k);
            if (length > 0) d.totalMapLength += length;
        }
    d.setPrior();
    environment_shares(d);
}

}  // namespace

void loadDataSet(const std::string& map_file, data& d, const std::string& data_file) {
    readMapFile(map_file, d);
    readDataFile(d, data_file);
    complete(d);
}

void loadDataSet(std::istream& map_text, data& d, std::istream& data_text) {
    readMapFile(map_text, d);
    readDataFile(d, data_text);
    complete(d);
}

#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_map>

#include "input/data.h"
#include "input/reader_support.h"
#include "input/readers.h"

namespace {

constexpr double kDefaultInterval = 10;  // cM of a marker the map table gave no line for
// A chromosome this long whose distances only grow was most likely written as positions.
constexpr double kLongestLikelyChromosome = 500;  // cM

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

std::string short_map_warning(const data& d) {
    std::string names;
    for (int c = 0; c < d.chromosomeNumber; ++c) {
        const std::size_t given =
            static_cast<std::size_t>(c) < d.intervalTable.size() ? d.intervalTable[c].size() : 0;
        if (given >= static_cast<std::size_t>(d.markerNumbers[c])) continue;
        const std::string name = static_cast<std::size_t>(c) < d.chromosomeNames.size()
                                     ? d.chromosomeNames[c]
                                     : "chromosome " + std::to_string(c + 1);
        names += (names.empty() ? "" : ", ") + name + " (" + std::to_string(given) + " of " +
                 std::to_string(d.markerNumbers[c]) + ")";
    }
    if (names.empty()) return "";
    return "the map table gives fewer distances than \"_MarkerNumbers\" counts markers for " +
           names + ": each missing one is taken as " +
           std::to_string(static_cast<int>(kDefaultInterval)) + " cM from the marker before";
}

std::string positions_warning(const data& d) {
    std::string names;
    double longest = 0;
    for (int c = 0; c < d.chromosomeNumber; ++c) {
        const int m = d.markerNumbers[c];
        bool rising = m >= 3;
        for (int k = 2; k < m && rising; ++k)
            rising = d.intervalLength(c, k) > d.intervalLength(c, k - 1);
        const double length = d.markerPosition(c, m - 1);
        if (!rising || !(length > kLongestLikelyChromosome)) continue;
        const std::string name = static_cast<std::size_t>(c) < d.chromosomeNames.size()
                                     ? d.chromosomeNames[c]
                                     : "chromosome " + std::to_string(c + 1);
        names += (names.empty() ? "" : ", ") + name;
        if (length > longest) longest = length;
    }
    if (names.empty()) return "";
    std::ostringstream text;
    text << "the distances of " << names << " rise from marker to marker, up to a length of "
         << longest << " cM: the map may hold positions where distances between neighbouring "
         << "markers are expected";
    return text.str();
}

// The slips of both files are raised after every check of both: a data file the format refuses
// gets its own message although the map holds a slip.
void loadDataSet(const std::string& map_file, data& d, const std::string& data_file) {
    Slips slips;
    std::ifstream map_in, data_in;
    open_map(map_in, map_file);
    read_map(map_in, d, map_file, slips);
    open_data(data_in, data_file);
    read_data(d, data_in, data_file, slips);
    slips.raise();
    const std::string short_map = short_map_warning(d);  // before complete fills the rows
    complete(d);
    for (const std::string& warning : slips.warnings()) std::cerr << warning << '\n';
    for (const std::string& warning : {short_map, positions_warning(d)})
        if (!warning.empty()) std::cerr << map_file << ": warning: " << warning << '\n';
}

void loadDataSet(std::istream& map_text, data& d, std::istream& data_text,
                 const std::string& map_name, const std::string& data_name) {
    Slips slips;
    read_map(map_text, d, map_name, slips);
    read_data(d, data_text, data_name, slips);
    slips.raise();
    complete(d);
}

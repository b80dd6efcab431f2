// libFuzzer target for the map and data file readers. An input is a map file and a data file
// separated by a line "====="; without the separator the input is the map file and a small
// fixed data file is used. Any exception other than Failure, any crash, hang or huge allocation
// is a finding. A data set that loads is then put through the operations the analyses use.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "app/failure.h"
#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"

namespace {

const char* const kFixedData =
    "_Population F2\n_Mode ENDOSPERM\n_Genotypes 2 3\n_Observations 4\n_TotalMarker 5\n"
    "_TraitNumber 1\n_MarkerCode P1=A P2=B F1=H\n_Environments no\n_Replications no\n"
    "*MarkerBegin*\nind m1 m2 m3 m4 m5;\nS1 A H H B .;\nS2 H H A A B;\nS3 B B . H H;\n"
    "*MarkerEnd*\n*Ma_MarkerBegin*\nma m1 m2 m3 m4 m5;\nM1 H H A B H;\nM2 A H H H B;\n"
    "*Ma_MarkerEnd*\n*TraitBegin*\nma ind gen weight;\nM1 S1 BC1 2.5;\nM1 S2 BC1 2.7;\n"
    "M2 S3 BC2 .;\nM2 S1 BC2 3.1;\n*TraitEnd*\n";

void exercise(const data& d) {
    Vector y;
    Matrix out;
    std::vector<Matrix> blocks;
    for (int t = 0; t < d.traitCount(); ++t) {
        d.observedValues(t, y);
        d.replicationLabels(t);
        d.environmentLabels(t);
        d.individualNames(t);
        d.markerAdditiveCoefficients(t, blocks);
        d.markerDominanceCoefficients(t, blocks);
        for (int c = 0; c < d.chromosomeCount(); ++c) {
            const double half = GenetFunc::r(d.intervalLength(c, 1) / 2);
            d.positionAdditiveCoefficients(out, t, c, 0, half, half);
            d.positionDominanceCoefficients(out, t, c, d.markerCount(c) - 2, 0.0, 0.1);
        }
        if (y.size() >= 2) d.permutationOrders(t, out, 2);
    }
    for (int g = 1; g <= d.totalMarkers(); ++g) d.markerName(g);
    d.meanInterval();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    const std::string separator = "\n=====\n";
    const std::size_t cut = input.find(separator);
    // In memory: the readers see seekable texts as they see files, and nothing is left on disk.
    std::istringstream map_text(input.substr(0, cut));
    std::istringstream data_text(cut == std::string::npos ? kFixedData
                                                          : input.substr(cut + separator.size()));

    mapFunctionCode = 0;
    std::unique_ptr<data> d;
    if (size > 0 && (bytes[0] & 1)) {
        d = std::make_unique<data_embryo>();
    } else {
        d = std::make_unique<data>();
    }
    try {
        loadDataSet(map_text, *d, data_text, "map.txt", "data.txt");
        exercise(*d);
    } catch (const Failure&) {
        // A refused file: the expected outcome for most inputs.
    }
    return 0;
}

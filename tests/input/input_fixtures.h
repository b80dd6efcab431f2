#pragma once

#include <memory>
#include <string>

#include "input/data.h"
#include "input/genet_func.h"
#include "input/readers.h"
#include "tests/support/test_support.h"

// Two chromosomes with 3 and 2 markers.
inline const char* const kExampleMap = R"(_Chromosomes 2
_MarkerNumbers 3 2
_DistanceUnit cM
_MapFunction K
*MapBegin*
Marker Chr1 Chr2
1 0 0
2 12.5 20.1
3 8.2
*MapEnd*
)";

// Two mothers, three offspring, five markers, one trait with one missing value.
inline const char* const kExampleData = R"(_Population F2
_Mode ENDOSPERM
_Genotypes 2 3
_Observations 4
_TotalMarker 5
_TraitNumber 1
_MarkerCode P1=A P2=B F1=H
_Environments no
_Replications no
*MarkerBegin*
ind m1 m2 m3 m4 m5;
S1 A H H B .;
S2 H H A A B;
S3 B B . H H;
*MarkerEnd*
*Ma_MarkerBegin*
ma m1 m2 m3 m4 m5;
M1 H H A B H;
M2 A H H H B;
*Ma_MarkerEnd*
*TraitBegin*
ma ind gen weight;
M1 S1 BC1 2.5;
M1 S2 BC1 2.7;
M2 S3 BC2 .;
M2 S1 BC2 3.1;
*TraitEnd*
)";

// text with the first occurrence of from replaced by to (from must occur).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("fixture lacks " + from);
    return text.replace(at, from.size(), to);
}

// A data set of the given class loaded from the two texts in a fresh directory.
template <class Model = data>
std::unique_ptr<data> load_texts(const std::string& map_text, const std::string& data_text) {
    TempDir dir;
    auto d = std::make_unique<Model>();
    loadDataSet(dir.write("map.txt", map_text), *d, dir.write("data.txt", data_text));
    return d;
}

// The failure text of loading the two texts, or "<no failure>".
inline std::string load_failure(const std::string& map_text, const std::string& data_text) {
    mapFunctionCode = 0;
    return failure_text([&] { load_texts(map_text, data_text); });
}

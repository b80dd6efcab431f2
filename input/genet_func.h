#pragma once

// Map function chosen by the map file's _MapFunction line: 0 Haldane ("H"), 1 "HW", 2 Kosambi
// ("K"). Starts at 0 and is only set by readMapFile. One per thread, so that analyses of
// different maps can run side by side in one process; a helper thread working for an analysis
// must first take the code of the thread that read its map.
extern thread_local int mapFunctionCode;

// Distances are in cM; results are recombination fractions.
namespace GenetFunc {
double haldance(double d);
double haldance_wadington(double d);
// Dispatches on mapFunctionCode.
double r(double d);
}  // namespace GenetFunc

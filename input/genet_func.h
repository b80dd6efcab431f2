#pragma once

// Map function chosen by the map file's _MapFunction line: 0 Haldane ("H"), 1 "HW", 2 Kosambi
// ("K"). Process-wide; starts at 0 and is only set by readMapFile.
extern int mapFunctionCode;

// Distances are in cM; results are recombination fractions.
namespace GenetFunc {
double haldance(double d);
double haldance_wadington(double d);
// Dispatches on mapFunctionCode.
double r(double d);
}  // namespace GenetFunc

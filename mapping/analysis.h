#pragma once

#include <memory>

#include "mapping/mcim.h"

class data;
struct Settings;

// The mapping object of the variant that the data set's environment count and _map_epistasis
// choose, holding the selection object of the same variant. The data set is borrowed and must
// outlive the result.
std::unique_ptr<MCIM> new_analysis(const data& data_set, const Settings& s);

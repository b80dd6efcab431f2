#pragma once

#include <string>
#include <vector>

#include "power/study.h"

// An SVG picture of the detection rate of every planted QTL against the design values, with bars
// of one binomial standard error, and the share of replicates with a false positive as a dashed
// line. Values that all read as numbers are placed to scale, others side by side in their order.
std::string power_curve_svg(const std::string& key, const std::vector<DesignResult>& designs);

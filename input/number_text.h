#pragma once

#include <string>

// The number conversions of the input files: the leading numeric part of a token counts and a
// token without one gives 0, as with atoi and atof. Integers beyond the int range saturate
// instead of being undefined.
int integer_of(const std::string& token);
double real_of(const std::string& token);

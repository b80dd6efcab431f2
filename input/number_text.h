#pragma once

#include <string>

// The number conversions of the input files: the leading numeric part of a token counts and a
// token without one gives 0, as with atoi and atof. Integers beyond the int range saturate
// instead of being undefined.
int integer_of(const std::string& token);
double real_of(const std::string& token);
// True when token starts with a number that real_of reads; false for texts it reads as 0 for want
// of one ("n/a", "-", "").
bool starts_with_number(const std::string& token);

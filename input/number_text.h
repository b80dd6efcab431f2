#pragma once

#include <string>

// The number conversions of the input files: the leading numeric part of a token counts and a
// token without one gives 0, as with atoi and atof. Integers beyond the int range saturate
// instead of being undefined.
int integer_of(const std::string& token);
double real_of(const std::string& token);
// The number at the start of token that real_of reads ("12.5" of "12.5cM"); "" for texts it reads
// as 0 for want of one ("n/a", "-", "").
std::string leading_number(const std::string& token);

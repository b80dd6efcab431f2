/*
 * Converts token text through strtoll and strtod, which stop at the first character that doesn't
 * fit.
 */
#include "input/number_text.h"

#include <climits>
#include <cstdlib>

int integer_of(const std::string& token) {
    const long long v = std::strtoll(token.c_str(), nullptr, 10);
    // strtoll clamps to its own range first, so longer digit strings saturate too.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double real_of(const std::string& token) {
    return std::strtod(token.c_str(), nullptr);
}

std::string leading_number(const std::string& token) {
    char* end = nullptr;
    std::strtod(token.c_str(), &end);
    // Without a number, end is the token's start and the length 0.
    return token.substr(0, static_cast<std::size_t>(end - token.c_str()));
}

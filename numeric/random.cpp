#include "numeric/random.h"

#include <cmath>

namespace {

constexpr int kMultiplier = 16807;
constexpr int kModulus = 2147483647;
constexpr int kQuotient = 127773;  // kModulus / kMultiplier
constexpr int kRemainder = 2836;   // kModulus % kMultiplier
constexpr int kTableSize = 32;
constexpr int kTableDivisor = 1 + (kModulus - 1) / kTableSize;
constexpr double kScale = 4.656612875245797e-10;
constexpr double kBelowOne = 0.9999999999999997;

// Shared by every caller of one thread on purpose: a restart from a seed <= 0 restarts every
// caller's sequence. One per thread, so that analyses running side by side each draw exactly the
// sequence they would draw alone.
struct Generator {
    int table[kTableSize] = {};
    int last = 0;
};
thread_local Generator generator;

struct GaussianCache {
    bool present = false;
    double value = 0.0;
};
thread_local GaussianCache gaussian;

// s = 16807 s mod (2^31 - 1), split so that no product leaves 32 bits.
void step(int& s) {
    const int k = s / kQuotient;
    s = kMultiplier * (s - k * kQuotient) - kRemainder * k;
    if (s < 0) s += kModulus;
}

}  // namespace

double uniform_deviate(int& seed) {
    if (seed <= 0 || generator.last == 0) {
        // -seed computed wide: the most negative int has no positive counterpart. It starts like
        // -1 (2^31 is 1 modulo 2^31 - 1); clamped to 2^31 - 1 it would step to the fixed point 0.
        const long long flipped = -static_cast<long long>(seed);
        seed = flipped < 1 || flipped > kModulus ? 1 : static_cast<int>(flipped);
        for (int j = kTableSize + 7; j >= 0; --j) {
            step(seed);
            if (j < kTableSize) generator.table[j] = seed;
        }
        generator.last = generator.table[0];
    }
    step(seed);
    const int j = generator.last / kTableDivisor;
    generator.last = generator.table[j];
    generator.table[j] = seed;
    const double u = kScale * generator.last;
    return u >= kBelowOne ? kBelowOne : u;
}

double normal_deviate(int& seed) {
    if (seed < 0) {
        gaussian.present = false;
    } else if (gaussian.present) {
        gaussian.present = false;
        return gaussian.value;
    }
    double w1, w2, r;
    do {
        w1 = 2.0 * uniform_deviate(seed) - 1.0;
        w2 = 2.0 * uniform_deviate(seed) - 1.0;
        r = w1 * w1 + w2 * w2;
    } while (r >= 1.0 || r == 0.0);
    const double f = std::sqrt(-2.0 * std::log(r) / r);
    gaussian.value = w1 * f;
    gaussian.present = true;
    return w2 * f;
}

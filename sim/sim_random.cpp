#include "sim/sim_random.h"

#include <cmath>

double SimRandom::uniform() {
    // The top 53 bits make every double of the form k / 2^53 equally likely.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

bool SimRandom::chance(double probability) {
    if (probability <= 0.0) return false;
    if (probability >= 1.0) return true;
    return uniform() < probability;
}

int SimRandom::below(int n) {
    const int k = static_cast<int>(uniform() * n);
    return k < n ? k : n - 1;
}

double SimRandom::normal() {
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    // Marsaglia's polar method: two deviates per accepted point of the unit disc.
    double u, v, s;
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * f;
    has_spare_ = true;
    return u * f;
}

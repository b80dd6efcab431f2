#pragma once

#include <cstdint>
#include <random>

// The simulator's own random source. The engine's bits are fixed by the standard; the conversions
// to uniform and normal deviates are ours, so one seed gives one sequence with every library.
class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed) : engine_(seed) {}
    double uniform();                 // [0, 1)
    bool chance(double probability);  // true with the given probability
    int below(int n);                 // 0 .. n-1, n >= 1
    double normal();                  // standard normal deviate

private:
    std::mt19937_64 engine_;
    bool has_spare_ = false;
    double spare_ = 0.0;
};

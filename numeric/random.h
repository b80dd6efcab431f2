#pragma once

// The shuffles built on this generator are MatFunc::ShuffleVec, declared with the rest of MatFunc.
#include "numeric/mat_func.h"

// Every random sequence of the program starts from this seed.
constexpr int kFixedSeed = -5251949;

// One uniform deviate in (0, 1) from the shuffled multiplicative generator of the calling thread
// (each thread has its own table). A seed <= 0 restarts the generator from it (for every caller
// on the thread); afterwards seed holds the state.
double uniform_deviate(int& seed);

// One standard normal deviate by the polar method; every second call returns the deviate cached
// by the call before. A negative seed discards the cache before drawing.
double normal_deviate(int& seed);

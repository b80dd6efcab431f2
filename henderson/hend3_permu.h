#pragma once

#include "henderson/hend3_mt.h"
#include "numeric/vector.h"

// Permutation null statistics: FitBase replaces the response by its base-model residuals r and
// adds T fixed-seed permutations of r, so TestAll gives F[0] for r and F[1..T] under the null.
// After FitBase the stack is empty and the responses are owned by the object.
class Hend3_Permu final : public Hend3_MT {
public:
    // T >= 1 permutations.
    explicit Hend3_Permu(int T);
    ~Hend3_Permu() override;
    // One-way: residualizes the first response on the stacked base and builds the permutation set.
    void FitBase() override;

    int permutation_count() const { return _T; }

private:
    int _T;
    Vector _residual;  // response 0, also the first response of FTest
    Vector _block;     // panels of r, then permutation 1 ... T (see Hend3_MT::bind_panels)
};

// The experiment-wise critical F from the permutation maxima (one per permutation, largest F over
// all test positions): the mean of the sorted maxima at idx - 1 and idx, idx = (int)((1 - alpha)
// T) kept within [1, T - 1]; a single maximum is returned as it is, none gives 0. maxima is
// sorted ascending in place.
double permutation_critical_F(Vector& maxima, double alpha);

#include <cstddef>
#include <utility>

#include "app/failure.h"
#include "numeric/mat_func.h"
#include "numeric/random.h"

namespace {

// Integer part of u * n; u < 1, the clamp only guards rounding for huge n.
std::size_t draw_index(int& seed, std::size_t n) {
    const std::size_t k = static_cast<std::size_t>(uniform_deviate(seed) * static_cast<double>(n));
    return k < n ? k : n - 1;
}

}  // namespace

namespace MatFunc {

void ShuffleVec(const Vector& v, int times, Matrix& result) {
    const std::size_t n = v.size();
    if (n < 2)
        throw Failure(
            "The size of vector to be shuffled should not be less than 2! MatFunc::ShuffleVec");
    int seed = kFixedSeed;
    if (times <= 0) {
        result.clear();
        return;
    }
    // Every row is overwritten; rows left by the previous call keep their memory.
    result.resize(static_cast<std::size_t>(times));
    for (std::size_t t = 0; t < result.size(); ++t) {
        result[t].assign(v.begin(), v.end());
        double* row = result[t].data();
        for (std::size_t j = 0; j < n; ++j) std::swap(row[j], row[draw_index(seed, n)]);
    }
}

void ShuffleVec(const Matrix& groups, int times, Matrix& result) {
    int seed = kFixedSeed;
    const auto fail = [&result](const char* text) {
        result.clear();
        throw Failure(text);
    };
    if (times <= 0) {
        result.clear();
        return;
    }
    // Checked once up front; a position outside groups[0] would write outside the copy. A group
    // of one is never read, and a position counts by its integer part, as the exchange takes it.
    if (groups.empty())
        fail("The size of vector to be shuffled should not be empty! MatFunc::ShuffleVec");
    const double size = static_cast<double>(groups[0].size());
    for (std::size_t g = 1; g < groups.size(); ++g) {
        if (groups[g].empty())
            fail("The size of vector to be shuffled should not be empty! MatFunc::ShuffleVec");
        if (groups[g].size() == 1) continue;
        for (double position : groups[g])
            if (!(position > -1.0 && position < size))
                fail("The position to be shuffled is out of range! MatFunc::ShuffleVec");
    }
    // Every row is overwritten; rows left by the previous call keep their memory.
    result.resize(static_cast<std::size_t>(times));
    for (std::size_t t = 0; t < result.size(); ++t) {
        result[t].assign(groups[0].begin(), groups[0].end());
        double* row = result[t].data();
        for (std::size_t g = 1; g < groups.size(); ++g) {
            const Vector& group = groups[g];
            const std::size_t m = group.size();
            if (m == 1) continue;
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t r = draw_index(seed, m);
                const std::size_t a = static_cast<std::size_t>(group[i]);
                const std::size_t b = static_cast<std::size_t>(group[r]);
                // The value leaving a arrives at b as its integer part (the values are indices).
                const double moved = static_cast<double>(static_cast<long long>(row[a]));
                row[a] = row[b];
                row[b] = moved;
            }
        }
    }
}

}  // namespace MatFunc

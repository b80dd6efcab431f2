/*
 * Turns interval numbers and step sizes into test points, chromosome positions and peak windows,
 * keeping no state between calls.
 */
#include "mapping/scan_steps.h"

#include "input/data.h"

namespace ScanSteps {

double interval_length(const data& d, int interval) {
    return d.intervalLength(d.chromosomeOf(interval), d.indexInChromosome(interval) + 1);
}

void test_offsets(double length, double walk, Vector& offsets) {
    offsets.clear();
    // A positive length needs a positive walk or the loop never ends; length 2 with walk 1 gives 0
    // and 1.
    for (double x = 0; x < length; x += walk) offsets.push_back(x);
}

double point_position(const data& d, int interval, double offset) {
    return d.markerPosition(d.chromosomeOf(interval), d.indexInChromosome(interval)) + offset;
}

std::size_t window_steps(double filter_window, double walk, std::size_t count) {
    const double steps = filter_window / walk;
    // Comparing as doubles first keeps an oversized or infinite ratio out of the integer
    // conversion.
    return steps < static_cast<double>(count) ? static_cast<std::size_t>(steps) : count;
}

void point_window(const std::vector<int>& intervals, std::size_t e, std::size_t steps,
                  std::size_t& left, std::size_t& right) {
    const std::size_t n = intervals.size();
    // Adding steps to the left side avoids e - steps, which would wrap around when e is 2 and
    // steps 5.
    left = e;
    while (left > 0 && left - 1 + steps >= e && adjacent(intervals, left - 1)) --left;
    right = e;
    while (right + 1 < n && right + 1 <= e + steps && adjacent(intervals, right)) ++right;
}

}  // namespace ScanSteps

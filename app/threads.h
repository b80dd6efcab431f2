#pragma once

#include <cstddef>
#include <functional>

// The process-wide thread count of the parallel stages (the scans, the selection's interval and
// pair scans, the jackknife replicates, independent traits). Results never depend on it: every
// unit of work computes what it computes on one thread, and results are combined in a fixed order.
namespace Threads {

// The cores this process may run on: its scheduler affinity, lowered to the cgroup's CPU quota
// (rounded up) where one is set; at least 1.
int available_cores();

// The count the parallel stages use: available_cores() until set_count says otherwise.
int count();

// n >= 1 sets the count (the command line's --threads N); n <= 0 goes back to available_cores().
void set_count(int n);

// Threads a run of units would use: min(count(), units), at least 1. Inside a worker the count is
// that worker's share of its run's threads: a run of k units on t threads gives each worker t / k
// of them (the first t % k workers one more), so nested runs use the threads the outer one leaves.
int workers_for(std::size_t units);

// Calls body(unit, worker) once for every unit in [0, units), on workers_for(units) threads; the
// calling thread is worker 0, worker < workers_for(units), so per-worker scratch can be indexed by
// it. Units are handed out in ascending order and nothing is combined here: the caller stores
// each unit's result in its own place. When units fail, the failure of the lowest failing unit is
// raised once every thread has stopped (units above it may be skipped), as a serial run would
// raise it. Called inside a worker, it runs on that worker's share of the threads.
void parallel_for(std::size_t units, const std::function<void(std::size_t unit, int worker)>& body);

}  // namespace Threads

#include "app/threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

std::atomic<int> chosen_count{0};  // 0: available_cores()

// Inside a worker: the threads its own runs may use (its share of the run it works for); 0 outside.
thread_local int worker_share = 0;

// Threads a run started on this thread may use.
int threads_here() {
    return worker_share > 0 ? worker_share : Threads::count();
}

// Cores allowed by a CFS quota of quota microseconds per period, rounded up; 0 when unlimited or
// unreadable.
int quota_cores(double quota, double period) {
    if (!(quota > 0) || !(period > 0)) return 0;
    return static_cast<int>(std::ceil(quota / period));
}

int cgroup_quota_cores() {
    {  // cgroup v2: "max 100000" or "<quota> <period>"
        std::ifstream in("/sys/fs/cgroup/cpu.max");
        std::string quota;
        double period = 0;
        if (in >> quota >> period)
            return quota == "max" ? 0 : quota_cores(std::atof(quota.c_str()), period);
    }
    std::ifstream quota_in("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    std::ifstream period_in("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    double quota = 0, period = 0;
    if (quota_in >> quota && period_in >> period) return quota_cores(quota, period);
    return 0;
}

int affinity_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

namespace Threads {

int available_cores() {
    static const int cores = [] {
        int n = affinity_cores();
        const int quota = cgroup_quota_cores();
        if (quota > 0) n = std::min(n, quota);
        return std::max(n, 1);
    }();
    return cores;
}

int count() {
    const int n = chosen_count.load();
    return n > 0 ? n : available_cores();
}

void set_count(int n) {
    chosen_count.store(n > 0 ? n : 0);
}

int workers_for(std::size_t units) {
    if (units <= 1) return 1;
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads_here()), units));
}

void parallel_for(std::size_t units, const std::function<void(std::size_t, int)>& body) {
    const int pool = threads_here();
    const int workers = workers_for(units);
    if (workers <= 1) {
        for (std::size_t u = 0; u < units; ++u) body(u, 0);
        return;
    }
    // The threads are dealt out among the workers, so that a run with fewer units than threads
    // leaves the rest to the runs its units start.
    auto share_of = [&](int worker) { return pool / workers + (worker < pool % workers ? 1 : 0); };
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failed{units};
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto work = [&](int worker) {
        const int outer_share = worker_share;
        worker_share = share_of(worker);
        while (true) {
            const std::size_t u = next.fetch_add(1);
            if (u >= units || u > first_failed.load()) break;
            try {
                body(u, worker);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failure_lock);
                if (u < first_failed.load()) {
                    first_failed.store(u);
                    failure = std::current_exception();
                }
            }
        }
        worker_share = outer_share;
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers - 1));
    for (int w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work, w);
        } catch (const std::exception&) {
            break;  // the threads already started, and this one, share the units
        }
    }
    work(0);
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace Threads

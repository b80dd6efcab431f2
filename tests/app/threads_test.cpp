/*
 * Checks how Threads picks a worker count, deals units out, reports failures and divides its
 * threads between nested runs. The fixture pins the count to four, so the expected figures don't
 * depend on the machine.
 */
#include "app/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/failure.h"
#include "tests/support/test_support.h"

namespace {

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { Threads::set_count(4); }
    // The count is static state that outlives the test; 0 hands it back to the number of cores.
    void TearDown() override { Threads::set_count(0); }
};

TEST_F(ThreadsTest, CountFollowsTheSetterAndFallsBackToTheCores) {
    EXPECT_EQ(Threads::count(), 4);
    EXPECT_EQ(Threads::workers_for(2), 2);
    // No units still gives one worker, so the result is never zero here.
    EXPECT_EQ(Threads::workers_for(0), 1);
    Threads::set_count(0);
    EXPECT_GE(Threads::available_cores(), 1);
    EXPECT_EQ(Threads::count(), Threads::available_cores());
}

TEST_F(ThreadsTest, EveryUnitRunsOnceOnAWorkerOfItsRange) {
    const std::size_t units = 1000;
    // Each unit writes only its own element, so the workers need no lock.
    std::vector<int> runs(units, 0), worker_of(units, -1);
    const int workers = Threads::workers_for(units);
    Threads::parallel_for(units, [&](std::size_t u, int worker) {
        ++runs[u];
        worker_of[u] = worker;
    });
    for (std::size_t u = 0; u < units; ++u) {
        EXPECT_EQ(runs[u], 1) << u;
        EXPECT_TRUE(worker_of[u] >= 0 && worker_of[u] < workers) << u;
    }
}

TEST_F(ThreadsTest, TheLowestFailingUnitIsRaised) {
    std::atomic<int> ran{0};
    const std::string text = failure_text([&] {
        Threads::parallel_for(200, [&](std::size_t u, int) {
            ++ran;
            // Either unit may throw first, depending on scheduling, yet 37 must be the one
            // reported.
            if (u == 37 || u == 150) throw Failure("unit " + std::to_string(u));
        });
    });
    EXPECT_EQ(text, "unit 37");
    // Units 0 to 37 make 38 runs: 37 is known to be the lowest failure only once all units below
    // it have run.
    EXPECT_GE(ran.load(), 38);
}

TEST_F(ThreadsTest, ARunInsideAWorkerUsesThatWorkersShareOfTheThreads) {
    // Four threads dealt out among the outer workers: the first ones take the remainder.
    const struct {
        std::size_t outer_units;
        std::vector<int> shares;
    } cases[] = {{4, {1, 1, 1, 1}}, {3, {2, 1, 1}}, {2, {2, 2}}, {1, {4}}};
    // With three outer workers, 4 / 3 gives one thread each and the remainder goes to worker 0: 2,
    // 1, 1.
    for (const auto& c : cases) {
        std::vector<int> seen(c.shares.size(), -1), largest(c.shares.size(), -1);
        int checked = 0;
        Threads::parallel_for(c.outer_units, [&](std::size_t, int w) {
            const std::size_t outer = static_cast<std::size_t>(w);
            // Ten units exceed every share, so the result is the share itself and not the unit
            // count.
            seen[outer] = Threads::workers_for(10);
            std::atomic<int> top{0};
            Threads::parallel_for(10, [&](std::size_t, int worker) {
                int now = top.load();
                // Keeps the highest worker number seen; a failed exchange reloads now, and the
                // loop ends once another thread has stored one as high.
                while (worker > now && !top.compare_exchange_weak(now, worker)) {
                }
            });
            largest[outer] = top.load();
        });
        for (std::size_t w = 0; w < c.shares.size(); ++w) {
            if (seen[w] < 0) continue;  // this worker found no unit left
            EXPECT_EQ(seen[w], c.shares[w]) << c.outer_units << " outer units, worker " << w;
            EXPECT_LT(largest[w], c.shares[w]) << c.outer_units << " outer units, worker " << w;
            ++checked;
        }
        // Guards against a pass in which every worker was skipped.
        EXPECT_GT(checked, 0);
    }
}

}  // namespace

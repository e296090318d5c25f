#include "runtime/parallel/WorkerPool.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kestrune::runtime;

namespace {

// Runs `count` tasks and returns how often each index ran.
std::vector<int> timesRun(WorkerPool& pool, std::int64_t count)
{
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    pool.run(count, [&](std::int64_t i) { runs[static_cast<std::size_t>(i)].fetch_add(1); });
    std::vector<int> result;
    for (auto& r : runs)
        result.push_back(r.load());
    return result;
}

} // namespace

TEST(WorkerPoolTest, RunsEveryTaskExactlyOnceForAnyCountAndPoolSize)
{
    for (int threads : {1, 2, 4}) {
        WorkerPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        // Many jobs in a row: each must see its own tasks, never a stale job's.
        for (int round = 0; round < 200; ++round) {
            for (std::int64_t count : {0, 1, 2, 3, 7, 64, 1000}) {
                const auto runs = timesRun(pool, count);
                for (std::size_t i = 0; i < runs.size(); ++i)
                    ASSERT_EQ(runs[i], 1) << "threads " << threads << " count " << count << " task " << i;
            }
        }
    }
}

TEST(WorkerPoolTest, RethrowsTheFirstFailureAndStaysUsable)
{
    WorkerPool pool(3);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.run(100,
                          [&](std::int64_t i) {
                              ran.fetch_add(1);
                              if (i == 5)
                                  throw std::runtime_error("task failed");
                          }),
                 std::runtime_error);
    EXPECT_GE(ran.load(), 1);
    const auto runs = timesRun(pool, 50);
    for (int r : runs)
        EXPECT_EQ(r, 1);
}

TEST(WorkerPoolTest, NestedAndConcurrentJobsRunWithoutDeadlock)
{
    WorkerPool pool(2);
    // A job started inside a task runs on that task's thread.
    std::atomic<int> inner{0};
    pool.run(8, [&](std::int64_t) {
        EXPECT_TRUE(WorkerPool::insideTask());
        pool.run(8, [&](std::int64_t) { inner.fetch_add(1); });
    });
    EXPECT_EQ(inner.load(), 64);
    EXPECT_FALSE(WorkerPool::insideTask());

    // Two threads starting jobs at once: the one that finds the pool busy runs its job alone.
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 100; ++round)
                pool.run(16, [&](std::int64_t) { total.fetch_add(1); });
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(total.load(), 3 * 100 * 16);
}

TEST(WorkerPoolTest, RangesCoverTheWholeIntervalInGranules)
{
    for (std::int64_t total : {1, 5, 16, 100, 1001}) {
        for (std::int64_t pieces : {1, 3, 8, 5000}) {
            std::vector<std::atomic<int>> covered(static_cast<std::size_t>(total));
            std::atomic<bool> misaligned{false};
            parallelRanges(total, pieces, 4, [&](std::int64_t first, std::int64_t last) {
                if (first % 4 != 0 || first >= last)
                    misaligned = true;
                for (std::int64_t i = first; i < last; ++i)
                    covered[static_cast<std::size_t>(i)].fetch_add(1);
            });
            EXPECT_FALSE(misaligned.load());
            for (std::int64_t i = 0; i < total; ++i)
                ASSERT_EQ(covered[static_cast<std::size_t>(i)].load(), 1) << total << " in " << pieces << " pieces";
        }
    }
}

TEST(WorkerPoolTest, StopsCleanlyWhateverItsWorkersHaveSeen)
{
    // Workers may start after the pool has published jobs, or after it has already begun to stop;
    // the destructor must still find every one of them (a hang fails this test by its time-out).
    for (int round = 0; round < 300; ++round) {
        WorkerPool pool(3);
        if (round % 2 == 0) {
            const auto runs = timesRun(pool, 5);
            for (int r : runs)
                ASSERT_EQ(r, 1);
        }
    }
}

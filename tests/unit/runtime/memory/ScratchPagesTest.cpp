#include "runtime/memory/ScratchPages.h"
#include "runtime/parallel/WorkerPool.h"
#include "support/ResidentMemory.h"

#include <cstring>
#include <gtest/gtest.h>
#include <latch>

using namespace kestrune::runtime;
using kestrune::testing::residentMegabytes;

namespace {

constexpr std::size_t scratchBytes = std::size_t{48} << 20;

std::byte* fillScratch()
{
    thread_local ScratchPages scratch;
    auto* bytes = static_cast<std::byte*>(scratch.atLeast(scratchBytes));
    std::memset(bytes, 1, scratchBytes);
    return bytes;
}

// Runs one task on the calling thread and one on the pool's worker: each waits for the other.
template <class Task>
void onBothThreads(WorkerPool& pool, Task task)
{
    std::latch met(2);
    pool.run(2, [&](std::int64_t) {
        task();
        met.arrive_and_wait();
    });
}

} // namespace

TEST(ScratchPagesTest, ReleaseGivesBackTheCallersPagesAtOnceAndTheWorkersBeforeTheirNextJob)
{
    WorkerPool pool(2);
    const double before = residentMegabytes();
    onBothThreads(pool, [] { fillScratch(); });
    EXPECT_GT(residentMegabytes() - before, 90.0);

    releaseScratch();
    const double afterRelease = residentMegabytes() - before;
    EXPECT_GT(afterRelease, 40.0) << "the worker gives its pages back only when it takes a job";
    EXPECT_LT(afterRelease, 75.0); // the address sanitizer's shadow of the pages stays

    onBothThreads(pool, [] {});
    EXPECT_LT(residentMegabytes() - before, 25.0);

    // Scratch grows again after a release, and a later job without a request keeps it.
    onBothThreads(pool, [] { EXPECT_EQ(fillScratch()[scratchBytes - 1], std::byte{1}); });
    onBothThreads(pool, [] {});
    EXPECT_GT(residentMegabytes() - before, 90.0);
    releaseScratch();
    onBothThreads(pool, [] {});
}

#include "core/async/SerialExecutor.h"
#include "core/async/Clock.h"
#include "core/async/RunUntilDone.h"
#include "core/async/Sleep.h"
#include "core/async/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kLimit = 10s;

void waitForWakeUps(const ManualClock& clock, std::size_t count)
{
    ASSERT_TRUE(runEventLoopUntil([&] { return clock.pendingWakeUps() == count; }, kLimit));
}

// Parameters, unlike a lambda's captures, live in the coroutine frame.
Task<int> signedSleep(Clock& clock, int i)
{
    co_return co_await sleepUnlessCancelled(clock, 100s) ? i : -i;
}

} // namespace

TEST(SerialExecutor, RunsOnItsWorkerAndResumesTheAwaiterOnTheMainThread)
{
    SerialExecutor executor("test");
    const auto mainThread = std::this_thread::get_id();
    std::thread::id operationThread;
    auto caller = [&]() -> Task<std::string> {
        auto operation = [&] {
            operationThread = std::this_thread::get_id();
            return 41;
        };
        const int value = co_await executor.run(operation);
        const bool backOnMain = std::this_thread::get_id() == mainThread;
        co_return std::to_string(value + 1) + (backOnMain ? " on main" : " elsewhere");
    };
    EXPECT_EQ(runUntilDone(caller(), kLimit), "42 on main");
    EXPECT_NE(operationThread, mainThread);
}

TEST(SerialExecutor, RunsOneOperationAtATime)
{
    SerialExecutor executor("test");
    std::atomic<int> active = 0;
    std::atomic<int> mostActive = 0;
    std::vector<int> order; // touched only on the worker
    std::vector<Task<>> operations;
    for (int i = 0; i < 20; ++i) {
        operations.push_back(executor.run([&, i] {
            mostActive = std::max(mostActive.load(), ++active);
            order.push_back(i);
            std::this_thread::yield();
            --active;
        }));
    }
    for (const Task<>& operation : operations)
        runUntilDone(operation, kLimit);
    EXPECT_EQ(mostActive.load(), 1);
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(SerialExecutor, OperationsInterleaveAtSuspensionPoints)
{
    ManualClock clock;
    SerialExecutor executor("test");
    std::vector<std::string> log; // touched only on the worker
    Task<> slow = executor.run([&]() -> Task<> {
        log.push_back("slow starts");
        co_await sleep(clock, 1s);
        log.push_back("slow ends");
    });
    Task<> quick = executor.run([&] { log.push_back("quick"); });
    runUntilDone(quick, kLimit);
    waitForWakeUps(clock, 1);
    clock.advance(1s);
    runUntilDone(slow, kLimit);
    EXPECT_EQ(log, (std::vector<std::string>{"slow starts", "quick", "slow ends"}));
}

TEST(SerialExecutor, ExceptionCrossesTheHopBack)
{
    SerialExecutor executor("test");
    const auto mainThread = std::this_thread::get_id();
    auto caller = [&]() -> Task<std::string> {
        try {
            co_await executor.run([]() -> Task<int> {
                throw std::runtime_error("engine failed");
                co_return 0;
            });
        } catch (const std::runtime_error& error) {
            co_return std::string(error.what())
                + (std::this_thread::get_id() == mainThread ? " (main)" : "");
        }
        co_return "no exception";
    };
    EXPECT_EQ(runUntilDone(caller(), kLimit), "engine failed (main)");
}

TEST(SerialExecutor, HopsToTheMainThreadAndBack)
{
    SerialExecutor executor("test");
    const auto mainThread = std::this_thread::get_id();
    Task<std::vector<bool>> operation = executor.run([&]() -> Task<std::vector<bool>> {
        std::vector<bool> onMain{std::this_thread::get_id() == mainThread};
        co_await resumeOnMainThread();
        onMain.push_back(std::this_thread::get_id() == mainThread);
        co_await resumeOn(executor.executor());
        onMain.push_back(std::this_thread::get_id() == mainThread);
        onMain.push_back(executor.isCurrent());
        co_return onMain;
    });
    EXPECT_EQ(runUntilDone(operation, kLimit), (std::vector<bool>{false, true, false, true}));
}

TEST(SerialExecutor, CancellingTheCallerCancelsTheOperation)
{
    ManualClock clock;
    SerialExecutor executor("test");
    Task<int> operation = executor.run([&]() -> Task<int> {
        co_await sleep(clock, 10s);
        co_return 1;
    });
    waitForWakeUps(clock, 1);
    operation.cancel();
    EXPECT_THROW(runUntilDone(operation, kLimit), CancellationError);
    EXPECT_EQ(clock.pendingWakeUps(), 0u);
}

TEST(SerialExecutor, AnOperationsFrameIsGoneBeforeItsWaiterResumes)
{
    // What the operation holds (here its captures, which live in the frame) is released on the
    // worker, slowly; the main thread must not see the operation finished before that is done.
    struct SlowRelease {
        explicit SlowRelease(std::atomic<bool>& released) : released(released) { }
        std::atomic<bool>& released;
        ~SlowRelease()
        {
            std::this_thread::sleep_for(50ms);
            released = true;
        }
    };
    std::atomic<bool> released = false;
    ManualClock clock;
    SerialExecutor executor("test");
    Task<> operation = executor.run([held = std::make_shared<SlowRelease>(released),
                                     &clock]() -> Task<> { co_await sleep(clock, 1s); });
    auto waiterBody = [&]() -> Task<bool> {
        co_await operation.completion();
        co_return released.load();
    };
    Task<bool> waiter = waiterBody();
    waitForWakeUps(clock, 1);
    clock.advance(1s);
    EXPECT_TRUE(runUntilDone(waiter, kLimit));
}

TEST(SerialExecutor, DestroyedWithWorkInFlightLetsTheWorkFinish)
{
    ManualClock clock;
    auto finished = std::make_shared<std::atomic<int>>(0);
    Task<int> awaited;
    {
        SerialExecutor executor("test");
        awaited = executor.run([&clock, finished]() -> Task<int> {
            co_await sleep(clock, 1s);
            ++*finished;
            co_return 5;
        });
        // Not even awaited or kept: dropped work runs to its end as well.
        std::ignore = executor.run([&clock, finished]() -> Task<> {
            co_await sleep(clock, 2s);
            ++*finished;
        });
        waitForWakeUps(clock, 2);
    }
    clock.advance(2s);
    EXPECT_EQ(runUntilDone(awaited, kLimit), 5);
    EXPECT_TRUE(runEventLoopUntil([&] { return finished->load() == 2; }, kLimit));
}

TEST(SerialExecutor, DestroyedRightAfterQueuingStillRunsTheOperation)
{
    Task<int> awaited;
    {
        SerialExecutor executor("test");
        awaited = executor.run([] { return 9; });
    }
    EXPECT_EQ(runUntilDone(awaited, kLimit), 9);
}

// Many hops, completions and cancellations crossing threads at once: the thread sanitizer's test.
TEST(SerialExecutor, CrossThreadTrafficAndCancellation)
{
    SerialExecutor first("first");
    SerialExecutor second("second");
    ManualClock clock;
    std::vector<Task<int>> sleepers;
    std::vector<Task<int>> results;
    for (int i = 0; i < 50; ++i) {
        // A main-thread task that a worker cancels.
        sleepers.push_back(signedSleep(clock, i));
        Task<int> target = sleepers.back();
        results.push_back(first.run([&second, target, i]() -> Task<int> {
            const auto doubling = [i] { return 2 * i; };
            const int doubled = co_await second.run(doubling);
            co_await resumeOnMainThread();
            co_await resumeOn(second.executor());
            target.cancel();
            co_return doubled;
        }));
    }
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(runUntilDone(results[static_cast<size_t>(i)], kLimit), 2 * i);
        EXPECT_EQ(runUntilDone(sleepers[static_cast<size_t>(i)], kLimit), -i);
    }
    EXPECT_EQ(clock.pendingWakeUps(), 0u);
}

#include "core/async/Cancellation.h"
#include "core/async/Clock.h"
#include "core/async/RunUntilDone.h"
#include "core/async/Sleep.h"
#include "core/async/Task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kLimit = 5s;

// Sleeps with the quiet flavour and reports how it ended and what the clock said.
Task<std::string> quietSleeper(Clock& clock, Seconds duration)
{
    const bool slept = co_await sleepUnlessCancelled(clock, duration);
    co_return (slept ? "slept@" : "cancelled@") + std::to_string(clock.now().count());
}

Task<std::string> throwingSleeper(Clock& clock, Seconds duration)
{
    try {
        co_await sleep(clock, duration);
    } catch (const CancellationError&) {
        co_return "threw@" + std::to_string(clock.now().count());
    }
    co_return "slept@" + std::to_string(clock.now().count());
}

} // namespace

TEST(Cancellation, CutsShortBothSleepFlavours)
{
    for (const bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "throwing" : "quiet");
        ManualClock clock;
        Task<std::string> task = throwing ? throwingSleeper(clock, 4s) : quietSleeper(clock, 4s);
        clock.advance(1s);
        task.cancel();
        // The sleeper resumes from the event loop, at once, without the clock moving on.
        EXPECT_EQ(runUntilDone(task, kLimit),
                  std::string(throwing ? "threw@" : "cancelled@") + "1.000000");
        EXPECT_EQ(clock.pendingWakeUps(), 0u);
    }
}

TEST(Cancellation, SleepInAnAlreadyCancelledTaskEndsAtOnce)
{
    ManualClock clock;
    auto body = [&]() -> Task<std::vector<std::string>> {
        std::vector<std::string> log;
        co_await sleepUnlessCancelled(clock, 1s); // cancelled while here
        log.push_back(isCancelled() ? "flag set" : "flag clear");
        log.push_back(co_await sleepUnlessCancelled(clock, 1s) ? "slept" : "quiet");
        try {
            co_await sleep(clock, 1s);
            log.push_back("slept");
        } catch (const CancellationError&) {
            log.push_back("threw");
        }
        try {
            checkCancellation();
        } catch (const CancellationError&) {
            log.push_back("check threw");
        }
        co_return log;
    };
    Task<std::vector<std::string>> task = body();
    task.cancel();
    EXPECT_EQ(runUntilDone(task, kLimit),
              (std::vector<std::string>{"flag set", "quiet", "threw", "check threw"}));
    EXPECT_EQ(clock.now(), Seconds(0));
}

TEST(Cancellation, PropagatesToTheAwaitedTask)
{
    ManualClock clock;
    Task<std::string> inner = throwingSleeper(clock, 10s);
    auto outerBody = [&]() -> Task<std::string> {
        const std::string innerResult = co_await inner;
        co_return "outer saw " + innerResult + (isCancelled() ? " while cancelled" : "");
    };
    Task<std::string> outer = outerBody();
    clock.advance(2s);
    outer.cancel();
    EXPECT_EQ(runUntilDone(outer, kLimit), "outer saw threw@2.000000 while cancelled");
    EXPECT_TRUE(inner.isCancelled());
}

TEST(Cancellation, PropagatesThroughAChainAndRethrows)
{
    ManualClock clock;
    auto leaf = [&]() -> Task<int> {
        co_await sleep(clock, 10s);
        co_return 1;
    };
    auto middle = [&]() -> Task<int> { co_return co_await leaf() + 1; };
    auto top = [&]() -> Task<int> { co_return co_await middle() + 1; };
    Task<int> task = top();
    task.cancel();
    EXPECT_THROW(runUntilDone(task, kLimit), CancellationError);
    EXPECT_EQ(clock.pendingWakeUps(), 0u);
}

TEST(Cancellation, CancellingTheInnerTaskDoesNotCancelItsWaiter)
{
    ManualClock clock;
    Task<std::string> inner = quietSleeper(clock, 10s);
    auto outerBody = [&]() -> Task<std::string> {
        std::string result = co_await inner;
        co_return result + (isCancelled() ? " outer cancelled" : " outer not cancelled");
    };
    Task<std::string> outer = outerBody();
    inner.cancel();
    EXPECT_EQ(runUntilDone(outer, kLimit), "cancelled@0.000000 outer not cancelled");
}

TEST(Cancellation, AShieldedWaitDoesNotPassCancellationOn)
{
    // Work that must finish although its waiter gives up, such as a shutdown awaited by a task
    // that was cancelled before, or while, it waited.
    for (const bool cancelWhileWaiting : {false, true}) {
        ManualClock clock;
        auto waiterBody = [&]() -> Task<std::string> {
            co_await sleepUnlessCancelled(clock, 1s);
            const std::string cleanup = co_await quietSleeper(clock, 2s).shielded();
            co_return cleanup + (isCancelled() ? " while cancelled" : "");
        };
        Task<std::string> waiter = waiterBody();
        if (!cancelWhileWaiting)
            waiter.cancel();
        clock.advance(1.5s);
        if (cancelWhileWaiting)
            waiter.cancel();
        clock.advance(3s);
        EXPECT_EQ(runUntilDone(waiter, kLimit),
                  cancelWhileWaiting ? "slept@3.000000 while cancelled"
                                     : "slept@2.000000 while cancelled");
    }
}

TEST(Cancellation, ClockDestroyedUnderASleepEndsItAsCancelled)
{
    auto sleeper = [](Clock& clock) -> Task<bool> {
        co_return co_await sleepUnlessCancelled(clock, 5s);
    };
    Task<bool> task;
    {
        ManualClock clock;
        task = sleeper(clock);
    }
    EXPECT_FALSE(runUntilDone(task, kLimit));
}

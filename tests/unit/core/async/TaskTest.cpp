#include "core/async/Task.h"
#include "core/async/Cancellation.h"
#include "core/async/Clock.h"
#include "core/async/RunUntilDone.h"
#include "core/async/Sleep.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kLimit = 5s;

Task<int> valueAfter(Clock& clock, Seconds delay, int value, std::vector<int>* log = nullptr)
{
    co_await sleep(clock, delay);
    if (log)
        log->push_back(value);
    co_return value;
}

Task<> failAfter(Clock& clock, Seconds delay)
{
    co_await sleep(clock, delay);
    throw std::runtime_error("boom");
}

} // namespace

TEST(Task, StartsAtOnceAndRunsToItsFirstSuspension)
{
    ManualClock clock;
    std::vector<std::string> log;
    auto body = [&]() -> Task<int> {
        log.push_back("started");
        co_await sleep(clock, 1s);
        log.push_back("woke");
        co_return 7;
    };
    Task<int> task = body();
    EXPECT_EQ(log, std::vector<std::string>{"started"});
    EXPECT_FALSE(task.isDone());
    clock.advance(999ms);
    EXPECT_FALSE(task.isDone());
    clock.advance(1ms);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 7);
    EXPECT_EQ(log, (std::vector<std::string>{"started", "woke"}));
}

TEST(Task, ExceptionReachesEveryAwaiterAndResult)
{
    ManualClock clock;
    Task<> failing = failAfter(clock, 1s);
    auto awaiter = [&]() -> Task<std::string> {
        try {
            co_await failing;
        } catch (const std::runtime_error& error) {
            co_return error.what();
        }
        co_return "no exception";
    };
    Task<std::string> first = awaiter();
    Task<std::string> second = awaiter();
    clock.advance(1s);
    EXPECT_EQ(runUntilDone(first, kLimit), "boom");
    EXPECT_EQ(runUntilDone(second, kLimit), "boom");
    EXPECT_THROW(failing.result(), std::runtime_error);
}

TEST(Task, CompletionWaitsWithoutRethrowing)
{
    ManualClock clock;
    Task<> failing = failAfter(clock, 1s);
    auto waiter = [&]() -> Task<bool> {
        co_await failing.completion();
        co_return failing.isDone();
    };
    Task<bool> done = waiter();
    clock.advance(1s);
    EXPECT_TRUE(runUntilDone(done, kLimit));
}

TEST(Task, WaitersResumeInTheOrderTheyWereAdded)
{
    ManualClock clock;
    Task<int> shared = valueAfter(clock, 1s, 5);
    std::vector<int> order;
    auto waiter = [&](int id) -> Task<> {
        const int value = co_await shared;
        order.push_back(id * 10 + value);
    };
    std::vector<Task<>> waiters;
    for (int id = 1; id <= 4; ++id)
        waiters.push_back(waiter(id));
    clock.advance(1s);
    EXPECT_EQ(order, (std::vector<int>{15, 25, 35, 45}));
    // A waiter that comes after the end gets the result at once.
    Task<> late = waiter(9);
    EXPECT_TRUE(late.isDone());
    EXPECT_EQ(order.back(), 95);
}

TEST(Task, ResumptionIsQueuedNotInline)
{
    ManualClock clock;
    std::vector<std::string> log;
    Task<int> inner = valueAfter(clock, 1s, 1);
    auto outer = [&]() -> Task<> {
        co_await inner;
        log.push_back("outer resumed");
    };
    Task<> task = outer();
    // The clock resumes `inner`; `inner` completing only queues `outer`, which runs from the queue.
    clock.advance(1s);
    EXPECT_EQ(log, std::vector<std::string>{"outer resumed"});
    EXPECT_TRUE(task.isDone());
}

TEST(Task, DroppedTaskKeepsRunningToCompletion)
{
    ManualClock clock;
    std::vector<int> log;
    std::ignore = valueAfter(clock, 1s, 3, &log);
    EXPECT_EQ(clock.pendingWakeUps(), 1u);
    clock.advance(1s);
    EXPECT_EQ(log, std::vector<int>{3});
}

TEST(Task, OnCompletedRunsGlueCodeAfterTheEnd)
{
    ManualClock clock;
    Task<int> task = valueAfter(clock, 1s, 4);
    int seen = 0;
    task.onCompleted([&] { seen = task.result(); });
    clock.advance(1s);
    EXPECT_EQ(seen, 4);
}

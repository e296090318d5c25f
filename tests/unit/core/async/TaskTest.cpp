#include "core/async/Cancellation.h"
#include "core/async/Clock.h"
#include "core/async/RunUntilDone.h"
#include "core/async/Sleep.h"
#include "core/async/Task.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

Task<int> answerAfter(Clock& clock, Seconds delay, int value)
{
    co_await sleep(clock, delay);
    co_return value;
}

} // namespace

TEST(Task, RunsEagerlyAndYieldsResult)
{
    ManualClock clock;
    Task<int> task = answerAfter(clock, 1s, 42);
    EXPECT_FALSE(task.isDone());
    clock.advance(1s);
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 42);
}

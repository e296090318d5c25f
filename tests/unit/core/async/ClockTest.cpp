#include "core/async/Clock.h"
#include "core/async/RunUntilDone.h"
#include "core/async/Sleep.h"
#include "core/async/Task.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

TEST(ManualClock, RunsWakeUpsInTimeOrderAtTheirOwnTime)
{
    std::vector<std::string> log; // outlives the clock, which reports the wake-up left over
    ManualClock clock(10s);
    auto record = [&](std::string name) {
        return [&log, &clock, name](bool due) {
            log.push_back(name + (due ? "@" : " abandoned@") + std::to_string(clock.now().count()));
        };
    };
    clock.schedule(13s, record("c"));
    clock.schedule(11s, record("a"));
    clock.schedule(12s, record("b1"));
    clock.schedule(12s, record("b2")); // same deadline: in the order scheduled
    const TimerHandle cancelled = clock.schedule(11.5s, record("x"));
    cancelled.cancel();
    // A wake-up scheduled by one that runs, due within the span, runs too.
    clock.schedule(11s, [&](bool) {
        log.push_back("a2 schedules");
        clock.schedule(clock.now() + 0.5s, record("chained"));
    });
    clock.schedule(20s, record("later"));

    clock.advance(3s);
    EXPECT_EQ(log,
              (std::vector<std::string>{"a@11.000000", "a2 schedules", "chained@11.500000",
                                        "b1@12.000000", "b2@12.000000", "c@13.000000"}));
    EXPECT_EQ(clock.now(), 13s);
    EXPECT_EQ(clock.pendingWakeUps(), 1u);
    cancelled.cancel(); // harmless after the fact
}

TEST(ManualClock, CoroutinesWokenByTheClockRunBeforeTheNextWakeUp)
{
    ManualClock clock;
    std::vector<std::string> log;
    auto ticker = [&](std::string name, Seconds period, int count) -> Task<> {
        for (int i = 0; i < count; ++i) {
            co_await sleep(clock, period);
            log.push_back(name + std::to_string(clock.now().count()).substr(0, 4));
        }
    };
    Task<> fast = ticker("f", 1s, 3);
    Task<> slow = ticker("s", 1.5s, 2);
    clock.advance(10s);
    // Both are due at 3 s; the slow one scheduled its wake-up first (at 1.5 s, the fast one at 2
    // s).
    EXPECT_EQ(log, (std::vector<std::string>{"f1.00", "s1.50", "f2.00", "s3.00", "f3.00"}));
    EXPECT_TRUE(fast.isDone());
    EXPECT_TRUE(slow.isDone());
}

TEST(ManualClock, ZeroSleepDoesNotSuspend)
{
    ManualClock clock;
    auto body = [&]() -> Task<bool> { co_return co_await sleepUnlessCancelled(clock, 0s); };
    Task<bool> task = body();
    ASSERT_TRUE(task.isDone());
    EXPECT_TRUE(task.result());
}

TEST(SystemClock, WakesASleeperOnTheMainThreadAfterTheDeadline)
{
    SystemClock clock;
    const Seconds start = clock.now();
    auto body = [&]() -> Task<Seconds> {
        co_await sleep(clock, 20ms);
        co_return clock.now() - start;
    };
    EXPECT_GE(runUntilDone(body(), 5s), 20ms);
}

namespace {

// Counts the timer events the main thread delivers, except those of `ignored`.
class TimerEventCounter : public QObject {
public:
    explicit TimerEventCounter(const QObject* ignored) : m_ignored(ignored)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TimerEventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Timer && receiver != m_ignored)
            ++count;
        return false;
    }

private:
    const QObject* m_ignored;
};

} // namespace

TEST(SystemClock, OneTimerServesEverySleeperAtItsNextDeadline)
{
    // A fast ticker beside a slower poll, like the level meter beside a permission poll: each
    // wake-up costs about one timer event, however long this goes on.
    SystemClock clock;
    constexpr int ticks = 60;
    constexpr int polls = ticks / 10;
    auto ticker = [&](int count, Seconds period) -> Task<> {
        for (int i = 0; i < count; ++i)
            co_await sleep(clock, period);
    };
    QEventLoop loop;
    const TimerEventCounter counter(nullptr);
    Task<> poll = ticker(polls, 50ms);
    Task<> fast = ticker(ticks, 5ms);
    poll.onCompleted([&] {
        if (fast.isDone())
            loop.quit();
    });
    fast.onCompleted([&] {
        if (poll.isDone())
            loop.quit();
    });
    loop.exec();
    EXPECT_GE(counter.count, ticks);
    EXPECT_LE(counter.count, ticks + polls + 10);
}

TEST(SystemClock, ACancelledSleepDisarmsItsWakeUp)
{
    SystemClock clock;
    auto sleeper = [&]() -> Task<> { co_await sleepUnlessCancelled(clock, 30ms); };
    QTimer quit;
    quit.setSingleShot(true);
    QEventLoop loop;
    QObject::connect(&quit, &QTimer::timeout, &loop, &QEventLoop::quit);
    const TimerEventCounter counter(&quit);
    Task<> task = sleeper();
    task.cancel();
    quit.start(100);
    loop.exec();
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(counter.count, 0);
}

#include "core/async/Signal.h"
#include "core/async/RunUntilDone.h"
#include "core/async/SerialExecutor.h"
#include "core/async/Task.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <tuple>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kLimit = 5s;

class Emitter : public QObject {
    Q_OBJECT
public:
    int listeners(const char* signal) const { return receivers(signal); }
signals:
    void pinged();
    void changed(int value);
    void pair(int number, const QString& text);
};

} // namespace

TEST(NextSignal, YieldsTheArgumentsOfTheNextEmission)
{
    Emitter emitter;
    auto waiter = [&]() -> Task<QString> {
        co_await nextSignal(&emitter, &Emitter::pinged);
        const int value = co_await nextSignal(&emitter, &Emitter::changed);
        const auto [number, text] = co_await nextSignal(&emitter, &Emitter::pair);
        co_return QString::number(value) + QString::number(number) + text;
    };
    Task<QString> task = waiter();
    emit emitter.pinged();
    ASSERT_TRUE(
        runEventLoopUntil([&] { return emitter.listeners(SIGNAL(changed(int))) == 1; }, kLimit));
    emit emitter.changed(4);
    emit emitter.changed(5); // nobody waits any more
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return emitter.listeners(SIGNAL(pair(int, QString))) == 1; }, kLimit));
    emit emitter.pair(2, QStringLiteral("x"));
    EXPECT_EQ(runUntilDone(task, kLimit), QStringLiteral("42x"));
    EXPECT_EQ(emitter.listeners(SIGNAL(pair(int, QString))), 0);
}

TEST(NextSignal, WorksWithQtPrivateSignals)
{
    QTimer timer;
    timer.setSingleShot(true);
    auto waiter = [&]() -> Task<bool> {
        co_await nextSignal(&timer, &QTimer::timeout);
        co_return true;
    };
    Task<bool> task = waiter();
    timer.start(0);
    EXPECT_TRUE(runUntilDone(task, kLimit));
}

TEST(NextSignal, CancellationEndsTheWaitAndDisconnects)
{
    Emitter emitter;
    auto waiter = [&]() -> Task<int> {
        co_return co_await nextSignal(&emitter, &Emitter::changed);
    };
    Task<int> task = waiter();
    task.cancel();
    EXPECT_THROW(runUntilDone(task, kLimit), CancellationError);
    EXPECT_EQ(emitter.listeners(SIGNAL(changed(int))), 0);
    emit emitter.changed(1);
}

TEST(NextSignal, SenderDestroyedFirstIsAnError)
{
    auto emitter = std::make_unique<Emitter>();
    auto waiter = [&]() -> Task<> { co_await nextSignal(emitter.get(), &Emitter::pinged); };
    Task<> task = waiter();
    emitter.reset();
    EXPECT_THROW(runUntilDone(task, kLimit), SignalSenderDestroyedError);
    // Awaiting a sender that is already gone fails at once, too.
    Emitter* gone = nullptr;
    auto late = [&]() -> Task<> { co_await nextSignal(gone, &Emitter::pinged); };
    EXPECT_THROW(runUntilDone(late(), kLimit), SignalSenderDestroyedError);
}

TEST(NextSignal, SenderOnAThreadWithoutEventLoopFailsAtOnce)
{
    // A thread that was never started runs no event loop: nothing could ever listen there.
    QThread idle;
    Emitter emitter;
    emitter.moveToThread(&idle);
    auto waiter = [&]() -> Task<> { co_await nextSignal(&emitter, &Emitter::pinged); };
    Task<> task = waiter();
    ASSERT_TRUE(task.isDone());
    EXPECT_THROW(task.result(), std::logic_error);
}

TEST(NextSignal, AwaitedFromAWorkerResumesThere)
{
    Emitter emitter;
    SerialExecutor executor("test");
    Task<std::pair<int, bool>> task = executor.run([&]() -> Task<std::pair<int, bool>> {
        const int value = co_await nextSignal(&emitter, &Emitter::changed);
        co_return std::pair{value, executor.isCurrent()};
    });
    ASSERT_TRUE(
        runEventLoopUntil([&] { return emitter.listeners(SIGNAL(changed(int))) == 1; }, kLimit));
    emit emitter.changed(3);
    EXPECT_EQ(runUntilDone(task, kLimit), (std::pair{3, true}));
}

#include "SignalTest.moc"

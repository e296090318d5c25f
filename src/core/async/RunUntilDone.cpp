#include "core/async/RunUntilDone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <stdexcept>

namespace kestrune {

bool runEventLoopUntil(const std::function<bool()>& done,
                       std::optional<std::chrono::milliseconds> limit)
{
    const QDeadlineTimer deadline =
        limit ? QDeadlineTimer(*limit) : QDeadlineTimer(QDeadlineTimer::Forever);
    // A slow tick makes sure a condition changed without an event (on another thread) is seen.
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void throwRunLimitExceeded()
{
    throw std::runtime_error("the task did not finish in time");
}

} // namespace kestrune

#include "core/async/Sleep.h"

#include "core/async/Executor.h"

#include <mutex>

namespace kestrune::async_detail {

// A suspended sleep, shared by the clock's wake-up and the cancellation hook: whichever comes first
// resumes the sleeper, the other finds it finished.
class SleepWait {
public:
    SleepWait(std::coroutine_handle<> handle, ExecutorRef executor)
        : m_handle(handle),
          m_executor(std::move(executor))
    { }

    void setTimer(TimerHandle timer)
    {
        const std::lock_guard lock(m_mutex);
        m_timer = std::move(timer);
    }

    void finish(bool cancelled)
    {
        ExecutorRef executor;
        TimerHandle timer;
        {
            const std::lock_guard lock(m_mutex);
            if (m_finished)
                return;
            m_finished = true;
            m_cancelled = cancelled;
            executor = std::move(m_executor);
            timer = std::move(m_timer);
        }
        if (cancelled)
            timer.cancel();
        executor.resume(m_handle);
    }

    bool cancelled() const
    {
        const std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

private:
    mutable std::mutex m_mutex;
    std::coroutine_handle<> m_handle;
    ExecutorRef m_executor;
    TimerHandle m_timer;
    bool m_finished = false;
    bool m_cancelled = false;
};

bool SleepAwaiter::await_suspend(std::coroutine_handle<> handle,
                                 const std::shared_ptr<CancellationState>& cancellation)
{
    if (cancellation && cancellation->isCancelled()) {
        m_cancelledEarly = true;
        return false;
    }
    if (m_duration <= Seconds(0))
        return false;
    m_cancellation = cancellation;
    m_wait = std::make_shared<SleepWait>(handle, currentExecutor());
    // The wake-up and the hook may fire on other threads at once; the sleeper itself only resumes
    // once this returns, because its resumption is queued on the executor running this code.
    m_wait->setTimer(m_clock->schedule(m_clock->now() + m_duration,
                                       [wait = m_wait](bool due) { wait->finish(!due); }));
    if (cancellation && !cancellation->setHook([wait = m_wait] { wait->finish(true); }))
        m_wait->finish(true);
    return true;
}

bool SleepAwaiter::await_resume()
{
    if (m_cancellation)
        m_cancellation->clearHook();
    if (m_cancelledEarly)
        return false;
    return !m_wait || !m_wait->cancelled();
}

} // namespace kestrune::async_detail

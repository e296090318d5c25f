#include "core/async/Sleep.h"

#include "core/async/Executor.h"

#include <mutex>

namespace kestrune::async_detail {

// A suspended sleep, shared by the clock's wake-up and the cancellation hook: whichever comes first
// resumes the sleeper, the other finds it finished.
class SleepWait {
public:
    SleepWait(std::coroutine_handle<> handle, ExecutorRef executor) : handle_(handle), executor_(std::move(executor)) { }

    void setTimer(TimerHandle timer)
    {
        const std::lock_guard lock(mutex_);
        timer_ = std::move(timer);
    }

    void finish(bool cancelled)
    {
        ExecutorRef executor;
        TimerHandle timer;
        {
            const std::lock_guard lock(mutex_);
            if (finished_)
                return;
            finished_ = true;
            cancelled_ = cancelled;
            executor = std::move(executor_);
            timer = std::move(timer_);
        }
        if (cancelled)
            timer.cancel();
        executor.resume(handle_);
    }

    bool cancelled() const
    {
        const std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    mutable std::mutex mutex_;
    std::coroutine_handle<> handle_;
    ExecutorRef executor_;
    TimerHandle timer_;
    bool finished_ = false;
    bool cancelled_ = false;
};

bool SleepAwaiter::await_suspend(std::coroutine_handle<> handle,
                                 const std::shared_ptr<CancellationState>& cancellation)
{
    if (cancellation && cancellation->isCancelled()) {
        cancelledEarly_ = true;
        return false;
    }
    if (duration_ <= Seconds(0))
        return false;
    cancellation_ = cancellation;
    wait_ = std::make_shared<SleepWait>(handle, currentExecutor());
    // The wake-up and the hook may fire on other threads at once; the sleeper itself only resumes
    // once this returns, because its resumption is queued on the executor running this code.
    wait_->setTimer(clock_->schedule(clock_->now() + duration_,
                                     [wait = wait_](bool due) { wait->finish(!due); }));
    if (cancellation && !cancellation->setHook([wait = wait_] { wait->finish(true); }))
        wait_->finish(true);
    return true;
}

bool SleepAwaiter::await_resume()
{
    if (cancellation_)
        cancellation_->clearHook();
    if (cancelledEarly_)
        return false;
    return !wait_ || !wait_->cancelled();
}

} // namespace kestrune::async_detail

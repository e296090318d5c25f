#pragma once

#include "core/async/Cancellation.h"
#include "core/async/Clock.h"

#include <coroutine>
#include <memory>

namespace kestrune {

namespace async_detail {

class SleepWait;

class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Seconds duration) noexcept : clock_(&clock), duration_(duration) { }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle,
                       const std::shared_ptr<CancellationState>& cancellation);
    bool await_suspend(std::coroutine_handle<> handle) { return await_suspend(handle, nullptr); }
    // True when the time passed, false when cut short by cancellation.
    bool await_resume();

private:
    Clock* clock_;
    Seconds duration_;
    std::shared_ptr<SleepWait> wait_;
    std::shared_ptr<CancellationState> cancellation_;
    bool cancelledEarly_ = false;
};

class ThrowingSleepAwaiter : public SleepAwaiter {
public:
    using SleepAwaiter::SleepAwaiter;
    void await_resume()
    {
        if (!SleepAwaiter::await_resume())
            throw CancellationError();
    }
};

} // namespace async_detail

// `co_await sleep(clock, 2s)`: suspends the current task for `duration` of `clock`; throws
// CancellationError when the task is cancelled before or during the sleep.
inline async_detail::ThrowingSleepAwaiter sleep(Clock& clock, Seconds duration)
{
    return {clock, duration};
}

// `const bool slept = co_await sleepUnlessCancelled(clock, 2s);`: the same, but a cancellation ends
// the sleep quietly: it yields false, true when the full time passed. Name the result: GCC 12
// destroys the awaiter twice in `if (!co_await sleepUnlessCancelled(...))`.
inline async_detail::SleepAwaiter sleepUnlessCancelled(Clock& clock, Seconds duration)
{
    return {clock, duration};
}

} // namespace kestrune

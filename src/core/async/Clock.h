#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrune {

// Time in seconds; any std::chrono duration converts to it (`250ms`, `4s`).
using Seconds = std::chrono::duration<double>;

namespace async_detail {
class TimerQueue;
}

// A scheduled wake-up; cancel() is safe from any thread, also after it ran or its clock is gone.
class TimerHandle {
public:
    TimerHandle() = default;
    TimerHandle(std::weak_ptr<async_detail::TimerQueue> queue, std::uint64_t id) noexcept
        : m_queue(std::move(queue)),
          m_id(id)
    { }
    void cancel() const;

private:
    std::weak_ptr<async_detail::TimerQueue> m_queue;
    std::uint64_t m_id = 0;
};

// A monotonic clock that can wake someone up: injected wherever behaviour is timed, so tests run
// on ManualClock.
class Clock {
public:
    // `due` is true when the deadline was reached, false when the clock was destroyed first.
    using Callback = std::move_only_function<void(bool due)>;

    virtual ~Clock() = default;

    // Monotonic time since an arbitrary origin.
    virtual Seconds now() const = 0;

    // Calls `callback(true)` once now() has reached `deadline`, on the clock's own thread (see the
    // implementations); wake-ups with equal deadlines run in the order they were scheduled.
    // Thread-safe. A clock destroyed with wake-ups pending calls each with false.
    virtual TimerHandle schedule(Seconds deadline, Callback callback) = 0;
};

// Real time: the steady clock; wake-ups run on the main thread's event loop (one precise Qt
// timer, re-armed for the earliest wake-up). May be created and used on any thread.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    Seconds now() const override;
    TimerHandle schedule(Seconds deadline, Callback callback) override;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// The program's one SystemClock.
Clock& systemClock();

// Virtual time for tests. Nothing happens until advance(): it moves time forward and runs, on the
// calling thread, each wake-up at its own deadline in time order, and after each one the jobs it
// queued on the calling thread's event loop (runPendingJobs()), so a coroutine woken by the clock
// has run to its next suspension before the next wake-up, and wake-ups it schedules within the span
// run too. Work that hops to another executor (a SerialExecutor) continues there on its own.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Seconds start = Seconds(0));
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    Seconds now() const override;
    TimerHandle schedule(Seconds deadline, Callback callback) override;

    void advance(Seconds by);
    // Wake-ups scheduled and not yet run or cancelled.
    std::size_t pendingWakeUps() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kestrune

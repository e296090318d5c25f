#pragma once

// Tasks: C++20 coroutines that start at once, like the tasks of structured concurrency.
//
//     Task<QString> transcribe(Clock& clock) {
//         co_await sleep(clock, 250ms);               // throws CancellationError if cancelled
//         co_return QStringLiteral("text");
//     }
//     Task<> caller(Clock& clock) {
//         const QString text = co_await transcribe(clock);   // result, or the rethrown exception
//     }
//
// Ownership. A Task<T> is a cheap, copyable handle on a shared, reference-counted state (result or
// exception, waiters, cancellation flag). The coroutine frame holds that state too and destroys
// itself when the body ends; nothing else ever destroys a frame. So dropping every handle never
// stops or frees running work: it keeps running to completion, detached, and whatever it waits on
// holds only shared or weak references to the state involved. (The handle type is [[nodiscard]] to
// catch a forgotten co_await; to detach on purpose write `std::ignore = work();`.)
//
// Threads. A task runs on the executor it was started on (the calling thread's Qt event loop, or a
// SerialExecutor's worker) until it hops with `co_await resumeOn(...)`. Every resumption is posted
// to the executor the coroutine suspended on, never run inline by whoever completed the wait.
//
// Waiting. Any number of coroutines may await one task; they are resumed in the order they started
// waiting, each with a copy of the result (T must be copyable) or the same exception rethrown.
// `co_await task.completion()` waits for the end without the result or the exception.
//
// Cancellation is cooperative: cancel() sets the task's flag and cuts short the wait it is
// suspended on, if that wait is cancellable: a sleep on a Clock, an HTTP request, a Qt signal, or
// another task, which is then cancelled in turn (unless awaited through shielded()). Code inside
// the task sees the flag through checkCancellation() / isCancelled(). Awaiting a cancelled task
// still waits for it to finish; it then yields whatever the task produced (usually a
// CancellationError).

#include "core/async/Cancellation.h"
#include "core/async/Executor.h"

#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrune {

template <class T = void>
class Task;

namespace async_detail {

class TaskStateBase {
public:
    TaskStateBase() = default;
    TaskStateBase(const TaskStateBase&) = delete;
    TaskStateBase& operator=(const TaskStateBase&) = delete;

    bool isDone() const;

    // Queues `job` on `executor` once the task has finished (taking both). Returns false, and
    // takes nothing, when it has already finished.
    bool addWaiter(ExecutorRef& executor, Job& job);

    using Waiters = std::vector<std::pair<ExecutorRef, Job>>;

    // Marks the task finished (its result or exception is already stored) and hands back the
    // waiters, to be posted in the order they were added.
    Waiters finish();

    void setError(std::exception_ptr error) noexcept { m_error = std::move(error); }
    void rethrowIfFailed() const;

    const std::shared_ptr<CancellationState>& cancellation() const noexcept
    {
        return m_cancellation;
    }

private:
    mutable std::mutex m_mutex;
    bool m_done = false;
    std::exception_ptr m_error;
    Waiters m_waiters;
    const std::shared_ptr<CancellationState> m_cancellation = std::make_shared<CancellationState>();
};

template <class T>
class TaskState : public TaskStateBase {
public:
    template <class U>
    void setValue(U&& value)
    {
        m_value.emplace(std::forward<U>(value));
    }
    // Only after the task has finished.
    T result() const
    {
        rethrowIfFailed();
        return *m_value;
    }

private:
    std::optional<T> m_value;
};

template <>
class TaskState<void> : public TaskStateBase {
public:
    void result() const { rethrowIfFailed(); }
};

// The task whose body runs on the calling thread right now (null outside tasks).
TaskStateBase* currentTask() noexcept;
void setCurrentTask(TaskStateBase* task) noexcept;

// An awaiter that can cut its wait short: it receives the awaiting task's cancellation state.
template <class A>
concept CancellableAwaiter = requires(A awaiter, std::coroutine_handle<> handle,
                                      const std::shared_ptr<CancellationState>& cancellation)
{
    awaiter.await_suspend(handle, cancellation);
};

template <class A>
decltype(auto) awaiterOf(A&& awaitable)
{
    if constexpr (requires { std::forward<A>(awaitable).operator co_await(); })
        return std::forward<A>(awaitable).operator co_await();
    else
        return std::forward<A>(awaitable);
}

class PromiseBase {
public:
    // Entering and leaving the body keep currentTask() right, also for tasks that start inside
    // other tasks (eager start) and for resumptions on other threads.
    void enter() noexcept
    {
        m_previous = currentTask();
        setCurrentTask(m_state.get());
    }
    void leave() noexcept { setCurrentTask(m_previous); }

    struct InitialAwaiter {
        PromiseBase& promise;
        bool await_ready() const noexcept { return true; }
        void await_suspend(std::coroutine_handle<>) const noexcept { }
        void await_resume() const noexcept { promise.enter(); }
    };
    struct FinalAwaiter {
        PromiseBase& promise;
        bool await_ready() const noexcept { return false; }
        // Waiters hold the state, never the frame. The frame, with the parameters it still holds,
        // is destroyed before the task counts as finished, so nobody who sees it finished (a
        // waiter on another thread above all) runs while those are being destroyed. The last
        // reference to the state (with a stored exception) goes with a waiter where there is one,
        // not on this thread while the waiter reads it.
        void await_suspend(std::coroutine_handle<> handle) const noexcept
        {
            promise.leave();
            std::shared_ptr<TaskStateBase> state = std::move(promise.m_state);
            // The promise and this awaiter are part of the frame: neither is touched after this.
            handle.destroy();
            TaskStateBase::Waiters waiters = state->finish();
            state.reset();
            for (auto& [executor, job] : waiters)
                executor.post(std::move(job));
        }
        void await_resume() const noexcept { }
    };

    InitialAwaiter initial_suspend() noexcept { return {*this}; }
    FinalAwaiter final_suspend() noexcept { return {*this}; }
    void unhandled_exception() noexcept { m_state->setError(std::current_exception()); }

    template <class Inner>
    struct Bound {
        Inner inner;
        PromiseBase* promise;

        bool await_ready() { return inner.await_ready(); }

        template <class P>
        auto await_suspend(std::coroutine_handle<P> handle)
        {
            // Once the inner awaiter has registered the resumption, the frame may be resumed (after
            // a hop, at once on another thread) and must not be touched here any more.
            const std::shared_ptr<CancellationState> cancellation =
                promise->m_state->cancellation();
            promise->leave();
            try {
                if constexpr (CancellableAwaiter<Inner>)
                    return inner.await_suspend(handle, cancellation);
                else
                    return inner.await_suspend(handle);
            } catch (...) {
                promise->enter();
                throw;
            }
        }

        decltype(auto) await_resume()
        {
            promise->enter();
            return inner.await_resume();
        }
    };

    template <class A>
    auto await_transform(A&& awaitable)
    {
        using Inner = std::remove_cvref_t<decltype(awaiterOf(std::forward<A>(awaitable)))>;
        return Bound<Inner>{awaiterOf(std::forward<A>(awaitable)), this};
    }

protected:
    explicit PromiseBase(std::shared_ptr<TaskStateBase> state) noexcept : m_state(std::move(state))
    { }

    std::shared_ptr<TaskStateBase> m_state;

private:
    TaskStateBase* m_previous = nullptr;
};

template <class T>
class Promise : public PromiseBase {
public:
    Promise() : PromiseBase(std::make_shared<TaskState<T>>()) { }
    Task<T> get_return_object() { return Task<T>(std::static_pointer_cast<TaskState<T>>(m_state)); }

    template <class U>
    requires std::convertible_to<U&&, T>
    void return_value(U&& value)
    {
        static_cast<TaskState<T>&>(*m_state).setValue(std::forward<U>(value));
    }
};

template <>
class Promise<void> : public PromiseBase {
public:
    Promise() : PromiseBase(std::make_shared<TaskState<void>>()) { }
    Task<void> get_return_object();
    void return_void() noexcept { }
};

// Awaits a task: `Rethrow` yields its result or exception, otherwise only its end. A shielded wait
// does not pass the waiter's cancellation on to the awaited task.
template <class T, bool Rethrow, bool Shielded = false>
class TaskAwaiter {
public:
    explicit TaskAwaiter(std::shared_ptr<TaskState<T>> state) : m_state(std::move(state)) { }

    bool await_ready() const { return m_state->isDone(); }

    bool await_suspend(
        std::coroutine_handle<> handle,
        const std::shared_ptr<CancellationState>& waiterCancellation) requires(!Shielded)
    {
        if (!await_suspend(handle))
            return false;
        if (waiterCancellation) {
            m_waiterCancellation = waiterCancellation;
            // Cancelling the waiter cancels what it waits for; a weak reference, so the hook never
            // keeps the awaited task's state alive.
            const bool installed =
                waiterCancellation->setHook([awaited = std::weak_ptr<TaskState<T>>(m_state)] {
                    if (const auto state = awaited.lock())
                        state->cancellation()->cancel();
                });
            if (!installed)
                m_state->cancellation()->cancel();
        }
        return true;
    }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        ExecutorRef executor = currentExecutor();
        Job resume = [handle] { handle.resume(); };
        return m_state->addWaiter(executor, resume);
    }

    decltype(auto) await_resume()
    {
        if (m_waiterCancellation)
            m_waiterCancellation->clearHook();
        if constexpr (Rethrow)
            return m_state->result();
    }

private:
    std::shared_ptr<TaskState<T>> m_state;
    std::shared_ptr<CancellationState> m_waiterCancellation;
};

} // namespace async_detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = async_detail::Promise<T>;
    using ValueType = T;

    // An empty handle; only assigning a task makes it usable.
    Task() = default;

    bool isValid() const noexcept { return m_state != nullptr; }
    bool isDone() const { return m_state->isDone(); }

    // Requests cancellation (any thread); see the header comment.
    void cancel() const { m_state->cancellation()->cancel(); }
    bool isCancelled() const { return m_state->cancellation()->isCancelled(); }

    // The result of a finished task, or its exception rethrown. Only when isDone().
    T result() const { return m_state->result(); }

    // Queues `job` on the calling thread's executor once the task has finished (at once if it has):
    // glue for code that is not a coroutine.
    void onCompleted(Job job) const
    {
        ExecutorRef executor = currentExecutor();
        if (!m_state->addWaiter(executor, job))
            executor.post(std::move(job));
    }

    async_detail::TaskAwaiter<T, true> operator co_await() const
    {
        return async_detail::TaskAwaiter<T, true>(m_state);
    }
    async_detail::TaskAwaiter<T, false> completion() const
    {
        return async_detail::TaskAwaiter<T, false>(m_state);
    }

    // `co_await task.shielded()`: the result or exception, as above, but cancelling the waiter does
    // not cancel this task; the waiter waits for its end all the same. For work that must finish
    // although whoever waits for it gives up, such as shutting an engine down.
    async_detail::TaskAwaiter<T, true, true> shielded() const
    {
        return async_detail::TaskAwaiter<T, true, true>(m_state);
    }
    async_detail::TaskAwaiter<T, false, true> shieldedCompletion() const
    {
        return async_detail::TaskAwaiter<T, false, true>(m_state);
    }

private:
    template <class>
    friend class async_detail::Promise;
    explicit Task(std::shared_ptr<async_detail::TaskState<T>> state) : m_state(std::move(state)) { }

    std::shared_ptr<async_detail::TaskState<T>> m_state;
};

inline Task<void> async_detail::Promise<void>::get_return_object()
{
    return Task<void>(std::static_pointer_cast<async_detail::TaskState<void>>(m_state));
}

template <class X>
inline constexpr bool isTask = false;
template <class T>
inline constexpr bool isTask<Task<T>> = true;

} // namespace kestrune

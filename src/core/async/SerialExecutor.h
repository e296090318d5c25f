#pragma once

#include "core/async/Executor.h"
#include "core/async/Task.h"

#include <string>
#include <type_traits>
#include <utility>

namespace kestrune {

// A serialised object's home: one worker thread that runs its operations one at a time. An
// operation that suspends (awaits a sleep, another task, a hop) lets the next one run, so
// operations interleave only at suspension points, as with an actor.
//
//     SerialExecutor executor("whisper");
//     Task<QString> text = executor.run([this, samples]() -> Task<QString> { ... co_return ...; });
//     QString t = co_await text;   // from the main thread: hops to the worker and back
//
// The callable may return a Task<T> (a coroutine) or a plain value (a synchronous operation). It is
// moved into the operation, so a coroutine lambda's captures live as long as the operation.
// Cancelling the returned task cancels the operation.
//
// Lifetime: destroying the SerialExecutor never blocks on work. When the worker is idle it is
// joined at once; when operations are still in flight (queued or suspended), they run to completion
// and the worker thread ends by itself after the last one.
class SerialExecutor {
public:
    explicit SerialExecutor(std::string name = "serial");
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    Executor& executor() noexcept;
    bool isCurrent() const noexcept;

    template <class F>
    auto run(F operation)
    {
        using Result = std::invoke_result_t<F&>;
        if constexpr (isTask<Result>)
            return runTask<typename Result::ValueType>(ExecutorRef(&executor()),
                                                       std::move(operation));
        else
            return runPlain<Result>(ExecutorRef(&executor()), std::move(operation));
    }

private:
    template <class T, class F>
    static Task<T> runTask(ExecutorRef executor, F operation)
    {
        co_await resumeOn(*executor.get());
        if constexpr (std::is_void_v<T>)
            co_await operation();
        else
            co_return co_await operation();
    }

    template <class T, class F>
    static Task<T> runPlain(ExecutorRef executor, F operation)
    {
        co_await resumeOn(*executor.get());
        if constexpr (std::is_void_v<T>)
            operation();
        else
            co_return operation();
    }

    class Worker;
    Worker* m_worker;
};

} // namespace kestrune

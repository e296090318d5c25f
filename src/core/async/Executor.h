#pragma once

#include <coroutine>
#include <functional>

class QThread;

namespace kestrune {

// A unit of work queued on an executor.
using Job = std::move_only_function<void()>;

// Somewhere coroutines run: the Qt event loop of a thread (the main thread above all) or the
// worker thread of a SerialExecutor. Every suspended coroutine remembers the executor it was
// running on and is resumed there by a queued job, never inline on the thread that completed the
// thing it waited for. That keeps resumption free of re-entrancy and lets a thread-confined object
// (everything on the main thread) await work done elsewhere.
class Executor {
public:
    virtual ~Executor() = default;

    // Queues `job`; callable from any thread. Jobs of one executor run one at a time, in the order
    // they were posted.
    virtual void post(Job job) = 0;

    // Whether the calling thread is running this executor's jobs.
    bool isCurrent() const noexcept;

    // The executor whose job the calling thread runs, or the event loop of the calling Qt thread;
    // null on a thread that has neither.
    static Executor* current() noexcept;

protected:
    // Keeps the executor able to run what is posted while a reference is out (ExecutorRef).
    virtual void retain() noexcept { }
    virtual void release() noexcept { }

    // Marks the calling thread as running this executor's jobs (for the scope of a job or a
    // thread).
    class CurrentScope {
    public:
        explicit CurrentScope(Executor* executor) noexcept;
        ~CurrentScope();
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        Executor* m_previous;
    };

    friend class ExecutorRef;
};

// A counted reference that keeps an executor accepting and running jobs (a SerialExecutor whose
// owner has gone keeps its worker thread until the last reference is released).
class ExecutorRef {
public:
    ExecutorRef() noexcept = default;
    explicit ExecutorRef(Executor* executor) noexcept;
    ExecutorRef(const ExecutorRef& other) noexcept;
    ExecutorRef(ExecutorRef&& other) noexcept;
    ExecutorRef& operator=(ExecutorRef other) noexcept;
    ~ExecutorRef();

    Executor* get() const noexcept { return m_executor; }
    Executor* operator->() const noexcept { return m_executor; }
    explicit operator bool() const noexcept { return m_executor != nullptr; }

    void post(Job job) const { m_executor->post(std::move(job)); }
    // Posts the resumption of `handle`.
    void resume(std::coroutine_handle<> handle) const
    {
        m_executor->post([handle] { handle.resume(); });
    }

private:
    Executor* m_executor = nullptr;
};

// The executor of the calling thread (see Executor::current()). Throws std::logic_error on a thread
// without one: a coroutine can only suspend where something will resume it.
ExecutorRef currentExecutor();

// Whether the calling thread runs a Qt event loop (where QObjects and their signals work).
bool hasQtEventLoop();

// The Qt event loop of the application's main thread.
Executor& mainExecutor();

// The event loop of a Qt thread, e.g. to reach a QObject on its own thread. Throws
// std::logic_error for a thread without one (never started, or not a Qt thread).
Executor& eventLoopExecutor(QThread* thread);

// Runs the jobs queued for the calling thread's event loop until none is left, including jobs that
// those jobs queue. ManualClock::advance uses it so that everything a wake-up causes on this thread
// has happened when it returns; tests may call it directly.
void runPendingJobs();

// `co_await resumeOn(executor)` continues the coroutine on `executor` (no hop if already there).
class ResumeOn {
public:
    explicit ResumeOn(ExecutorRef target) noexcept : m_target(std::move(target)) { }
    bool await_ready() const noexcept { return m_target->isCurrent(); }
    void await_suspend(std::coroutine_handle<> handle) const { m_target.resume(handle); }
    void await_resume() const noexcept { }

private:
    ExecutorRef m_target;
};

inline ResumeOn resumeOn(Executor& executor)
{
    return ResumeOn(ExecutorRef(&executor));
}

// `co_await resumeOnMainThread()` continues the coroutine on the main thread's event loop.
inline ResumeOn resumeOnMainThread()
{
    return resumeOn(mainExecutor());
}

} // namespace kestrune

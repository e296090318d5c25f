#pragma once

#include "core/async/Executor.h"

#include <coroutine>
#include <cstdint>
#include <vector>

namespace kestrune {

// Counts what uses the speech engine: dictations and recoveries (from their start until they are
// completely finished), and live previews that may outlive their recording. An engine is replaced
// only once nothing uses it. Main thread only.
class EngineUse {
public:
    EngineUse() = default;
    // Resumes whoever still waits, who then finds its owner gone.
    ~EngineUse();
    EngineUse(const EngineUse&) = delete;
    EngineUse& operator=(const EngineUse&) = delete;

    // A dictation or a recovery; counting past the largest value is a fatal error.
    void begin();
    // Does nothing when none is counted.
    void finish();
    std::int64_t count() const { return m_count; }

    void beginPreview() { ++m_previews; }
    void finishPreview();

    bool isIdle() const { return m_count < 1 && m_previews < 1; }

    // `co_await use.untilIdle()` resumes, in the order of waiting, once nothing uses the engine.
    class IdleAwaiter {
    public:
        explicit IdleAwaiter(EngineUse& use) : m_use(&use) { }
        bool await_ready() const { return m_use->isIdle(); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_use->m_waiters.push_back({handle, currentExecutor()});
        }
        void await_resume() const noexcept { }

    private:
        EngineUse* m_use;
    };
    IdleAwaiter untilIdle() { return IdleAwaiter(*this); }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        ExecutorRef executor;
    };
    void resumeWaiters();

    std::int64_t m_count = 0;
    int m_previews = 0;
    std::vector<Waiter> m_waiters;
};

} // namespace kestrune

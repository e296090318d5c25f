#include "core/async/Cancellation.h"

#include "core/async/Task.h"

namespace kestrune {

const char* CancellationError::what() const noexcept
{
    return "The operation was cancelled.";
}

bool CancellationState::isCancelled() const
{
    const std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void CancellationState::cancel()
{
    Hook hook;
    {
        const std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        hook = std::move(m_hook);
    }
    if (hook)
        hook();
}

bool CancellationState::setHook(Hook hook)
{
    const std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return false;
    m_hook = std::move(hook);
    return true;
}

void CancellationState::clearHook()
{
    Hook old;
    {
        const std::lock_guard lock(m_mutex);
        old = std::move(m_hook);
    }
}

std::shared_ptr<CancellationState> currentCancellation()
{
    const async_detail::TaskStateBase* task = async_detail::currentTask();
    return task ? task->cancellation() : nullptr;
}

bool isCancelled()
{
    const async_detail::TaskStateBase* task = async_detail::currentTask();
    return task && task->cancellation()->isCancelled();
}

void checkCancellation()
{
    if (isCancelled())
        throw CancellationError();
}

} // namespace kestrune

#include "core/async/Cancellation.h"

#include "core/async/Task.h"

namespace kestrune {

const char* CancellationError::what() const noexcept
{
    return "The operation was cancelled.";
}

bool CancellationState::isCancelled() const
{
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

void CancellationState::cancel()
{
    Hook hook;
    {
        const std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        cancelled_ = true;
        hook = std::move(hook_);
    }
    if (hook)
        hook();
}

bool CancellationState::setHook(Hook hook)
{
    const std::lock_guard lock(mutex_);
    if (cancelled_)
        return false;
    hook_ = std::move(hook);
    return true;
}

void CancellationState::clearHook()
{
    Hook old;
    {
        const std::lock_guard lock(mutex_);
        old = std::move(hook_);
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

#include "core/async/Task.h"

namespace kestrune::async_detail {

namespace {
thread_local TaskStateBase* tlCurrentTask = nullptr;
}

TaskStateBase* currentTask() noexcept
{
    return tlCurrentTask;
}

void setCurrentTask(TaskStateBase* task) noexcept
{
    tlCurrentTask = task;
}

bool TaskStateBase::isDone() const
{
    const std::lock_guard lock(m_mutex);
    return m_done;
}

bool TaskStateBase::addWaiter(ExecutorRef& executor, Job& job)
{
    const std::lock_guard lock(m_mutex);
    if (m_done)
        return false;
    m_waiters.emplace_back(std::move(executor), std::move(job));
    return true;
}

TaskStateBase::Waiters TaskStateBase::finish()
{
    const std::lock_guard lock(m_mutex);
    m_done = true;
    return std::exchange(m_waiters, {});
}

void TaskStateBase::rethrowIfFailed() const
{
    if (m_error)
        std::rethrow_exception(m_error);
}

} // namespace kestrune::async_detail

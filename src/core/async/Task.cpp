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
    const std::lock_guard lock(mutex_);
    return done_;
}

bool TaskStateBase::addWaiter(ExecutorRef& executor, Job& job)
{
    const std::lock_guard lock(mutex_);
    if (done_)
        return false;
    waiters_.emplace_back(std::move(executor), std::move(job));
    return true;
}

TaskStateBase::Waiters TaskStateBase::finish()
{
    const std::lock_guard lock(mutex_);
    done_ = true;
    return std::exchange(waiters_, {});
}

void TaskStateBase::rethrowIfFailed() const
{
    if (error_)
        std::rethrow_exception(error_);
}

} // namespace kestrune::async_detail

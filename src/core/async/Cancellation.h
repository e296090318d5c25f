#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrune {

// Thrown inside a cancelled task by checkCancellation(), by sleep() and by the waits that end early
// when their task is cancelled.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override;
};

// The cancellation flag of one task, plus what to do to cut short the wait the task is suspended
// on (wake a sleep, abort a network reply, cancel an awaited task). Thread-safe; shared by the task
// and the waits that hold it.
class CancellationState {
public:
    using Hook = std::move_only_function<void()>;

    bool isCancelled() const;

    // Sets the flag, then runs the installed hook (outside the lock) if there is one.
    void cancel();

    // Installs the hook for the wait that is about to suspend. Returns false and installs nothing
    // when already cancelled: the wait then ends at once.
    bool setHook(Hook hook);
    void clearHook();

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    Hook m_hook;
};

// The cancellation state of the task running on the calling thread; null outside a task.
std::shared_ptr<CancellationState> currentCancellation();

// Whether the task running on the calling thread has been cancelled (false outside a task).
bool isCancelled();

// Throws CancellationError when the task running on the calling thread has been cancelled.
void checkCancellation();

} // namespace kestrune

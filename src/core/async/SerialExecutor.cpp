#include "core/async/SerialExecutor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace kestrune {

// The worker thread and its queue. References (the owner's and every ExecutorRef) are counted;
// the thread runs until no reference is left and nothing is queued. Plain std primitives, so the
// thread sanitizer sees every hand-over.
class SerialExecutor::Worker final : public Executor {
public:
    explicit Worker(std::string name) : m_name(std::move(name)), m_thread([this] { loop(); }) { }

    // Notifying under the lock, here and below: once the lock is released with no reference
    // left, the worker may delete itself, condition variable included.
    void post(Job job) override
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_wake.notify_one();
    }

    // The owner lets go: joins an idle worker now, otherwise leaves the thread to finish the work
    // in flight and delete the worker itself.
    void releaseOwner()
    {
        std::unique_lock lock(m_mutex);
        if (m_refs == 1 && m_jobs.empty() && !m_running) {
            m_refs = 0;
            m_wake.notify_one();
            lock.unlock();
            m_thread.join();
            delete this;
            return;
        }
        lock.unlock();
        // Detach before dropping the last owner reference: once m_refs can reach zero the thread
        // may delete this object, m_thread included.
        m_thread.detach();
        lock.lock();
        m_selfOwned = true;
        if (--m_refs == 0)
            m_wake.notify_one();
    }

protected:
    void retain() noexcept override
    {
        const std::lock_guard lock(m_mutex);
        ++m_refs;
    }

    void release() noexcept override
    {
        const std::lock_guard lock(m_mutex);
        if (--m_refs == 0)
            m_wake.notify_one();
    }

private:
    void loop()
    {
        pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
        const CurrentScope scope(this);
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_refs == 0; });
            if (m_jobs.empty())
                break;
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_running = true;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            m_running = false;
        }
        const bool selfOwned = m_selfOwned;
        lock.unlock();
        if (selfOwned)
            delete this;
    }

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::size_t m_refs = 1; // the owner's
    bool m_running = false;
    bool m_selfOwned = false;
    std::thread m_thread;
};

SerialExecutor::SerialExecutor(std::string name) : m_worker(new Worker(std::move(name)))
{ }

SerialExecutor::~SerialExecutor()
{
    m_worker->releaseOwner();
}

Executor& SerialExecutor::executor() noexcept
{
    return *m_worker;
}

bool SerialExecutor::isCurrent() const noexcept
{
    return m_worker->isCurrent();
}

} // namespace kestrune

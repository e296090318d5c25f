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
    explicit Worker(std::string name) : name_(std::move(name)), thread_([this] { loop(); }) { }

    // Notifying under the lock, here and below: once the lock is released with no reference
    // left, the worker may delete itself, condition variable included.
    void post(Job job) override
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    // The owner lets go: joins an idle worker now, otherwise leaves the thread to finish the work
    // in flight and delete the worker itself.
    void releaseOwner()
    {
        std::unique_lock lock(mutex_);
        if (refs_ == 1 && jobs_.empty() && !running_) {
            refs_ = 0;
            wake_.notify_one();
            lock.unlock();
            thread_.join();
            delete this;
            return;
        }
        lock.unlock();
        // Detach before dropping the last owner reference: once refs_ can reach zero the thread
        // may delete this object, thread_ included.
        thread_.detach();
        lock.lock();
        selfOwned_ = true;
        if (--refs_ == 0)
            wake_.notify_one();
    }

protected:
    void retain() noexcept override
    {
        const std::lock_guard lock(mutex_);
        ++refs_;
    }

    void release() noexcept override
    {
        const std::lock_guard lock(mutex_);
        if (--refs_ == 0)
            wake_.notify_one();
    }

private:
    void loop()
    {
        pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
        const CurrentScope scope(this);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !jobs_.empty() || refs_ == 0; });
            if (jobs_.empty())
                break;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            running_ = false;
        }
        const bool selfOwned = selfOwned_;
        lock.unlock();
        if (selfOwned)
            delete this;
    }

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::size_t refs_ = 1;  // the owner's
    bool running_ = false;
    bool selfOwned_ = false;
    std::thread thread_;
};

SerialExecutor::SerialExecutor(std::string name) : worker_(new Worker(std::move(name))) { }

SerialExecutor::~SerialExecutor()
{
    worker_->releaseOwner();
}

Executor& SerialExecutor::executor() noexcept
{
    return *worker_;
}

bool SerialExecutor::isCurrent() const noexcept
{
    return worker_->isCurrent();
}

} // namespace kestrune

#include "core/async/Clock.h"

#include "core/async/Executor.h"

#include <QTimer>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

namespace async_detail {

// Pending wake-ups of one clock, ordered by deadline and then by the order they were scheduled.
class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
public:
    TimerHandle add(Seconds deadline, Clock::Callback callback, bool* becameEarliest = nullptr)
    {
        const std::lock_guard lock(mutex_);
        const std::uint64_t id = ++lastId_;
        const auto it = entries_.emplace(Key{deadline.count(), id}, std::move(callback)).first;
        ids_.emplace(id, deadline.count());
        if (becameEarliest)
            *becameEarliest = it == entries_.begin();
        return TimerHandle(weak_from_this(), id);
    }

    void remove(std::uint64_t id)
    {
        Clock::Callback removed;
        const std::lock_guard lock(mutex_);
        const auto it = ids_.find(id);
        if (it == ids_.end())
            return;
        const auto entry = entries_.find(Key{it->second, id});
        removed = std::move(entry->second);
        entries_.erase(entry);
        ids_.erase(it);
    }

    // The earliest wake-up due at `now`, taken out of the queue, with its deadline.
    std::optional<std::pair<double, Clock::Callback>> takeDue(double now)
    {
        const std::lock_guard lock(mutex_);
        if (entries_.empty() || entries_.begin()->first.first > now)
            return std::nullopt;
        auto node = entries_.extract(entries_.begin());
        ids_.erase(node.key().second);
        return std::pair{node.key().first, std::move(node.mapped())};
    }

    std::optional<double> earliest() const
    {
        const std::lock_guard lock(mutex_);
        if (entries_.empty())
            return std::nullopt;
        return entries_.begin()->first.first;
    }

    std::size_t size() const
    {
        const std::lock_guard lock(mutex_);
        return entries_.size();
    }

    // Tells every pending wake-up that it will never come.
    void abandonAll()
    {
        std::map<Key, Clock::Callback> entries;
        {
            const std::lock_guard lock(mutex_);
            entries.swap(entries_);
            ids_.clear();
        }
        for (auto& [key, callback] : entries)
            callback(false);
    }

private:
    using Key = std::pair<double, std::uint64_t>;
    mutable std::mutex mutex_;
    std::map<Key, Clock::Callback> entries_;
    std::map<std::uint64_t, double> ids_;
    std::uint64_t lastId_ = 0;
};

} // namespace async_detail

void TimerHandle::cancel() const
{
    if (const auto queue = queue_.lock())
        queue->remove(id_);
}

// ---- SystemClock ----

struct SystemClock::Impl : std::enable_shared_from_this<SystemClock::Impl> {
    const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    const std::shared_ptr<async_detail::TimerQueue> queue = std::make_shared<async_detail::TimerQueue>();

    Seconds now() const { return std::chrono::steady_clock::now() - origin; }

    // On the main thread: runs what is due and arms a single-shot timer for the next deadline.
    // A stale timer (its wake-up cancelled or already run) finds nothing due and only re-arms.
    void fireAndArm()
    {
        while (auto due = queue->takeDue(now().count()))
            due->second(true);
        if (const auto next = queue->earliest())
            arm(*next);
    }

    void arm(double deadline)
    {
        const double remaining = std::max(0.0, deadline - now().count());
        const int msec = static_cast<int>(std::ceil(remaining * 1000.0));
        QTimer::singleShot(msec, Qt::PreciseTimer, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->fireAndArm();
        });
    }
};

SystemClock::SystemClock() : impl_(std::make_shared<Impl>()) { }

SystemClock::~SystemClock()
{
    impl_->queue->abandonAll();
}

Seconds SystemClock::now() const
{
    return impl_->now();
}

TimerHandle SystemClock::schedule(Seconds deadline, Callback callback)
{
    bool earliest = false;
    TimerHandle handle = impl_->queue->add(deadline, std::move(callback), &earliest);
    if (earliest) {
        mainExecutor().post([weak = std::weak_ptr(impl_), deadline] {
            if (const auto impl = weak.lock())
                impl->arm(deadline.count());
        });
    }
    return handle;
}

Clock& systemClock()
{
    static auto* clock = new SystemClock();
    return *clock;
}

// ---- ManualClock ----

struct ManualClock::Impl {
    std::atomic<double> now;
    const std::shared_ptr<async_detail::TimerQueue> queue = std::make_shared<async_detail::TimerQueue>();
};

ManualClock::ManualClock(Seconds start) : impl_(std::make_unique<Impl>())
{
    impl_->now.store(start.count());
}

ManualClock::~ManualClock()
{
    impl_->queue->abandonAll();
}

Seconds ManualClock::now() const
{
    return Seconds(impl_->now.load());
}

TimerHandle ManualClock::schedule(Seconds deadline, Callback callback)
{
    return impl_->queue->add(deadline, std::move(callback));
}

void ManualClock::advance(Seconds by)
{
    const double target = impl_->now.load() + std::max(0.0, by.count());
    runPendingJobs();
    while (auto due = impl_->queue->takeDue(target)) {
        impl_->now.store(std::max(impl_->now.load(), due->first));
        due->second(true);
        runPendingJobs();
    }
    impl_->now.store(target);
}

std::size_t ManualClock::pendingWakeUps() const
{
    return impl_->queue->size();
}

} // namespace kestrune

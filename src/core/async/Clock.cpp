#include "core/async/Clock.h"

#include "core/async/Executor.h"

#include <QTimer>

#include <atomic>
#include <cmath>
#include <functional>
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
    // Told (outside the lock, on the thread that changed the queue) whenever the earliest deadline
    // may have changed: a wake-up came first or the first one was cancelled.
    using EarliestChanged = std::function<void()>;

    explicit TimerQueue(EarliestChanged earliestChanged = {})
        : m_earliestChanged(std::move(earliestChanged))
    { }

    TimerHandle add(Seconds deadline, Clock::Callback callback)
    {
        bool first = false;
        TimerHandle handle;
        {
            const std::lock_guard lock(m_mutex);
            const std::uint64_t id = ++m_lastId;
            const auto it = m_entries.emplace(Key{deadline.count(), id}, std::move(callback)).first;
            m_ids.emplace(id, deadline.count());
            first = it == m_entries.begin();
            handle = TimerHandle(weak_from_this(), id);
        }
        if (first && m_earliestChanged)
            m_earliestChanged();
        return handle;
    }

    void remove(std::uint64_t id)
    {
        Clock::Callback removed;
        bool wasFirst = false;
        {
            const std::lock_guard lock(m_mutex);
            const auto it = m_ids.find(id);
            if (it == m_ids.end())
                return;
            const auto entry = m_entries.find(Key{it->second, id});
            wasFirst = entry == m_entries.begin();
            removed = std::move(entry->second);
            m_entries.erase(entry);
            m_ids.erase(it);
        }
        if (wasFirst && m_earliestChanged)
            m_earliestChanged();
    }

    // The earliest wake-up due at `now`, taken out of the queue, with its deadline.
    std::optional<std::pair<double, Clock::Callback>> takeDue(double now)
    {
        const std::lock_guard lock(m_mutex);
        if (m_entries.empty() || m_entries.begin()->first.first > now)
            return std::nullopt;
        auto node = m_entries.extract(m_entries.begin());
        m_ids.erase(node.key().second);
        return std::pair{node.key().first, std::move(node.mapped())};
    }

    std::optional<double> earliest() const
    {
        const std::lock_guard lock(m_mutex);
        if (m_entries.empty())
            return std::nullopt;
        return m_entries.begin()->first.first;
    }

    std::size_t size() const
    {
        const std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

    // Tells every pending wake-up that it will never come.
    void abandonAll()
    {
        std::map<Key, Clock::Callback> entries;
        {
            const std::lock_guard lock(m_mutex);
            entries.swap(m_entries);
            m_ids.clear();
        }
        for (auto& [key, callback] : entries)
            callback(false);
    }

private:
    using Key = std::pair<double, std::uint64_t>;
    const EarliestChanged m_earliestChanged;
    mutable std::mutex m_mutex;
    std::map<Key, Clock::Callback> m_entries;
    std::map<std::uint64_t, double> m_ids;
    std::uint64_t m_lastId = 0;
};

} // namespace async_detail

void TimerHandle::cancel() const
{
    if (const auto queue = m_queue.lock())
        queue->remove(m_id);
}

// ---- SystemClock ----

// One Qt timer, on the main thread, always armed for the earliest pending wake-up (or stopped when
// there is none): however many sleepers come and go, only the next deadline costs a timer event.
struct SystemClock::Impl : std::enable_shared_from_this<SystemClock::Impl> {
    const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    // Set once, right after construction (it tells this Impl, weakly, about changes).
    std::shared_ptr<async_detail::TimerQueue> queue;
    // Main thread only. Created there on first use; deleted there (see ~Impl).
    QTimer* timer = nullptr;

    ~Impl()
    {
        if (timer)
            timer->deleteLater();
    }

    Seconds now() const { return std::chrono::steady_clock::now() - origin; }

    // The queue's front changed on some thread: re-arm on the main thread.
    void requestRearm()
    {
        mainExecutor().post([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->rearm();
        });
    }

    // On the main thread: runs what is due, then re-arms.
    void fire()
    {
        while (auto due = queue->takeDue(now().count()))
            due->second(true);
        rearm();
    }

    void rearm()
    {
        const std::optional<double> next = queue->earliest();
        if (!next) {
            if (timer)
                timer->stop();
            return;
        }
        if (!timer) {
            timer = new QTimer();
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, [weak = weak_from_this()] {
                if (const auto self = weak.lock())
                    self->fire();
            });
        }
        const double remaining = std::max(0.0, *next - now().count());
        timer->start(static_cast<int>(std::ceil(remaining * 1000.0)));
    }
};

SystemClock::SystemClock() : m_impl(std::make_shared<Impl>())
{
    m_impl->queue = std::make_shared<async_detail::TimerQueue>([weak = std::weak_ptr(m_impl)] {
        if (const auto impl = weak.lock())
            impl->requestRearm();
    });
}

SystemClock::~SystemClock()
{
    m_impl->queue->abandonAll();
}

Seconds SystemClock::now() const
{
    return m_impl->now();
}

TimerHandle SystemClock::schedule(Seconds deadline, Callback callback)
{
    return m_impl->queue->add(deadline, std::move(callback));
}

Clock& systemClock()
{
    static auto* clock = new SystemClock();
    return *clock;
}

// ---- ManualClock ----

struct ManualClock::Impl {
    std::atomic<double> now;
    const std::shared_ptr<async_detail::TimerQueue> queue =
        std::make_shared<async_detail::TimerQueue>();
};

ManualClock::ManualClock(Seconds start) : m_impl(std::make_unique<Impl>())
{
    m_impl->now.store(start.count());
}

ManualClock::~ManualClock()
{
    m_impl->queue->abandonAll();
}

Seconds ManualClock::now() const
{
    return Seconds(m_impl->now.load());
}

TimerHandle ManualClock::schedule(Seconds deadline, Callback callback)
{
    return m_impl->queue->add(deadline, std::move(callback));
}

void ManualClock::advance(Seconds by)
{
    const double target = m_impl->now.load() + std::max(0.0, by.count());
    runPendingJobs();
    while (auto due = m_impl->queue->takeDue(target)) {
        m_impl->now.store(std::max(m_impl->now.load(), due->first));
        due->second(true);
        runPendingJobs();
    }
    m_impl->now.store(target);
}

std::size_t ManualClock::pendingWakeUps() const
{
    return m_impl->queue->size();
}

} // namespace kestrune

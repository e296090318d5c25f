#include "core/async/Executor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

namespace kestrune {

namespace {

thread_local Executor* tlCurrent = nullptr;

// The jobs of a Qt thread's event loop. They are kept in our own queue under a std::mutex and only
// a bare wake-up event goes through Qt, so the hand-over between threads is visible to the thread
// sanitizer (Qt's futex-based locks are not). One wake-up per job keeps nested event loops running
// jobs, too.
class EventLoopExecutor final : public Executor {
public:
    explicit EventLoopExecutor(QThread* thread) { m_receiver.moveToThread(thread); }

    void post(Job job) override
    {
        // The wake-up is made before the job is queued, so that the receiving thread's taking of
        // the lock orders its later deletion by Qt after this allocation, as the sanitizer sees it.
        auto* wakeUp = new QEvent(wakeUpEvent());
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        QCoreApplication::postEvent(&m_receiver, wakeUp);
    }

    // Runs one queued job; false when there was none.
    bool runOne()
    {
        Job job;
        {
            const std::lock_guard lock(m_mutex);
            if (m_jobs.empty())
                return false;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        const CurrentScope scope(this);
        job();
        return true;
    }

    static QEvent::Type wakeUpEvent()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

private:
    // Only our wake-ups reach it. It must not read the event: that object was written on the
    // posting thread and handed over under Qt's locks, which the thread sanitizer cannot see;
    // QObject::event (uninstrumented) routes it here by its user type.
    class Receiver final : public QObject {
    public:
        explicit Receiver(EventLoopExecutor* owner) : m_owner(owner) { }

    protected:
        void customEvent(QEvent*) override { m_owner->runOne(); }

    private:
        EventLoopExecutor* m_owner;
    };

    std::mutex m_mutex;
    std::deque<Job> m_jobs;
    Receiver m_receiver{this};
};

// One executor per Qt thread, created on first use and kept for the life of the process: a
// reference may be held by a suspended coroutine for as long as it likes.
EventLoopExecutor* eventLoopExecutorFor(QThread* thread)
{
    static std::mutex mutex;
    static auto* executors = new std::map<QThread*, EventLoopExecutor*>();
    const std::lock_guard lock(mutex);
    auto& executor = (*executors)[thread];
    if (!executor)
        executor = new EventLoopExecutor(thread);
    return executor;
}

} // namespace

bool Executor::isCurrent() const noexcept
{
    return current() == this;
}

namespace {

// The main thread, and Qt threads that were started (and so have an event dispatcher); a plain
// std::thread is never given one.
bool runsEventLoop(QThread* thread)
{
    return QCoreApplication::instance()
        && (thread == QCoreApplication::instance()->thread() || thread->eventDispatcher());
}

} // namespace

Executor* Executor::current() noexcept
{
    if (tlCurrent)
        return tlCurrent;
    QThread* thread = QThread::currentThread();
    return runsEventLoop(thread) ? eventLoopExecutorFor(thread) : nullptr;
}

Executor::CurrentScope::CurrentScope(Executor* executor) noexcept : m_previous(tlCurrent)
{
    tlCurrent = executor;
}

Executor::CurrentScope::~CurrentScope()
{
    tlCurrent = m_previous;
}

ExecutorRef::ExecutorRef(Executor* executor) noexcept : m_executor(executor)
{
    if (m_executor)
        m_executor->retain();
}

ExecutorRef::ExecutorRef(const ExecutorRef& other) noexcept : ExecutorRef(other.m_executor)
{ }

ExecutorRef::ExecutorRef(ExecutorRef&& other) noexcept
    : m_executor(std::exchange(other.m_executor, nullptr))
{ }

ExecutorRef& ExecutorRef::operator=(ExecutorRef other) noexcept
{
    std::swap(m_executor, other.m_executor);
    return *this;
}

ExecutorRef::~ExecutorRef()
{
    if (m_executor)
        m_executor->release();
}

ExecutorRef currentExecutor()
{
    Executor* executor = Executor::current();
    if (!executor)
        throw std::logic_error(
            "a coroutine suspended on a thread that has no executor or Qt event loop");
    return ExecutorRef(executor);
}

bool hasQtEventLoop()
{
    return dynamic_cast<EventLoopExecutor*>(Executor::current()) != nullptr;
}

Executor& mainExecutor()
{
    Q_ASSERT(QCoreApplication::instance());
    return *eventLoopExecutorFor(QCoreApplication::instance()->thread());
}

Executor& eventLoopExecutor(QThread* thread)
{
    // Jobs posted to a thread that never processes events would wait forever.
    if (!runsEventLoop(thread))
        throw std::logic_error("the thread has no Qt event loop to run jobs on");
    return *eventLoopExecutorFor(thread);
}

void runPendingJobs()
{
    auto* executor = dynamic_cast<EventLoopExecutor*>(Executor::current());
    if (!executor)
        return;
    while (executor->runOne()) { }
}

} // namespace kestrune

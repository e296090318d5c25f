#include "runtime/parallel/WorkerPool.h"

#include "runtime/memory/ScratchPages.h"
#include "runtime/parallel/CpuContention.h"

#include <chrono>
#include <cstdlib>
#include <immintrin.h>
#include <sched.h>
#include <string>

namespace kestrune::runtime {

namespace {

constexpr int countBits = 22;
constexpr std::uint64_t countMask = (std::uint64_t{1} << countBits) - 1;
constexpr std::uint64_t generationMask = (std::uint64_t{1} << (64 - 2 * countBits)) - 1;
constexpr std::int64_t maxTasks = static_cast<std::int64_t>(countMask);

constexpr std::uint64_t pack(std::uint64_t generation, std::uint64_t count, std::uint64_t next)
{
    return generation << (2 * countBits) | count << countBits | next;
}
constexpr std::uint64_t generationOf(std::uint64_t state) { return state >> (2 * countBits); }
constexpr std::uint64_t countOf(std::uint64_t state) { return (state >> countBits) & countMask; }
constexpr std::uint64_t nextOf(std::uint64_t state) { return state & countMask; }

// How long an idle thread keeps polling before it blocks: long enough to bridge the gaps between
// the jobs of one decoding step, short enough to give the CPU back soon to other programs.
constexpr auto spinTime = std::chrono::microseconds(150);

thread_local bool runningTask = false;

class TaskScope {
public:
    TaskScope() : outer_(runningTask) { runningTask = true; }
    ~TaskScope() { runningTask = outer_; }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

private:
    bool outer_;
};

// Polls `ready` with pause instructions for up to `time`; true when it became ready.
template <class Ready>
bool spinUntil(std::chrono::microseconds time, Ready ready)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (true) {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
}

int defaultThreadCount()
{
    if (const char* text = std::getenv("KESTRUNE_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1 && n <= 256)
            return static_cast<int>(n);
    }
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

WorkerPool::WorkerPool(int threads)
{
    for (int i = 1; i < threads; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool()
{
    stopping_.store(true);
    published_.add(1);
    for (std::thread& worker : workers_)
        worker.join();
}

WorkerPool& WorkerPool::shared()
{
    static WorkerPool pool(defaultThreadCount());
    return pool;
}

std::int64_t piecesFor(double work, double minimum)
{
    const int threads = WorkerPool::shared().threads();
    if (work < minimum || threads == 1)
        return 1;
    const double each = std::clamp(work / (minimum * threads), 1.0, 4.0);
    return threads * static_cast<std::int64_t>(each);
}

bool WorkerPool::insideTask()
{
    return runningTask;
}

void WorkerPool::runErased(std::int64_t count, Invoke invoke, void* context)
{
    if (count <= 0)
        return;
    if (count > maxTasks) {
        // More tasks than the state word counts: hand them out in equal groups.
        struct Grouped {
            std::int64_t count, group;
            Invoke invoke;
            void* context;
        } grouped{count, (count + maxTasks - 1) / maxTasks, invoke, context};
        runErased((count + grouped.group - 1) / grouped.group,
                  [](void* c, std::int64_t g) {
                      const auto& s = *static_cast<Grouped*>(c);
                      for (std::int64_t i = g * s.group; i < std::min(s.count, (g + 1) * s.group); ++i)
                          s.invoke(s.context, i);
                  },
                  &grouped);
        return;
    }
    if (workers_.empty() || count == 1 || runningTask || !busy_.try_lock()) {
        runInline(count, invoke, context);
        return;
    }
    const std::lock_guard busy(busy_, std::adopt_lock);
    invoke_.store(invoke, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    error_ = nullptr;
    // Every earlier task has returned, so the count is stable here.
    const std::uint32_t target = finished_.load() + static_cast<std::uint32_t>(count);
    const std::uint64_t generation = (generationOf(state_.load(std::memory_order_relaxed)) + 1) & generationMask;
    state_.store(pack(generation, static_cast<std::uint64_t>(count), 0), std::memory_order_release);
    published_.add(1);

    participate(generation);
    if (!spinUntil(spinTime, [&] { return finished_.load() == target; })) {
        for (std::uint32_t done; (done = finished_.load()) != target;)
            finished_.waitWhileEquals(done);
    }
    if (failed_.load(std::memory_order_relaxed)) {
        const std::lock_guard lock(errorLock_);
        std::rethrow_exception(error_);
    }
}

void WorkerPool::runInline(std::int64_t count, Invoke invoke, void* context)
{
    const TaskScope scope;
    for (std::int64_t i = 0; i < count; ++i)
        invoke(context, i);
}

void WorkerPool::participate(std::uint64_t generation)
{
    const TaskScope scope;
    std::uint64_t state = state_.load(std::memory_order_acquire);
    while (generationOf(state) == generation && nextOf(state) < countOf(state)) {
        // Read before the claim: if the claim succeeds, the job cannot have been replaced yet.
        const Invoke invoke = invoke_.load(std::memory_order_relaxed);
        void* const context = context_.load(std::memory_order_relaxed);
        if (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const auto task = static_cast<std::int64_t>(nextOf(state));
        if (!failed_.load(std::memory_order_relaxed)) {
            try {
                invoke(context, task);
            } catch (...) {
                const std::lock_guard lock(errorLock_);
                if (!failed_.load(std::memory_order_relaxed))
                    error_ = std::current_exception();
                failed_.store(true, std::memory_order_relaxed);
            }
        }
        finished_.add(1);
        state = state_.load(std::memory_order_acquire);
    }
}

void WorkerPool::workerLoop()
{
    // Not the count at the time this thread starts: it may start after jobs, or the destructor,
    // have counted theirs.
    std::uint32_t seen = 0;
    while (true) {
        // While another program wants the CPU, a worker polling for the next job holds a CPU, so
        // the scheduler takes one from the caller instead, whose work between jobs the next job
        // waits for. The worker then sleeps at once, and the caller runs jobs alone until it
        // wakes. (Beside one busy process on two cores, a 5-s dictation took 1.5–1.9 × as long as
        // alone instead of 1.8–2.2 ×; only the worker's polling mattered, not the caller's.)
        const auto time = cpuContended() ? std::chrono::microseconds(0) : spinTime;
        if (!spinUntil(time, [&] { return published_.load() != seen; }))
            published_.waitWhileEquals(seen);
        // The count first: the destructor sets stopping_ before it counts its wake-up, so a worker
        // that has seen that count also sees stopping_.
        seen = published_.load();
        if (stopping_.load())
            return;
        releaseScratchIfAsked();
        participate(generationOf(state_.load(std::memory_order_acquire)));
    }
}

} // namespace kestrune::runtime

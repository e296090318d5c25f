#pragma once

#include <algorithm>
#include "runtime/parallel/WaitWord.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrune::runtime {

// The runtime's threads. A job is a count of independent tasks; the calling thread and the workers
// claim them one at a time, so a worker that the scheduler has parked (another program is using
// the CPU) never holds the job up: the caller waits only for tasks that were actually started, and
// a worker that wakes late finds nothing left and goes back to sleep. Between jobs a worker spins
// briefly (the jobs of one decoding step follow each other within microseconds), then blocks; it
// blocks at once while another program competes for the CPU (see cpuContended).
//
// One job runs at a time. A job started from inside a task, or from another thread while a job
// is running, runs on the calling thread alone, so callers never deadlock or queue behind each
// other.
class WorkerPool {
public:
    // threads counts the calling thread: WorkerPool(1) has no workers and runs every job inline.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The pool the runtime uses: one thread for each CPU this process may run on, or the number
    // in the environment variable KESTRUNE_THREADS (1 to 256).
    static WorkerPool& shared();

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls task(i) for every i in [0, count) and returns when every call has returned. The first
    // exception a task throws is rethrown here; tasks not yet started when it was thrown are skipped.
    template <class Task>
    void run(std::int64_t count, Task&& task)
    {
        using Plain = std::remove_reference_t<Task>;
        runErased(count, [](void* context, std::int64_t i) { (*static_cast<Plain*>(context))(i); },
                  const_cast<void*>(static_cast<const void*>(&task)));
    }

    // True on a thread that is running a task of some pool.
    static bool insideTask();

private:
    using Invoke = void (*)(void*, std::int64_t);

    void runErased(std::int64_t count, Invoke invoke, void* context);
    void runInline(std::int64_t count, Invoke invoke, void* context);
    void workerLoop();
    // Claims and runs tasks of the job published as generation `generation` until none is left.
    void participate(std::uint64_t generation);

    std::vector<std::thread> workers_;
    std::mutex busy_; // held by the thread whose job is running

    // The job: written by the caller before it publishes the job's generation in state_.
    // Atomics because a worker may read them while a newer job replaces them; it then notices the
    // generation change when it tries to claim a task and discards what it read.
    std::atomic<Invoke> invoke_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_; // written under errorLock_ by the first failing task
    std::mutex errorLock_;

    // Generation (top 20 bits), task count (22 bits) and next unclaimed task (22 bits) in one
    // word, so that claiming a task checks in one step that it still belongs to the job read.
    std::atomic<std::uint64_t> state_{0};
    WaitWord published_; // jobs published; idle workers sleep on it
    WaitWord finished_;  // tasks of all jobs that have returned; a caller sleeps on it
    std::atomic<bool> stopping_{false};
};

// WorkerPool::shared().run(count, task).
template <class Task>
void parallelFor(std::int64_t count, Task&& task)
{
    WorkerPool::shared().run(count, std::forward<Task>(task));
}

// How many pieces to split `work` into: one when it is below `minimum` (finished before another
// thread could be woken), else a multiple of the pool's threads, so that they finish together,
// with up to four pieces each, so that a thread the scheduler leaves alone can take over the
// share of one that is not running. `work` and `minimum` are in any one unit.
std::int64_t piecesFor(double work, double minimum);

// Simple element-wise steps (copies, additions, normalisations) below this many elements finish
// before another thread could be woken.
constexpr double elementwiseMinimum = 1 << 16;

// Splits [0, total) into about `pieces` ranges whose lengths are multiples of `granule` (the
// last one takes the rest) and calls body(begin, end) for each in parallel.
template <class Body>
void parallelRanges(std::int64_t total, std::int64_t pieces, std::int64_t granule, Body&& body)
{
    if (total <= 0)
        return;
    const std::int64_t wanted = (total + pieces - 1) / std::max<std::int64_t>(pieces, 1);
    const std::int64_t step = std::max<std::int64_t>(granule, (wanted + granule - 1) / granule * granule);
    const std::int64_t count = (total + step - 1) / step;
    parallelFor(count, [&](std::int64_t i) { body(i * step, std::min(total, (i + 1) * step)); });
}

} // namespace kestrune::runtime

#include "runtime/parallel/CpuContention.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace kestrune::runtime {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto lookInterval = std::chrono::milliseconds(1);
// How long one sign of competition is believed: a busy program stays busy for a while, and a
// sign takes two stretches of a thread's running time to show.
constexpr auto remembered = std::chrono::milliseconds(200);

std::atomic<Clock::rep> contendedUntil{std::numeric_limits<Clock::rep>::min()};

// The calling thread's scheduler statistics ("time on a CPU, time waiting for one, time slices",
// in nanoseconds), kept open so that each look is one read.
class ThreadStatistics {
public:
    ThreadStatistics()
        : fd_(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
    }
    ~ThreadStatistics()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    ThreadStatistics(const ThreadStatistics&) = delete;
    ThreadStatistics& operator=(const ThreadStatistics&) = delete;

    // Looks again once lookInterval has passed; true when the judge then sees competition.
    bool showCompetition(Clock::rep now)
    {
        if (fd_ < 0 || now < nextLook_)
            return false;
        nextLook_ = now + Clock::duration(lookInterval).count();
        char text[128];
        const ssize_t length = pread(fd_, text, sizeof text - 1, 0);
        if (length <= 0)
            return false;
        text[length] = '\0';
        std::uint64_t run = 0, wait = 0;
        if (std::sscanf(text, "%" SCNu64 " %" SCNu64, &run, &wait) != 2)
            return false;
        return judge_.contended(run, wait);
    }

private:
    int fd_;
    Clock::rep nextLook_ = std::numeric_limits<Clock::rep>::min();
    ContentionJudge judge_;
};

} // namespace

bool ContentionJudge::contended(std::uint64_t runNs, std::uint64_t waitNs)
{
    if (!started_ || runNs < runNs_ || waitNs < waitNs_) {
        started_ = true;
        lastOver_ = false;
        runNs_ = runNs;
        waitNs_ = waitNs;
        return false;
    }
    const std::uint64_t ran = runNs - runNs_, waited = waitNs - waitNs_;
    if (ran + waited < minimumSpanNs)
        return false;
    runNs_ = runNs;
    waitNs_ = waitNs;
    const bool over = static_cast<double>(waited) > waitingShare * static_cast<double>(ran + waited);
    const bool sustained = over && lastOver_;
    lastOver_ = over;
    return sustained;
}

bool cpuContended()
{
    thread_local ThreadStatistics statistics;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (statistics.showCompetition(now))
        contendedUntil.store(now + Clock::duration(remembered).count(), std::memory_order_relaxed);
    return now < contendedUntil.load(std::memory_order_relaxed);
}

} // namespace kestrune::runtime

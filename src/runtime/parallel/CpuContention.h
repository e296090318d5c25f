#pragma once

#include <cstdint>

namespace kestrune::runtime {

// Judges one thread's scheduler statistics: its cumulative time on a CPU and time spent runnable
// but waiting for one. Beside a busy program on two cores a thread waits for a third to a half of
// most stretches of 10 ms it wants to run. On an otherwise idle machine it waits a few
// microseconds after each wake-up, and now and then for a system thread that runs a few
// milliseconds (measured: about once a second): one stretch, never two in a row.
class ContentionJudge {
public:
    // Runnable time a stretch spans at least, so that a slow wake-up does not count.
    static constexpr std::uint64_t minimumSpanNs = 10'000'000;
    // Waiting for more than this share of the runnable time counts as competition.
    static constexpr double waitingShare = 0.25;

    // Feeds a sample (nanoseconds since the thread started). A stretch ends at the first sample
    // that makes it span minimumSpanNs; true when that stretch and the one before it both waited
    // for more than waitingShare of their time.
    bool contended(std::uint64_t runNs, std::uint64_t waitNs);

private:
    bool started_ = false;
    bool lastOver_ = false;
    std::uint64_t runNs_ = 0;
    std::uint64_t waitNs_ = 0;
};

// Whether another program lately took the CPU from this process's threads: true for a while
// after any thread that calls it found its own statistics showing competition. Reads the calling
// thread's statistics at most once a millisecond (one read of a fraction of a microsecond);
// always false where the kernel does not publish them.
bool cpuContended();

} // namespace kestrune::runtime

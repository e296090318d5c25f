#pragma once

#include <atomic>
#include <cstdint>

namespace kestrune::runtime {

// A 32-bit counter that threads can sleep on until it changes, through the kernel's futex. (The
// standard library's atomic wait of GCC 12 can miss a wake-up when the notification races with a
// thread going to sleep, which left workers, and a caller waiting for them, asleep for good.) A
// change wakes every sleeper; it costs a system call only when someone sleeps.
class WaitWord {
public:
    std::uint32_t load() const { return value_.load(std::memory_order_acquire); }

    // Adds n and wakes every thread sleeping on the word; returns the new value.
    std::uint32_t add(std::uint32_t n);

    // Returns once the value differs from `old` (at once when it already does).
    void waitWhileEquals(std::uint32_t old);

private:
    std::atomic<std::uint32_t> value_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

} // namespace kestrune::runtime

#include "runtime/parallel/WaitWord.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrune::runtime {

// The sleeper count and the value are both sequentially consistent: either a sleeper sees the
// new value before it sleeps, or the changing thread sees the sleeper and wakes it; the futex
// itself refuses to sleep once the value has changed.
std::uint32_t WaitWord::add(std::uint32_t n)
{
    const std::uint32_t value = value_.fetch_add(n, std::memory_order_seq_cst) + n;
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    return value;
}

void WaitWord::waitWhileEquals(std::uint32_t old)
{
    while (value_.load(std::memory_order_acquire) == old) {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (value_.load(std::memory_order_seq_cst) == old)
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value_), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    }
}

} // namespace kestrune::runtime

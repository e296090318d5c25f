#pragma once

#include "runtime/memory/ScratchPages.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::runtime {

// A buffer of at least n elements that the calling thread keeps for its tasks and grows to the
// largest size it has needed, so that repeated products allocate nothing; releaseScratch() gives
// such buffers back between passes. Contents are not kept from one call to the next. `Slot` tells
// apart buffers that may be in use on one thread at the same time; slots are numbered across the
// runtime (linear layers 0–9, attention 10–19, kernels 20–29, convolution 30–39, Whisper 40–49,
// Parakeet 50–59).
template <class T, int Slot>
T* threadScratch(std::size_t n)
{
    thread_local ScratchPages buffer;
    return static_cast<T*>(buffer.atLeast(n * sizeof(T)));
}

// The same, starting on a cache line: the matrix kernels read operands that straddle cache lines
// at about half their speed.
template <class T, int Slot>
T* alignedThreadScratch(std::size_t n)
{
    constexpr std::size_t line = 64;
    static_assert(line % sizeof(T) == 0);
    T* p = threadScratch<T, Slot>(n + line / sizeof(T));
    return reinterpret_cast<T*>((reinterpret_cast<std::uintptr_t>(p) + line - 1)
                                & ~std::uintptr_t{line - 1});
}

} // namespace kestrune::runtime

#pragma once

#include <cstddef>
#include <vector>

namespace kestrune::runtime {

// A buffer of at least n elements that the calling thread keeps for its tasks and grows to the
// largest size it has needed, so that repeated products allocate nothing. `Slot` tells apart
// buffers that may be in use on one thread at the same time; slots are numbered across the
// runtime (linear layers 0–9, attention 10–19, kernels 20–29, convolution 30–39, Whisper 40–49,
// Parakeet 50–59).
template <class T, int Slot>
T* threadScratch(std::size_t n)
{
    thread_local std::vector<T> buffer;
    if (buffer.size() < n)
        buffer.resize(n);
    return buffer.data();
}

} // namespace kestrune::runtime

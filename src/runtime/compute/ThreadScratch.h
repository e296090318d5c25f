#pragma once

#include <cstddef>
#include <vector>

namespace kestrune::runtime {

// A buffer of at least n elements that the calling thread keeps for its tasks and grows to the
// largest size it has needed, so that repeated products allocate nothing. `Slot` tells apart
// buffers that one task uses at the same time.
template <class T, int Slot>
T* threadScratch(std::size_t n)
{
    thread_local std::vector<T> buffer;
    if (buffer.size() < n)
        buffer.resize(n);
    return buffer.data();
}

} // namespace kestrune::runtime

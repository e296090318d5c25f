#pragma once

#include "runtime/memory/PageBuffer.h"

#include <cstddef>

namespace kestrune::runtime {

// A thread's scratch buffer for one purpose: pages from the kernel that grow to the largest size
// asked for and can be given back all at once. A request is about to be written through, so its
// pages are provided at once (on huge pages where allowed), not by a fault for every 4 KB. A long
// pass (a 30-s encoder window) leaves each thread holding megabytes of scratch that the decoding
// steps after it never touch; giving them back keeps a loaded model's resident memory close to
// its file.
//
// Must be a thread_local object: it registers itself with its thread.
class ScratchPages {
public:
    ScratchPages();
    ~ScratchPages() { release(); }
    ScratchPages(const ScratchPages&) = delete;
    ScratchPages& operator=(const ScratchPages&) = delete;

    // At least `bytes` of writable memory; contents are not kept when it grows.
    void* atLeast(std::size_t bytes)
    {
        if (pages_.size() < bytes)
            grow(bytes);
        else if (bytes != exposed_)
            expose(bytes);
        return pages_.data();
    }

private:
    friend void releaseThisThreadsScratch();
    void grow(std::size_t bytes);
    // Under the address sanitizer, only the first `bytes` may be used until the next request.
    void expose(std::size_t bytes);
    void release();

    PageBuffer<std::byte> pages_;
    std::size_t exposed_ = 0;
};

// Gives back the calling thread's scratch now, and has every other thread that runs the pool's
// tasks give back its own before it takes its next job. Call it between passes, never while a
// pointer to scratch is in use on the calling thread (not from inside a task).
void releaseScratch();

// Gives back the calling thread's scratch if releaseScratch() was called since this thread last
// looked: the worker threads call it before each job.
void releaseScratchIfAsked();

// Gives back every scratch buffer of the calling thread.
void releaseThisThreadsScratch();

} // namespace kestrune::runtime

#include "runtime/memory/ScratchPages.h"

#include <atomic>
#include <cstdint>
#include <sanitizer/asan_interface.h>
#include <vector>

namespace kestrune::runtime {

namespace {

std::atomic<std::uint64_t> releaseRequests{0};

struct ThreadScratchList {
    std::vector<ScratchPages*> buffers;
    std::uint64_t requestsSeen = 0;
};

// Constructed by the thread's first ScratchPages, so it outlives all of them at thread exit.
ThreadScratchList& thisThread()
{
    thread_local ThreadScratchList list;
    return list;
}

} // namespace

ScratchPages::ScratchPages()
{
    thisThread().buffers.push_back(this);
}

void ScratchPages::grow(std::size_t bytes)
{
    // Whole pages; the old ones go first, so growing never holds both.
    constexpr std::size_t page = 4096;
    release();
    pages_ = PageBuffer<std::byte>((bytes + page - 1) / page * page, Pages::now);
    expose(bytes);
}

void ScratchPages::expose(std::size_t bytes)
{
    // What lies beyond the request is out of bounds, as past the end of a heap block.
    ASAN_UNPOISON_MEMORY_REGION(pages_.data(), bytes);
    ASAN_POISON_MEMORY_REGION(pages_.data() + bytes, pages_.size() - bytes);
    exposed_ = bytes;
}

void ScratchPages::release()
{
    // Pages mapped at this address later must not inherit the poisoned tail.
    ASAN_UNPOISON_MEMORY_REGION(pages_.data(), pages_.size());
    pages_ = PageBuffer<std::byte>();
    exposed_ = 0;
}

void releaseThisThreadsScratch()
{
    ThreadScratchList& list = thisThread();
    list.requestsSeen = releaseRequests.load(std::memory_order_acquire);
    for (ScratchPages* buffer : list.buffers)
        buffer->release();
}

void releaseScratch()
{
    releaseRequests.fetch_add(1, std::memory_order_acq_rel);
    releaseThisThreadsScratch();
}

void releaseScratchIfAsked()
{
    if (thisThread().requestsSeen != releaseRequests.load(std::memory_order_acquire))
        releaseThisThreadsScratch();
}

} // namespace kestrune::runtime

#include "runtime/memory/PageBuffer.h"

#include <cerrno>
#include <sys/mman.h>

namespace kestrune::runtime {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

} // namespace

void* mapZeroPages(std::size_t bytes, bool populate)
{
    if (bytes == 0)
        return nullptr;
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    if (populate) {
        // A workspace written through at once: on huge pages where the system allows them, one
        // fault per 2 MB instead of 512, and fewer misses in the translation cache as the kernels
        // stream through it. Only whole huge pages inside the mapping can be backed so.
        if (bytes >= hugePage)
            madvise(data, bytes, MADV_HUGEPAGE);
        if (madvise(data, bytes, MADV_POPULATE_WRITE) != 0) {
            if (errno != EINVAL) {
                munmap(data, bytes);
                throw std::bad_alloc();
            }
            // Kernels before 5.14 lack the request: the first write to each page provides it.
            auto* p = static_cast<volatile char*>(data);
            for (std::size_t i = 0; i < bytes; i += 4096)
                p[i] = 0;
        }
    }
    return data;
}

void unmapZeroPages(void* data, std::size_t bytes)
{
    if (data != nullptr)
        munmap(data, bytes);
}

} // namespace kestrune::runtime

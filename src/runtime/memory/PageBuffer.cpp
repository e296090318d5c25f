#include "runtime/memory/PageBuffer.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/mman.h>

namespace kestrune::runtime {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

// bytes of address space starting on a huge page boundary: more is asked for and the slack on
// either side given back.
void* mapAligned(std::size_t bytes)
{
    void* wide =
        mmap(nullptr, bytes + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (wide == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(wide);
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    if (aligned > start)
        munmap(wide, aligned - start);
    if (const std::size_t after = start + hugePage - aligned; after > 0)
        munmap(reinterpret_cast<void*>(aligned + bytes), after);
    return reinterpret_cast<void*>(aligned);
}

} // namespace

bool transparentHugePages()
{
    static const bool offered = [] {
        std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        std::getline(setting, modes);
        return modes.find("[always]") != std::string::npos
            || modes.find("[madvise]") != std::string::npos;
    }();
    return offered;
}

void* mapZeroPages(std::size_t bytes, bool populate)
{
    if (bytes == 0)
        return nullptr;
    // A buffer written through at once: on huge pages where the system allows them, one fault
    // per 2 MB instead of 512, and fewer misses in the translation cache as the kernels stream
    // through it. Only whole huge pages inside the mapping can be backed so, hence the alignment.
    const bool huge = populate && bytes >= hugePage;
    void* data = huge
        ? mapAligned(bytes)
        : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    if (populate) {
        if (huge)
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

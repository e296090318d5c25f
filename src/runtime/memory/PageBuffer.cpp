#include "runtime/memory/PageBuffer.h"

#include <sys/mman.h>

namespace kestrune::runtime {

void* mapZeroPages(std::size_t bytes, bool populate)
{
    if (bytes == 0)
        return nullptr;
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0),
                      -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    return data;
}

void unmapZeroPages(void* data, std::size_t bytes)
{
    if (data != nullptr)
        munmap(data, bytes);
}

} // namespace kestrune::runtime

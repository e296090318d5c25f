#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace kestrune::runtime {

// Anonymous zero-filled pages from the kernel, and their return (PageBuffer's two halves).
// `populate` has the kernel provide every page at once instead of one fault per page.
// A buffer of at least 2 MB populated at once starts on a 2 MB boundary and is backed by huge pages
// where the system allows them.
void* mapZeroPages(std::size_t bytes, bool populate);
void unmapZeroPages(void* data, std::size_t bytes);

// Whether the system backs memory that asks for it with 2 MB pages (transparent huge pages
// enabled always or on request).
bool transparentHugePages();

// A large buffer of n elements taken straight from the kernel and given back when the buffer
// dies. Unlike a heap block it never lingers in the allocator after it is freed, and its pages
// become resident only once they are written, so a cache sized for the longest sequence costs
// memory only for what is used — unless it is made with Pages::now, for a workspace that will be
// written through anyway, where one request for all pages beats thousands of page faults.
// Contents start as zeros. Throws std::bad_alloc when the memory cannot be had.
enum class Pages { onFirstWrite, now };

template <class T>
class PageBuffer {
public:
    PageBuffer() = default;
    explicit PageBuffer(std::size_t n, Pages pages = Pages::onFirstWrite)
        : data_(static_cast<T*>(mapZeroPages(n * sizeof(T), pages == Pages::now))),
          size_(n)
    { }
    ~PageBuffer() { unmapZeroPages(data_, size_ * sizeof(T)); }
    PageBuffer(PageBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0))
    { }
    PageBuffer& operator=(PageBuffer&& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        return *this;
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace kestrune::runtime

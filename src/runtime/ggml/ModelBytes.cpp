#include "runtime/ggml/ModelBytes.h"

#include "runtime/ggml/ModelFileError.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::runtime {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int error)
{
    throw ModelFileError("cannot " + std::string(what) + " model file '" + path.string()
                         + "': " + std::strerror(error));
}

} // namespace

std::shared_ptr<const ModelBytes> ModelBytes::read(const std::filesystem::path& path)
{
    struct File {
        int fd;
        ~File()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } const file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        fail(path, "open", errno);
    struct stat st { };
    if (::fstat(file.fd, &st) != 0)
        fail(path, "read", errno);
    if (!S_ISREG(st.st_mode))
        throw ModelFileError("model file '" + path.string() + "' is not a regular file");
    std::shared_ptr<ModelBytes> result(new ModelBytes());
    result->size_ = static_cast<std::size_t>(st.st_size);
    if (result->size_ > 0)
        result->holdInHugePages(file.fd, path);
    return result;
}

void ModelBytes::holdInHugePages(int fd, const std::filesystem::path& path)
{
    // Decoding streams every weight once per token. Read through a mapping of the file, each
    // 4 KiB page costs a TLB miss, and on a virtual machine every miss walks two page tables:
    // weights on 2 MiB pages stream about 1.7 times faster there. So the file is read into
    // anonymous memory, aligned and advised for huge pages; it is resident from the start, as a
    // mapping's pages are once every weight has been used, and the page cache's copy stays
    // reclaimable.
    constexpr std::size_t huge = std::size_t{2} << 20;
    const std::size_t rounded = (size_ + huge - 1) / huge * huge;
    void* reserved =
        ::mmap(nullptr, rounded + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        fail(path, "load", errno);
    const auto start = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (start + huge - 1) / huge * huge;
    if (aligned > start)
        ::munmap(reserved, aligned - start);
    if (const std::size_t tail = start + rounded + huge - (aligned + rounded); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    pages_ = reinterpret_cast<void*>(aligned);
    pagesSize_ = rounded;
    ::madvise(pages_, pagesSize_, MADV_HUGEPAGE); // a hint: without huge pages the bytes still work

    auto* bytes = static_cast<std::byte*>(pages_);
    for (std::size_t done = 0; done < size_;) {
        const ssize_t n = ::pread(fd, bytes + done, size_ - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(path, "read", n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // Weights are never written; a stray write faults instead of corrupting them.
    ::mprotect(pages_, pagesSize_, PROT_READ);
    data_ = bytes;
}

std::shared_ptr<const ModelBytes> ModelBytes::fromBuffer(std::vector<std::byte> buffer)
{
    std::shared_ptr<ModelBytes> result(new ModelBytes());
    result->buffer_ = std::move(buffer);
    result->data_ = result->buffer_.data();
    result->size_ = result->buffer_.size();
    return result;
}

ModelBytes::~ModelBytes()
{
    if (pages_ != nullptr)
        ::munmap(pages_, pagesSize_);
}

} // namespace kestrune::runtime

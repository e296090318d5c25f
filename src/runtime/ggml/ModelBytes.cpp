#include "runtime/ggml/ModelBytes.h"

#include "runtime/ggml/ModelFileError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::runtime {

namespace {

// Below one huge page a copy gains nothing.
constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

bool copyPays(std::size_t size)
{
    return size >= hugePageBytes && transparentHugePages();
}

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, const std::string& why)
{
    throw ModelFileError("cannot " + std::string(what) + " model file '" + path.string()
                         + "': " + why);
}

// Closes the descriptor however the load ends.
struct FileDescriptor {
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void readWhole(int fd, const std::filesystem::path& path, std::byte* out, std::size_t size)
{
    // Bounded reads, so that a very large model does not ask the kernel for more than it takes in
    // one call.
    constexpr std::size_t piece = std::size_t{64} << 20;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, out + done, std::min(piece, size - done), static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(path, "read", std::strerror(errno));
        }
        if (got == 0)
            fail(path, "read", "the file ended early (it changed while it was read)");
        done += static_cast<std::size_t>(got);
    }
}

} // namespace

std::shared_ptr<const ModelBytes> ModelBytes::load(const std::filesystem::path& path,
                                                   ModelHolding holding)
{
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        fail(path, "open", std::strerror(errno));
    struct stat st { };
    if (::fstat(file.fd, &st) != 0)
        fail(path, "read", std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw ModelFileError("model file '" + path.string() + "' is not a regular file");
    std::shared_ptr<ModelBytes> result(new ModelBytes());
    result->size_ = static_cast<std::size_t>(st.st_size);
    if (result->size_ == 0)
        return result;
    const bool copy = holding == ModelHolding::copied
        || (holding == ModelHolding::bestForSystem && copyPays(result->size_));
    if (copy) {
        ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        try {
            result->copy_ = PageBuffer<std::byte>(result->size_, Pages::now);
        } catch (const std::bad_alloc&) {
            fail(path, "load",
                 "not enough free memory for its " + std::to_string(result->size_ >> 20) + " MB");
        }
        readWhole(file.fd, path, result->copy_.data(), result->size_);
        result->data_ = result->copy_.data();
        return result;
    }
    void* mapping = ::mmap(nullptr, result->size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapping == MAP_FAILED)
        fail(path, "map", std::strerror(errno));
    result->mapping_ = mapping;
    result->data_ = static_cast<const std::byte*>(mapping);
    return result;
}

std::shared_ptr<const ModelBytes> ModelBytes::fromBuffer(std::vector<std::byte> buffer)
{
    std::shared_ptr<ModelBytes> result(new ModelBytes());
    result->size_ = buffer.size();
    if (copyPays(buffer.size())) {
        result->copy_ = PageBuffer<std::byte>(buffer.size(), Pages::now);
        std::memcpy(result->copy_.data(), buffer.data(), buffer.size());
        result->data_ = result->copy_.data();
        return result;
    }
    result->buffer_ = std::move(buffer);
    result->data_ = result->buffer_.data();
    return result;
}

ModelBytes::~ModelBytes()
{
    if (mapping_ != nullptr)
        ::munmap(mapping_, size_);
}

} // namespace kestrune::runtime

#include "runtime/ggml/ModelBytes.h"

#include "runtime/ggml/ModelFileError.h"

#include <cerrno>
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
    throw ModelFileError("cannot " + std::string(what) + " model file '" + path.string() +
                         "': " + std::strerror(error));
}

} // namespace

std::shared_ptr<const ModelBytes> ModelBytes::map(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(path, "open", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        fail(path, "read", error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ModelFileError("model file '" + path.string() + "' is not a regular file");
    }
    std::shared_ptr<ModelBytes> result(new ModelBytes());
    result->size_ = static_cast<std::size_t>(st.st_size);
    if (result->size_ > 0) {
        void* mapping = ::mmap(nullptr, result->size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            fail(path, "map", error);
        }
        result->mapping_ = mapping;
        result->data_ = static_cast<const std::byte*>(mapping);
    }
    ::close(fd);
    return result;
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
    if (mapping_ != nullptr)
        ::munmap(mapping_, size_);
}

} // namespace kestrune::runtime

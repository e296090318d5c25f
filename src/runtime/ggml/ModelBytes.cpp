#include "runtime/ggml/ModelBytes.h"

#include "runtime/ggml/ModelFileError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::runtime {

namespace {

// Below one huge page, huge pages gain nothing.
constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

bool hugePagesPay(std::size_t size)
{
    return size >= hugePageBytes && transparentHugePages();
}

// How much of the file mapping that starts at `start` the kernel maps 2 MB at a time (none where
// it does not tell).
std::size_t hugeMappedBytes(const void* start)
{
    std::ifstream smaps("/proc/self/smaps");
    char head[32];
    std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(start));
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (!inside) {
            inside = line.rfind(head, 0) == 0;
            continue;
        }
        // A mapping's first line starts with its address in lower-case hexadecimal, its fields
        // with a capital letter.
        if (line.empty() || std::isdigit(static_cast<unsigned char>(line[0]))
            || (line[0] >= 'a' && line[0] <= 'f'))
            return 0;
        if (line.rfind("FilePmdMapped:", 0) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(14))) * 1024;
    }
    return 0;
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
    if (holding == ModelHolding::copied) {
        result->copyFile(file.fd, path);
        return result;
    }
    void* mapping = ::mmap(nullptr, result->size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (mapping == MAP_FAILED)
        fail(path, "map", std::strerror(errno));
    result->mapping_ = mapping;
    result->data_ = static_cast<const std::byte*>(mapping);
    if (holding == ModelHolding::bestForSystem && hugePagesPay(result->size_)) {
        // The whole file is read now, on huge pages where the kernel keeps it in them; failures
        // of either request only leave the pages to arrive on first use, and the check to copy.
        ::madvise(mapping, result->size_, MADV_HUGEPAGE);
        ::madvise(mapping, result->size_, MADV_POPULATE_READ);
        const std::size_t whole = result->size_ / hugePageBytes * hugePageBytes;
        if (hugeMappedBytes(mapping) < whole / 10 * 9) {
            ::munmap(mapping, result->size_);
            result->mapping_ = nullptr;
            result->copyFile(file.fd, path);
        }
    }
    return result;
}

void ModelBytes::copyFile(int fd, const std::filesystem::path& path)
{
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    try {
        copy_ = PageBuffer<std::byte>(size_, Pages::now);
    } catch (const std::bad_alloc&) {
        fail(path, "load", "not enough free memory for its " + std::to_string(size_ >> 20) + " MB");
    }
    readWhole(fd, path, copy_.data(), size_);
    data_ = copy_.data();
}

std::shared_ptr<const ModelBytes> ModelBytes::fromBuffer(std::vector<std::byte> buffer)
{
    std::shared_ptr<ModelBytes> result(new ModelBytes());
    result->size_ = buffer.size();
    if (hugePagesPay(buffer.size())) {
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

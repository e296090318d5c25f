#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace kestrune::runtime {

// The bytes of a model file, read-only: the file read into memory of the process's own, or a
// buffer held in memory. Views into the bytes stay valid as long as the object lives.
class ModelBytes {
public:
    // Reads the whole file; throws ModelFileError when it cannot be opened or read.
    static std::shared_ptr<const ModelBytes> read(const std::filesystem::path& path);
    static std::shared_ptr<const ModelBytes> fromBuffer(std::vector<std::byte> buffer);

    ModelBytes(const ModelBytes&) = delete;
    ModelBytes& operator=(const ModelBytes&) = delete;
    ~ModelBytes();

    std::span<const std::byte> bytes() const { return {data_, size_}; }

private:
    ModelBytes() = default;
    void holdInHugePages(int fd, const std::filesystem::path& path);

    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    void* pages_ = nullptr; // the pages that hold a file read by read()
    std::size_t pagesSize_ = 0;
    std::vector<std::byte> buffer_;
};

} // namespace kestrune::runtime

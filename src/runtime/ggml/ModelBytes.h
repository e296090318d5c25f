#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace kestrune::runtime {

// The bytes of a model file: a read-only memory mapping of the file, or a buffer held in memory.
// Views into the bytes stay valid as long as the object lives.
class ModelBytes {
public:
    // Maps the file read-only; throws ModelFileError when it cannot be opened or mapped.
    static std::shared_ptr<const ModelBytes> map(const std::filesystem::path& path);
    static std::shared_ptr<const ModelBytes> fromBuffer(std::vector<std::byte> buffer);

    ModelBytes(const ModelBytes&) = delete;
    ModelBytes& operator=(const ModelBytes&) = delete;
    ~ModelBytes();

    std::span<const std::byte> bytes() const { return {data_, size_}; }

private:
    ModelBytes() = default;

    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;
    std::vector<std::byte> buffer_;
};

} // namespace kestrune::runtime

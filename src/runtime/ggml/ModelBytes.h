#pragma once

#include "runtime/memory/PageBuffer.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace kestrune::runtime {

// How the bytes of a model are held.
enum class ModelHolding {
    // On 2 MB pages where the system offers transparent huge pages and the model is at least that
    // large: the file is mapped and read at once, and copied into memory allocated for huge pages
    // where the kernel keeps the file's own pages in 4 KB ones. Otherwise as they came (a file
    // mapped, its pages read on first use; a buffer kept).
    bestForSystem,
    // A read-only memory mapping of the file, its pages read on first use (files only).
    mapped,
    // Copied into memory allocated for huge pages, whether or not the system provides them.
    copied,
};

// The bytes of a model file or of a buffer held in memory. Views into the bytes stay valid as
// long as the object lives.
//
// A decoding step streams the whole model through the processor once per token. With 4 KB pages
// every 4 KB of it costs a miss in the address-translation cache, which under a hypervisor walks
// two sets of page tables; on 2 MB pages a base.en step measured 14 % faster. Recent kernels map
// a file's pages 2 MB at a time where its file system keeps them so; elsewhere only anonymous
// memory can have huge pages, hence the copy.
class ModelBytes {
public:
    // Throws ModelFileError when the file cannot be opened, mapped or read.
    static std::shared_ptr<const ModelBytes> load(
        const std::filesystem::path& path, ModelHolding holding = ModelHolding::bestForSystem);
    static std::shared_ptr<const ModelBytes> fromBuffer(std::vector<std::byte> buffer);

    ModelBytes(const ModelBytes&) = delete;
    ModelBytes& operator=(const ModelBytes&) = delete;
    ~ModelBytes();

    std::span<const std::byte> bytes() const { return {data_, size_}; }
    // Whether the bytes were copied into memory allocated for huge pages.
    bool copied() const { return copy_.data() != nullptr; }

private:
    ModelBytes() = default;
    // Reads the whole file into memory allocated for huge pages.
    void copyFile(int fd, const std::filesystem::path& path);

    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;
    PageBuffer<std::byte> copy_;
    std::vector<std::byte> buffer_;
};

} // namespace kestrune::runtime

#pragma once

#include "runtime/ggml/ModelBytes.h"
#include "runtime/ggml/ModelFileError.h"
#include "runtime/tensor/TensorType.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune::runtime {

// The magic number that opens every ggml container ("ggml" read as a little-endian int32).
constexpr std::uint32_t ggmlMagic = 0x67676d6c;

// A cursor over untrusted container bytes. Every read is checked against what remains and throws
// ModelFileError naming `what` when the file ends early.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::int32_t readI32(std::string_view what);
    std::uint32_t readU32(std::string_view what);
    // A count or length stored as int32: negative values are rejected.
    std::size_t readCount(std::string_view what);
    std::span<const std::byte> readBytes(std::size_t count, std::string_view what);
    // `count` little-endian float32 values, copied out because the container does not align them.
    std::vector<float> readFloats(std::size_t count, std::string_view what);

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    bool atEnd() const { return offset_ == bytes_.size(); }

private:
    std::span<const std::byte> bytes_;
    std::size_t offset_ = 0;
};

// Maps a model file and reads it with `File::parse`; an error names the file.
template <class File>
File openModelFile(const std::filesystem::path& path)
{
    auto bytes = ModelBytes::load(path);
    try {
        return File::parse(std::move(bytes));
    } catch (const ModelFileError& error) {
        throw ModelFileError("'" + path.string() + "': " + error.what());
    }
}

// Reads the magic number that opens every ggml container; throws ModelFileError for another one.
void readMagic(ByteReader& reader);

// The vocabulary: byte strings, a token's id is its position. Lengths are uint32 in Whisper
// files and int32 in Parakeet files; both are capped by what remains in the file.
std::vector<std::string> readVocabulary(ByteReader& reader, std::size_t count);

// The named tensors of a container, in file order, with their data inside the container bytes.
class TensorTable {
public:
    struct Entry {
        std::string name;
        TensorView view;
    };

    // Reads tensor records until the end of the bytes.
    static TensorTable read(ByteReader& reader);

    const TensorView* find(std::string_view name) const;
    // Throws ModelFileError when the tensor is absent.
    const TensorView& get(std::string_view name) const;
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    // Checks that `name` exists and has the extents `ne` (fastest-varying first). Extents of 1
    // are ignored on both sides: [1, 64] and [64] hold the same data in the same order.
    void requireShape(std::string_view name, std::initializer_list<std::int64_t> ne) const;

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

std::string shapeString(const TensorView& view);

} // namespace kestrune::runtime

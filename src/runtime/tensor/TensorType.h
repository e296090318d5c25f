#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrune::runtime {

// Element types of the ggml container. Values are the codes stored in the files.
enum class TensorType : std::int32_t {
    F32 = 0,
    F16 = 1,
    Q5_0 = 6,
    Q5_1 = 7,
    Q8_0 = 8,
};

// The type for a stored code, or nothing for a code we do not read.
constexpr std::optional<TensorType> tensorTypeFromCode(std::int32_t code)
{
    switch (code) {
    case 0: return TensorType::F32;
    case 1: return TensorType::F16;
    case 6: return TensorType::Q5_0;
    case 7: return TensorType::Q5_1;
    case 8: return TensorType::Q8_0;
    default: return std::nullopt;
    }
}

// Quantised types store blocks of 32 weights along the fastest-varying dimension.
constexpr std::int64_t blockLength(TensorType type)
{
    return (type == TensorType::F32 || type == TensorType::F16) ? 1 : 32;
}

constexpr std::size_t blockBytes(TensorType type)
{
    switch (type) {
    case TensorType::F32: return 4;
    case TensorType::F16: return 2;
    case TensorType::Q5_0: return 2 + 4 + 16;
    case TensorType::Q5_1: return 2 + 2 + 4 + 16;
    case TensorType::Q8_0: return 2 + 32;
    }
    return 0;
}

const char* tensorTypeName(TensorType type);

// A read-only view of one stored tensor: ne[0] is the fastest-varying dimension, as in the file.
// For a weight matrix of a linear layer, ne[0] is the input width and ne[1] the output width.
struct TensorView {
    TensorType type = TensorType::F32;
    int nDims = 0;
    std::int64_t ne[4] = {1, 1, 1, 1};
    const std::byte* data = nullptr;
    std::size_t nbytes = 0;

    std::int64_t elementCount() const { return ne[0] * ne[1] * ne[2] * ne[3]; }
    std::int64_t rows() const { return ne[1] * ne[2] * ne[3]; }
    std::size_t rowBytes() const
    {
        return static_cast<std::size_t>(ne[0] / blockLength(type)) * blockBytes(type);
    }
};

} // namespace kestrune::runtime

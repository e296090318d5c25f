#include "runtime/compute/Dequantize.h"

#include "runtime/compute/Half.h"
#include "runtime/compute/MatVecLevels.h"
#include "runtime/compute/VectorClones.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kestrune::runtime {

namespace {

constexpr std::int64_t block = 32;

std::uint16_t loadU16(const std::byte* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t loadU32(const std::byte* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

KESTRUNE_VECTOR_CLONES void dequantizeQ8_0(const std::byte* src, float* dst, std::int64_t blocks)
{
    for (std::int64_t b = 0; b < blocks; ++b, src += blockBytes(TensorType::Q8_0), dst += block) {
        const float d = halfToFloat(loadU16(src));
        const auto* q = reinterpret_cast<const std::int8_t*>(src + 2);
#pragma omp simd
        for (int j = 0; j < block; ++j)
            dst[j] = static_cast<float>(q[j]) * d;
    }
}

// Q5_0 and Q5_1 share the packing; Q5_0 centres the 5-bit values at 16, Q5_1 adds a stored minimum.
template <bool withMin>
KESTRUNE_VECTOR_CLONES void dequantizeQ5(const std::byte* src, float* dst, std::int64_t blocks)
{
    constexpr std::size_t bytes = withMin ? blockBytes(TensorType::Q5_1) : blockBytes(TensorType::Q5_0);
    constexpr std::size_t header = withMin ? 4 : 2;
    for (std::int64_t b = 0; b < blocks; ++b, src += bytes, dst += block) {
        const float d = halfToFloat(loadU16(src));
        const float offset = withMin ? halfToFloat(loadU16(src + 2)) : -16.0f * d;
        const std::uint32_t high = loadU32(src + header);
        const auto* nibbles = reinterpret_cast<const std::uint8_t*>(src + header + 4);
        // Two 16-lane loops that write floats directly vectorise without a round trip through memory.
#pragma omp simd
        for (std::uint32_t j = 0; j < 16; ++j)
            dst[j] = static_cast<float>((nibbles[j] & 0x0fu) | (((high >> j) & 1u) << 4)) * d + offset;
#pragma omp simd
        for (std::uint32_t j = 0; j < 16; ++j)
            dst[j + 16] = static_cast<float>((nibbles[j] >> 4) | (((high >> (j + 16)) & 1u) << 4)) * d + offset;
    }
}

} // namespace

void dequantizeRow(TensorType type, const std::byte* src, float* dst, std::int64_t n, SimdLevel level)
{
    if (n % blockLength(type) != 0)
        throw std::invalid_argument("dequantize: length is not a whole number of blocks");
    switch (std::min(level, cpuSimdLevel())) {
    case SimdLevel::avx512vnni:
    case SimdLevel::avx512: avx512Kernels.widenRow(type, src, dst, n); return;
    case SimdLevel::avx2: avx2Kernels.widenRow(type, src, dst, n); return;
    case SimdLevel::generic: break;
    }
    switch (type) {
    case TensorType::F32:
        std::memcpy(dst, src, static_cast<std::size_t>(n) * sizeof(float));
        return;
    case TensorType::F16: {
        // The stored halves may be unaligned inside the file; copy through a small aligned buffer.
        std::uint16_t buffer[256];
        for (std::int64_t i = 0; i < n; i += 256) {
            const std::int64_t count = std::min<std::int64_t>(256, n - i);
            std::memcpy(buffer, src + i * 2, static_cast<std::size_t>(count) * 2);
            halfToFloatRow(buffer, dst + i, count);
        }
        return;
    }
    case TensorType::Q8_0: dequantizeQ8_0(src, dst, n / block); return;
    case TensorType::Q5_0: dequantizeQ5<false>(src, dst, n / block); return;
    case TensorType::Q5_1: dequantizeQ5<true>(src, dst, n / block); return;
    }
    throw std::invalid_argument("dequantize: unknown tensor type");
}

void dequantize(const TensorView& tensor, float* dst)
{
    const std::int64_t rowLength = tensor.ne[0];
    const std::int64_t rows = tensor.rows();
    const std::size_t rowBytes = tensor.rowBytes();
    for (std::int64_t r = 0; r < rows; ++r)
        dequantizeRow(tensor.type, tensor.data + static_cast<std::size_t>(r) * rowBytes, dst + r * rowLength,
                      rowLength);
}

} // namespace kestrune::runtime

#pragma once

#include "runtime/compute/Dequantize.h"
#include "runtime/compute/Half.h"
#include "runtime/tensor/TensorType.h"

#include <cstring>
#include <random>
#include <vector>

namespace kestrune::runtime::test {

// Packs one block of 32 five-bit values as the container stores them (the layout the dequantiser
// must read): element j < 16 in the low nibble of byte j, j ≥ 16 in the high nibble of byte j − 16,
// fifth bit j in bit j of a little-endian word.
inline void packQ5(const int (&q)[32], std::byte* high, std::byte* nibbles)
{
    std::uint32_t bits = 0;
    for (int j = 0; j < 32; ++j)
        bits |= static_cast<std::uint32_t>((q[j] >> 4) & 1) << j;
    for (int b = 0; b < 4; ++b)
        high[b] = static_cast<std::byte>((bits >> (8 * b)) & 0xffu);
    for (int j = 0; j < 16; ++j)
        nibbles[j] = static_cast<std::byte>((q[j] & 0x0f) | ((q[j + 16] & 0x0f) << 4));
}

inline void storeHalf(std::byte* p, float v)
{
    const std::uint16_t h = floatToHalf(v);
    std::memcpy(p, &h, 2);
}

// Random stored bytes for a [rows][cols] tensor of the given type: valid blocks with scales near
// 0.01 and, for F32/F16, values in [-1, 1]. `offset` leading bytes let a test misalign the data.
inline std::vector<std::byte> randomTensorBytes(TensorType type, std::int64_t rows, std::int64_t cols,
                                                std::mt19937& rng, std::size_t offset = 0)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_int_distribution<int> q5(0, 31);
    std::uniform_int_distribution<int> q8(-128, 127);
    const std::size_t rowBytes = static_cast<std::size_t>(cols / blockLength(type)) * blockBytes(type);
    std::vector<std::byte> bytes(offset + rowBytes * static_cast<std::size_t>(rows));
    std::byte* p = bytes.data() + offset;
    const std::int64_t units = rows * cols / blockLength(type);
    for (std::int64_t u = 0; u < units; ++u) {
        switch (type) {
        case TensorType::F32: {
            const float v = value(rng);
            std::memcpy(p, &v, 4);
            p += 4;
            break;
        }
        case TensorType::F16: storeHalf(p, value(rng)); p += 2; break;
        case TensorType::Q8_0:
            storeHalf(p, 0.01f * (1.0f + value(rng)));
            for (int j = 0; j < 32; ++j)
                p[2 + j] = static_cast<std::byte>(static_cast<std::int8_t>(q8(rng)));
            p += blockBytes(type);
            break;
        case TensorType::Q5_0:
        case TensorType::Q5_1: {
            const bool withMin = type == TensorType::Q5_1;
            storeHalf(p, 0.01f * (1.0f + value(rng)));
            if (withMin)
                storeHalf(p + 2, -0.16f * (1.0f + value(rng)));
            int q[32];
            for (int& v : q)
                v = q5(rng);
            const std::size_t header = withMin ? 4 : 2;
            packQ5(q, p + header, p + header + 4);
            p += blockBytes(type);
            break;
        }
        }
    }
    return bytes;
}

inline TensorView viewOf(TensorType type, std::int64_t rows, std::int64_t cols, const std::vector<std::byte>& bytes,
                         std::size_t offset = 0)
{
    TensorView view;
    view.type = type;
    view.nDims = 2;
    view.ne[0] = cols;
    view.ne[1] = rows;
    view.data = bytes.data() + offset;
    view.nbytes = bytes.size() - offset;
    return view;
}

inline std::vector<float> randomFloats(std::size_t n, std::mt19937& rng, float scale = 1.0f)
{
    std::uniform_real_distribution<float> value(-scale, scale);
    std::vector<float> v(n);
    for (float& x : v)
        x = value(rng);
    return v;
}

inline const TensorType allTypes[] = {TensorType::F32, TensorType::F16, TensorType::Q8_0, TensorType::Q5_0,
                                      TensorType::Q5_1};

} // namespace kestrune::runtime::test

#include "runtime/compute/MatVec.h"

#include "runtime/compute/Dequantize.h"
#include "runtime/compute/Gemm.h"
#include "runtime/compute/Half.h"
#include "runtime/compute/MatVecLevels.h"
#include "runtime/compute/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kestrune::runtime {

namespace {

std::size_t storedBytes(TensorType type, std::int64_t elements)
{
    return static_cast<std::size_t>(elements / blockLength(type)) * blockBytes(type);
}

// The plain kernels: widen a piece of a row, then dot it with every x row.
void matVecGeneric(const StoredRows& w, std::int64_t first, std::int64_t last, const float* x, std::int64_t rows,
                   std::int64_t ldx, float* y, std::int64_t ldy)
{
    constexpr std::int64_t piece = 256;
    float widened[piece];
    for (std::int64_t o = first; o < last; ++o) {
        const std::byte* row = w.data + static_cast<std::size_t>(o) * w.rowBytes;
        for (std::int64_t r = 0; r < rows; ++r)
            y[r * ldy + o] = 0.0f;
        for (std::int64_t i = 0; i < w.length; i += piece) {
            const std::int64_t n = std::min(piece, w.length - i);
            dequantizeRow(w.type, row + storedBytes(w.type, i), widened, n);
            for (std::int64_t r = 0; r < rows; ++r)
                y[r * ldy + o] += dot(x + r * ldx + i, widened, n);
        }
    }
}

void weightedRowSumGeneric(const StoredRows& v, std::int64_t count, const float* p, float* out)
{
    std::fill(out, out + v.length, 0.0f);
    for (std::int64_t j = 0; j < count; ++j) {
        const std::byte* row = v.data + static_cast<std::size_t>(j) * v.rowBytes;
        for (std::int64_t c = 0; c < v.length; ++c) {
            float value;
            if (v.type == TensorType::F16) {
                std::uint16_t h;
                std::memcpy(&h, row + 2 * c, 2);
                value = halfToFloat(h);
            } else {
                std::memcpy(&value, row + 4 * c, 4);
            }
            out[c] += p[j] * value;
        }
    }
}

// The plain byte product: the same sums in float over the widened block and the rounded x.
void matVecBytesGeneric(const StoredRows& w, std::int64_t first, std::int64_t last, const ByteRows& x, float* y,
                        std::int64_t ldy)
{
    const std::int64_t blocks = w.length / 32;
    float widened[32];
    for (std::int64_t o = first; o < last; ++o) {
        const std::byte* row = w.data + static_cast<std::size_t>(o) * w.rowBytes;
        for (std::int64_t r = 0; r < x.rows; ++r)
            y[r * ldy + o] = 0.0f;
        for (std::int64_t b = 0; b < blocks; ++b) {
            dequantizeRow(w.type, row + static_cast<std::size_t>(b) * blockBytes(w.type), widened, 32);
            for (std::int64_t r = 0; r < x.rows; ++r) {
                const std::int8_t* s = x.values + r * x.length + b * 32;
                float total = 0.0f;
                for (int k = 0; k < 32; ++k)
                    total += widened[k] * static_cast<float>(s[k]);
                y[r * ldy + o] += total * x.scales[r * blocks + b];
            }
        }
    }
}

KESTRUNE_VECTOR_CLONES void quantizeBlock(const float* x, std::int8_t* values, float* scale, std::int32_t* sum)
{
    float largest = 0.0f;
#pragma omp simd reduction(max : largest)
    for (int k = 0; k < 32; ++k)
        largest = std::fabs(x[k]) > largest ? std::fabs(x[k]) : largest; // vectorises, unlike std::max
    const float step = largest / 127.0f;
    const float inverse = step > 0.0f ? 1.0f / step : 0.0f;
    std::int32_t total = 0;
#pragma omp simd reduction(+ : total)
    for (int k = 0; k < 32; ++k) {
        values[k] = static_cast<std::int8_t>(std::nearbyint(x[k] * inverse));
        total += values[k];
    }
    *scale = step;
    *sum = total;
}

} // namespace

ByteRows quantizeRows(const float* x, std::int64_t rows, std::int64_t ldx, std::int64_t length, std::int8_t* values,
                      float* scales, std::int32_t* sums)
{
    if (length % 32 != 0)
        throw std::invalid_argument("quantize rows: length is not a whole number of blocks");
    const std::int64_t blocks = length / 32;
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t b = 0; b < blocks; ++b)
            quantizeBlock(x + r * ldx + b * 32, values + r * length + b * 32, scales + r * blocks + b,
                          sums + r * blocks + b);
    return {values, scales, sums, rows, length};
}

void matVecBytes(const StoredRows& w, std::int64_t first, std::int64_t last, const ByteRows& x, float* y,
                 std::int64_t ldy, SimdLevel level)
{
    if (blockLength(w.type) != 32 || w.length != x.length)
        throw std::invalid_argument("byte product: the weights must be blocks as long as the rounded rows");
    if (first >= last || x.rows <= 0)
        return;
    switch (std::min(level, cpuSimdLevel())) {
    case SimdLevel::avx512vnni: vnniKernels.matVecBytes(w, first, last, x, y, ldy); return;
    case SimdLevel::avx512:
    case SimdLevel::avx2: avx2Kernels.matVecBytes(w, first, last, x, y, ldy); return;
    case SimdLevel::generic: matVecBytesGeneric(w, first, last, x, y, ldy); return;
    }
}

void matVec(const StoredRows& w, std::int64_t first, std::int64_t last, const float* x, std::int64_t rows,
            std::int64_t ldx, float* y, std::int64_t ldy, SimdLevel level)
{
    if (first >= last || rows <= 0)
        return;
    switch (std::min(level, cpuSimdLevel())) {
    case SimdLevel::avx512vnni:
    case SimdLevel::avx512: avx512Kernels.matVec(w, first, last, x, rows, ldx, y, ldy); return;
    case SimdLevel::avx2: avx2Kernels.matVec(w, first, last, x, rows, ldx, y, ldy); return;
    case SimdLevel::generic: matVecGeneric(w, first, last, x, rows, ldx, y, ldy); return;
    }
}

void weightedRowSum(const StoredRows& v, std::int64_t count, const float* p, float* out, SimdLevel level)
{
    if (v.type != TensorType::F32 && v.type != TensorType::F16)
        throw std::invalid_argument("weighted row sum: rows must be F32 or F16");
    switch (std::min(level, cpuSimdLevel())) {
    case SimdLevel::avx512vnni:
    case SimdLevel::avx512: avx512Kernels.weightedRowSum(v, count, p, out); return;
    case SimdLevel::avx2: avx2Kernels.weightedRowSum(v, count, p, out); return;
    case SimdLevel::generic: weightedRowSumGeneric(v, count, p, out); return;
    }
}

} // namespace kestrune::runtime

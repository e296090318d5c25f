#pragma once

#include "runtime/tensor/TensorType.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::runtime {

// bfloat16 values as their 16 stored bits.
using Bf16 = std::uint16_t;

// Rounds n floats to bfloat16, to nearest even (NaN stays NaN).
void floatToBf16(const float* src, Bf16* dst, std::int64_t n);

// Widens n stored elements of the given type (as dequantizeRow reads them) straight to bfloat16,
// equal to rounding dequantizeRow's floats with floatToBf16.
void widenToBf16(TensorType type, const std::byte* src, Bf16* dst, std::int64_t n);

// The rows of a matrix x[rows][k], rounded to bfloat16 and laid out once the way oneDNN's
// bfloat16 kernels read the right-hand operand of C[panel][rows] = W·xᵀ for panels of `panel`
// rows of W. Products with stored weights multiply fastest this way round: the kernels then take
// each panel of W, widened in cache, as it lies in plain rows, and only x is repacked, once for all
// panels, instead of every panel of W for every call. Attention packs its keys and values so too.
// Only where hasFastProducts().
struct PackedColumns {
    std::int64_t rows = 0, k = 0, panel = 0;
    const std::byte* data = nullptr;
};

// Bytes the packed form of x[rows][k] takes for panels of `panel` rows.
std::size_t packedColumnsBytes(std::int64_t rows, std::int64_t k, std::int64_t panel);

// Packs x (row stride ldx) into `out` (packedColumnsBytes bytes), on the calling thread.
PackedColumns packColumns(const float* x, std::int64_t rows, std::int64_t k, std::int64_t ldx, std::int64_t panel,
                          std::byte* out);
// The same for x in bfloat16 with element (r, i) at x[r·rowStride + i·elementStride].
PackedColumns packColumns(const Bf16* x, std::int64_t rows, std::int64_t k, std::int64_t rowStride,
                          std::int64_t elementStride, std::int64_t panel, std::byte* out);

// c[m][x.rows] = a·xᵀ (dense rows) on the calling thread, where a is [m][k] bfloat16 with row
// stride k and m ≤ x.panel.
void productWithPackedOnThisThread(const Bf16* a, std::int64_t m, const PackedColumns& x, float* c);

// y[r][o] = Σ w[o][i]·x[r][i] (+ bias[o]) for o < count ≤ x.panel, r < x.rows, on the calling
// thread; w is [count][k] bfloat16 with row stride k, y has row stride ldy, bias is count floats
// or null.
void multiplyPackedOnThisThread(const Bf16* w, std::int64_t count, const PackedColumns& x, const float* bias, float* y,
                                std::int64_t ldy);

} // namespace kestrune::runtime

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

// C[m×n] = A·Bᵀ + bias (+ C when accumulate), on the calling thread, through oneDNN's bfloat16
// product with float32 sums (AMX or AVX512-BF16 where the CPU has them; check hasFastProducts()
// before choosing this). A is [m][k] with row stride lda; B is [n][k] with row stride ldb, or
// [k][n] when bRowsAreK; bias is n floats or null; C has row stride ldc.
void matmulBf16OnThisThread(std::int64_t m, std::int64_t n, std::int64_t k, const Bf16* a, std::int64_t lda,
                            const Bf16* b, std::int64_t ldb, bool bRowsAreK, const float* bias, bool accumulate,
                            float* c, std::int64_t ldc);

// The rows of a matrix x[rows][k], rounded to bfloat16 and laid out once the way oneDNN's
// bfloat16 kernels read the right-hand operand of C[panel][rows] = W·xᵀ for panels of `panel`
// rows of W. A few rows of x against a large W multiply fastest this way round: the kernels then
// take each panel of W as it lies, in plain rows, and only the small x is repacked, once for all
// panels, instead of every panel of W for every call. Only where hasFastProducts().
struct PackedColumns {
    std::int64_t rows = 0, k = 0, panel = 0;
    const std::byte* data = nullptr;
};

// Bytes the packed form of x[rows][k] takes for panels of `panel` rows.
std::size_t packedColumnsBytes(std::int64_t rows, std::int64_t k, std::int64_t panel);

// Packs x (row stride ldx) into `out` (packedColumnsBytes bytes), on the calling thread.
PackedColumns packColumns(const float* x, std::int64_t rows, std::int64_t k, std::int64_t ldx, std::int64_t panel,
                          std::byte* out);

// y[r][o] = Σ w[o][i]·x[r][i] (+ bias[o]) for o < count ≤ x.panel, r < x.rows, on the calling
// thread; w is [count][k] bfloat16 with row stride k, y has row stride ldy, bias is count floats
// or null.
void multiplyPackedOnThisThread(const Bf16* w, std::int64_t count, const PackedColumns& x, const float* bias, float* y,
                                std::int64_t ldy);

} // namespace kestrune::runtime

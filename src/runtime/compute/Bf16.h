#pragma once

#include <cstdint>

namespace kestrune::runtime {

// bfloat16 values as their 16 stored bits.
using Bf16 = std::uint16_t;

// Rounds n floats to bfloat16, to nearest even (NaN stays NaN).
void floatToBf16(const float* src, Bf16* dst, std::int64_t n);

// C[m×n] = A·Bᵀ + bias (+ C when accumulate), on the calling thread, through oneDNN's bfloat16
// product with float32 sums (AMX or AVX512-BF16 where the CPU has them; check hasFastProducts()
// before choosing this). A is [m][k] with row stride lda; B is [n][k] with row stride ldb, or
// [k][n] when bRowsAreK; bias is n floats or null; C has row stride ldc.
void matmulBf16OnThisThread(std::int64_t m, std::int64_t n, std::int64_t k, const Bf16* a, std::int64_t lda,
                            const Bf16* b, std::int64_t ldb, bool bRowsAreK, const float* bias, bool accumulate,
                            float* c, std::int64_t ldc);

} // namespace kestrune::runtime

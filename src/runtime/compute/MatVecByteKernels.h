#pragma once

// The integer matrix-vector kernels of the block types against rows rounded to bytes, written
// once over an AVX2-based `Isa` (the Avx2 operations, whose dot() a VNNI build replaces). Included
// inside the including file's `#pragma GCC target` region, like MatVecKernels.h.

#include "runtime/compute/MatVec.h"
#include "runtime/compute/MatVecKernels.h"

#include <algorithm>

namespace kestrune::runtime {
namespace {

// For a block with scale d: Q8_0 Σ w·x = d·xs·Σ q·s; Q5_0 = d·xs·(Σ q·s − 16·Σ s);
// Q5_1 = d·xs·Σ q·s + m·xs·Σ s. The integer sums are exact; one float product per block remains.
template <class Isa, TensorType type, int rows, int outRows>
void multiplyRowsBytes(const StoredRows& w, std::int64_t o, const ByteRows& x, std::int64_t r0, float* y,
                       std::int64_t ldy)
{
    const std::int64_t blocks = w.length / 32;
    __m256 acc[outRows][rows];
    float offsets[outRows][rows];
#pragma GCC unroll 4
    for (int u = 0; u < outRows; ++u)
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r) {
            acc[u][r] = _mm256_setzero_ps();
            offsets[u][r] = 0.0f;
        }
    const std::byte* row0 = w.data + static_cast<std::size_t>(o) * w.rowBytes;
    for (std::int64_t b = 0; b < blocks; ++b) {
#pragma GCC unroll 4
        for (int u = 0; u < outRows; ++u) {
            const std::byte* block = row0 + u * w.rowBytes + static_cast<std::size_t>(b) * blockBytes(type);
            _mm_prefetch(reinterpret_cast<const char*>(block + outRows * w.rowBytes), _MM_HINT_T0); // as multiplyRows
            const __m256i q = Isa::template blockValues<type>(block);
            const float d = Isa::half(block);
#pragma GCC unroll 4
            for (int r = 0; r < rows; ++r) {
                const std::int64_t xb = (r0 + r) * blocks + b;
                const __m256i s =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.values + (r0 + r) * x.length + b * 32));
                __m256i sums;
                if constexpr (type == TensorType::Q8_0)
                    sums = Isa::dot(_mm256_sign_epi8(q, q), _mm256_sign_epi8(s, q));
                else if constexpr (type == TensorType::Q5_0)
                    // −16·Σ s joins the integer sum in one lane: exact, and no float work per block.
                    sums = Isa::dotAdd(_mm256_zextsi128_si256(_mm_cvtsi32_si128(-16 * x.sums[xb])), q, s);
                else
                    sums = Isa::dot(q, s);
                const float xs = x.scales[xb];
                acc[u][r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(d * xs), acc[u][r]);
                if constexpr (type == TensorType::Q5_1)
                    offsets[u][r] += Isa::half(block + 2) * xs * static_cast<float>(x.sums[xb]);
            }
        }
    }
    for (int u = 0; u < outRows; ++u)
        for (int r = 0; r < rows; ++r)
            y[(r0 + r) * ldy + o + u] = Isa::sum(acc[u][r]) + offsets[u][r];
}

template <class Isa, TensorType type, int rows>
void multiplyRangeBytes(const StoredRows& w, std::int64_t first, std::int64_t last, const ByteRows& x,
                        std::int64_t r0, float* y, std::int64_t ldy)
{
    // One x row: four output rows per pass, as the float kernels take them; measured on a
    // decoding step, 5- and 8-bit weights stream 10–15 % faster than with two.
    constexpr int outRows = rows == 1 ? 4 : 1;
    std::int64_t o = first;
    for (; o + outRows <= last; o += outRows)
        multiplyRowsBytes<Isa, type, rows, outRows>(w, o, x, r0, y, ldy);
    for (; o < last; ++o)
        multiplyRowsBytes<Isa, type, rows, 1>(w, o, x, r0, y, ldy);
}

template <class Isa, TensorType type>
void multiplyGroupsBytes(const StoredRows& w, std::int64_t first, std::int64_t last, const ByteRows& x, float* y,
                         std::int64_t ldy)
{
    forRowGroups(x.rows, [&](auto n, std::int64_t r) {
        multiplyRangeBytes<Isa, type, decltype(n)::value>(w, first, last, x, r, y, ldy);
    });
}

template <class Isa>
void matVecBytesWith(const StoredRows& w, std::int64_t first, std::int64_t last, const ByteRows& x, float* y,
                     std::int64_t ldy)
{
    switch (w.type) {
    case TensorType::Q8_0: multiplyGroupsBytes<Isa, TensorType::Q8_0>(w, first, last, x, y, ldy); return;
    case TensorType::Q5_0: multiplyGroupsBytes<Isa, TensorType::Q5_0>(w, first, last, x, y, ldy); return;
    case TensorType::Q5_1: multiplyGroupsBytes<Isa, TensorType::Q5_1>(w, first, last, x, y, ldy); return;
    case TensorType::F32:
    case TensorType::F16: return; // refused by matVecBytes
    }
}

} // namespace
} // namespace kestrune::runtime

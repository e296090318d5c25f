/*
 * Keeps attention keys and values per head as signed bytes with one float scale per position, and
 * computes query·key scores and probability-weighted sums of values straight from those bytes. A
 * head's buffer holds capacity·headWidth bytes followed by capacity float scales. Keys lie in
 * blocks of 16 positions with each dimension's 16 bytes side by side, so one 16-byte load gives
 * that dimension for a whole block; values lie in plain rows of headWidth bytes. storeByteKeys and
 * storeByteValues write positions, loadByteKey and loadByteValue read one back as floats, and
 * byteScores and byteWeightedSum run AVX-512 kernels, whose CPU support byteCacheRuns checks.
 */
#include "runtime/compute/ByteCache.h"

#include "runtime/compute/Precision.h"
#include "runtime/compute/RowGroups.h"
#include "runtime/compute/VectorClones.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kestrune::runtime {

namespace {

// Positions per key block; capacities are rounded up to a multiple of it so every block is whole.
constexpr std::int64_t blockPositions = 16;
// Widest head byteCacheTakes accepts; it also sizes the stack buffer in which store rounds one
// row.
constexpr std::int64_t widestHead = 256;

// How far ahead the kernels fetch the cache: the hardware prefetchers stop at every page, and a
// head's keys or values are a few pages read once per step.
constexpr std::int64_t prefetchBytes = 4096;

void checkWidth(std::int64_t headWidth)
{
    if (!byteCacheTakes(headWidth))
        throw std::invalid_argument("byte cache: the head width is not a multiple of 16 up to 256");
}

// Block-major, then dimension, then position in the block: for headWidth 64, j = 37, d = 2 this
// gives 2·16·64 + 2·16 + 5 = 2085.
std::int64_t keyIndex(std::int64_t j, std::int64_t d, std::int64_t headWidth)
{
    return j / blockPositions * blockPositions * headWidth + d * blockPositions + j % blockPositions;
}

std::int64_t valueIndex(std::int64_t j, std::int64_t d, std::int64_t headWidth)
{
    return j * headWidth + d;
}

// The scales start right after the capacity·headWidth bytes, one float per position.
float* scalesOf(std::byte* head, std::int64_t capacity, std::int64_t headWidth)
{
    return reinterpret_cast<float*>(head + capacity * headWidth);
}

const float* scalesOf(const std::byte* head, std::int64_t capacity, std::int64_t headWidth)
{
    return reinterpret_cast<const float*>(head + capacity * headWidth);
}

// Rounds n values to bytes, value ≈ scale·byte; returns the scale.
KESTRUNE_VECTOR_CLONES float roundToBytes(const float* x, std::int64_t n, std::int8_t* bytes)
{
    // The largest magnitude maps to ±127. For example, peak 2.54 gives inverse 50, so x = 1.0
    // becomes byte 50 and the scale is 0.02.
    float peak = 0.0f;
#pragma omp simd reduction(max : peak)
    for (std::int64_t i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(x[i]));
    // An all-zero row gets inverse 0, so its bytes and its scale are 0 and no division by zero
    // happens.
    const float inverse = peak > 0.0f ? 127.0f / peak : 0.0f;
#pragma omp simd
    for (std::int64_t i = 0; i < n; ++i) {
        const float scaled = x[i] * inverse;
        // Rounds half away from zero; |scaled| ≤ 127 keeps the result within int8.
        bytes[i] = static_cast<std::int8_t>(static_cast<int>(scaled + (scaled >= 0.0f ? 0.5f : -0.5f)));
    }
    return peak / 127.0f;
}

template <class Index>
void store(const float* x, std::int64_t count, std::int64_t ldx, std::int64_t headWidth, std::int64_t first,
           std::int64_t capacity, std::byte* head, Index index)
{
    checkWidth(headWidth);
    // Positions first … first + count − 1 must lie inside [0, capacity).
    if (first < 0 || count < 0 || first + count > capacity)
        throw std::invalid_argument("byte cache: positions beyond its capacity");
    auto* bytes = reinterpret_cast<std::int8_t*>(head);
    float* scales = scalesOf(head, capacity, headWidth);
    // Each row is rounded into this buffer first and then scattered through index, which for keys
    // strides 16 bytes per dimension.
    std::array<std::int8_t, widestHead> row;
    for (std::int64_t r = 0; r < count; ++r) {
        const std::int64_t j = first + r;
        scales[j] = roundToBytes(x + r * ldx, headWidth, row.data());
        for (std::int64_t d = 0; d < headWidth; ++d)
            bytes[index(j, d, headWidth)] = row[static_cast<std::size_t>(d)];
    }
}

template <class Index>
void load(const std::byte* head, std::int64_t capacity, std::int64_t headWidth, std::int64_t j, float* row,
          Index index)
{
    const auto* bytes = reinterpret_cast<const std::int8_t*>(head);
    // Reconstructs each element as scale·byte, the inverse of roundToBytes up to rounding.
    const float scale = scalesOf(head, capacity, headWidth)[j];
    for (std::int64_t d = 0; d < headWidth; ++d)
        row[d] = scale * static_cast<float>(bytes[index(j, d, headWidth)]);
}

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers, which its own
// uninitialised-use analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__m512 widen16(const std::int8_t* p)
{
    _mm_prefetch(reinterpret_cast<const char*>(p) + prefetchBytes, _MM_HINT_T0);
    return _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// `blocks` blocks of 16 positions against `rows` queries; even and odd dimensions and every
// (query, block) keep their own accumulators, so that enough FMAs are in flight.
template <int rows, int blocks>
void scoreBlocks(const std::int8_t* k, const float* scales, std::int64_t headWidth, const float* q, float* scores,
                 std::int64_t ldScores)
{
    const std::int64_t blockBytes = blockPositions * headWidth;
    __m512 acc[rows][blocks][2];
#pragma GCC unroll 4
    for (int r = 0; r < rows; ++r)
#pragma GCC unroll 4
        for (int b = 0; b < blocks; ++b)
            acc[r][b][0] = acc[r][b][1] = _mm512_setzero_ps();
    // Steps two dimensions at a time; the head width is a multiple of 16, so no odd dimension is
    // left over.
    for (std::int64_t d = 0; d < headWidth; d += 2) {
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            __m512 kv[blocks];
#pragma GCC unroll 4
            for (int b = 0; b < blocks; ++b)
                kv[b] = widen16(k + b * blockBytes + (d + h) * blockPositions);
#pragma GCC unroll 4
            for (int r = 0; r < rows; ++r) {
                const __m512 qr = _mm512_set1_ps(q[r * headWidth + d + h]);
#pragma GCC unroll 4
                for (int b = 0; b < blocks; ++b)
                    acc[r][b][h] = _mm512_fmadd_ps(kv[b], qr, acc[r][b][h]);
            }
        }
    }
#pragma GCC unroll 4
    for (int b = 0; b < blocks; ++b) {
        // Each position's scale is constant over dimensions, so it factors out of the dot product
        // and is applied once: score = scale_j·Σ_d byte·q_d.
        const __m512 scale = _mm512_loadu_ps(scales + b * blockPositions);
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r)
            _mm512_storeu_ps(scores + r * ldScores + b * blockPositions,
                             _mm512_mul_ps(_mm512_add_ps(acc[r][b][0], acc[r][b][1]), scale));
    }
}

template <int rows>
void scoreRows(const std::int8_t* k, const float* scales, std::int64_t blockCount, std::int64_t headWidth,
               const float* q, float* scores, std::int64_t ldScores)
{
    // More blocks per pass for fewer query rows: one row takes four blocks and two rows take two,
    // eight accumulator pairs in each case.
    constexpr int group = rows == 1 ? 4 : rows == 2 ? 2 : 1;
    const std::int64_t blockBytes = blockPositions * headWidth;
    std::int64_t b = 0;
    for (; b + group <= blockCount; b += group)
        scoreBlocks<rows, group>(k + b * blockBytes, scales + b * blockPositions, headWidth, q,
                                 scores + b * blockPositions, ldScores);
    // Blocks left over when blockCount is not a multiple of group run one at a time.
    for (; b < blockCount; ++b)
        scoreBlocks<rows, 1>(k + b * blockBytes, scales + b * blockPositions, headWidth, q, scores + b * blockPositions,
                             ldScores);
}

// 16·regs dimensions from c0 on for `rows` queries; one query alternates two sets of accumulators
// between even and odd positions so that more FMAs are in flight.
template <int rows, int regs>
void weightedRows(const std::int8_t* v, const float* scales, std::int64_t count, std::int64_t headWidth,
                  std::int64_t c0, const float* p, std::int64_t ldP, float* out, std::int64_t ldOut)
{
    constexpr int sets = rows == 1 ? 2 : 1;
    __m512 acc[rows][sets][regs];
#pragma GCC unroll 4
    for (int r = 0; r < rows; ++r)
#pragma GCC unroll 2
        for (int s = 0; s < sets; ++s)
#pragma GCC unroll 4
            for (int c = 0; c < regs; ++c)
                acc[r][s][c] = _mm512_setzero_ps();
    const auto step = [&](std::int64_t j, int s) {
        // Value rows are contiguous, so dimensions c0 … c0 + 16·regs − 1 of position j are 16·regs
        // adjacent bytes.
        const std::int8_t* row = v + j * headWidth + c0;
        __m512 vv[regs];
#pragma GCC unroll 4
        for (int c = 0; c < regs; ++c)
            vv[c] = widen16(row + 16 * c);
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r) {
            // The weight for position j folds the probability and that position's scale into one
            // multiplier.
            const __m512 w = _mm512_set1_ps(p[r * ldP + j] * scales[j]);
#pragma GCC unroll 4
            for (int c = 0; c < regs; ++c)
                acc[r][s][c] = _mm512_fmadd_ps(vv[c], w, acc[r][s][c]);
        }
    };
    std::int64_t j = 0;
    // For a single query, positions alternate between the two accumulator sets, and an odd last
    // position goes to set 0.
    for (; j + sets <= count; j += sets)
#pragma GCC unroll 2
        for (int s = 0; s < sets; ++s)
            step(j + s, s);
    for (; j < count; ++j)
        step(j, 0);
#pragma GCC unroll 4
    for (int r = 0; r < rows; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < regs; ++c) {
            __m512 total = acc[r][0][c];
            if constexpr (sets == 2)
                total = _mm512_add_ps(total, acc[r][1][c]);
            // Overwrites out rather than adding to it.
            _mm512_storeu_ps(out + r * ldOut + c0 + 16 * c, total);
        }
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

// Runs body(std::integral_constant<int, regs>{}, c0) over the head's dimensions, 64 at a time.
template <class Body>
void forDimensionPasses(std::int64_t headWidth, Body body)
{
    for (std::int64_t c0 = 0; c0 < headWidth; c0 += 64) {
        // The head width is a multiple of 16, so each pass takes 1 to 4 registers: headWidth 112
        // runs a pass of 4 from 0, then a pass of 3 from 64.
        switch (std::min<std::int64_t>(64, headWidth - c0) / 16) {
        case 1: body(std::integral_constant<int, 1>{}, c0); break;
        case 2: body(std::integral_constant<int, 2>{}, c0); break;
        case 3: body(std::integral_constant<int, 3>{}, c0); break;
        default: body(std::integral_constant<int, 4>{}, c0); break;
        }
    }
}

} // namespace

bool byteCacheRuns()
{
    // With the library's bfloat16 products too: many queries unpack the cache for those.
    static const bool runs = hasFastProducts() && __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return runs;
}

bool byteCacheTakes(std::int64_t headWidth)
{
    return headWidth > 0 && headWidth % 16 == 0 && headWidth <= widestHead;
}

std::int64_t byteCacheCapacity(std::int64_t positions)
{
    // Rounds up to whole blocks of 16: 33 positions give a capacity of 48.
    return (positions + blockPositions - 1) / blockPositions * blockPositions;
}

std::size_t byteCacheHeadBytes(std::int64_t capacity, std::int64_t headWidth)
{
    // Bytes plus one float per position: capacity 48 with headWidth 64 takes 3072 + 192 = 3264
    // bytes.
    return static_cast<std::size_t>(capacity * headWidth) + static_cast<std::size_t>(capacity) * sizeof(float);
}

void storeByteKeys(const float* x, std::int64_t count, std::int64_t ldx, std::int64_t headWidth, std::int64_t first,
                   std::int64_t capacity, std::byte* head)
{
    store(x, count, ldx, headWidth, first, capacity, head, keyIndex);
}

void storeByteValues(const float* x, std::int64_t count, std::int64_t ldx, std::int64_t headWidth, std::int64_t first,
                     std::int64_t capacity, std::byte* head)
{
    store(x, count, ldx, headWidth, first, capacity, head, valueIndex);
}

void loadByteKey(const std::byte* head, std::int64_t capacity, std::int64_t headWidth, std::int64_t j, float* row)
{
    load(head, capacity, headWidth, j, row, keyIndex);
}

void loadByteValue(const std::byte* head, std::int64_t capacity, std::int64_t headWidth, std::int64_t j, float* row)
{
    load(head, capacity, headWidth, j, row, valueIndex);
}

void byteScores(const std::byte* keys, std::int64_t capacity, std::int64_t count, std::int64_t headWidth,
                const float* q, std::int64_t rows, float* scores, std::int64_t ldScores)
{
    checkWidth(headWidth);
    const auto* k = reinterpret_cast<const std::int8_t*>(keys);
    const float* scales = scalesOf(keys, capacity, headWidth);
    // Covers a partly filled last block, so each scores row gets byteCacheCapacity(count) entries:
    // count 33 writes 48.
    const std::int64_t blockCount = byteCacheCapacity(count) / blockPositions;
    // forRowGroups passes each group's row count as a compile-time constant, which picks the
    // scoreRows instance.
    forRowGroups(rows, [&](auto n, std::int64_t r) {
        scoreRows<decltype(n)::value>(k, scales, blockCount, headWidth, q + r * headWidth, scores + r * ldScores,
                                      ldScores);
    });
}

void byteWeightedSum(const std::byte* values, std::int64_t capacity, std::int64_t count, std::int64_t headWidth,
                     const float* p, std::int64_t rows, std::int64_t ldP, float* out, std::int64_t ldOut)
{
    checkWidth(headWidth);
    const auto* v = reinterpret_cast<const std::int8_t*>(values);
    const float* scales = scalesOf(values, capacity, headWidth);
    forRowGroups(rows, [&](auto n, std::int64_t r) {
        // Each group of query rows sweeps the head's dimensions in passes of up to 64, with
        // weightedRows reading the same positions' bytes on every pass.
        forDimensionPasses(headWidth, [&](auto regs, std::int64_t c0) {
            weightedRows<decltype(n)::value, decltype(regs)::value>(v, scales, count, headWidth, c0, p + r * ldP, ldP,
                                                                    out + r * ldOut, ldOut);
        });
    });
}

} // namespace kestrune::runtime

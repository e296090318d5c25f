#include "runtime/compute/Kernels.h"
#include "runtime/compute/FastExp.h"
#include "runtime/compute/ThreadScratch.h"
#include "runtime/compute/VectorClones.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <immintrin.h>
#include <limits>

namespace kestrune::runtime {

namespace {

// body(first, last) over [0, count) items of `width` elements each, split across the WorkerPool
// when there is enough work.
template <class Body>
void forItems(std::int64_t count, std::int64_t width, Body&& body)
{
    parallelRanges(count, piecesFor(static_cast<double>(count * width), elementwiseMinimum), 1, body);
}

// Row statistics are accumulated in double: a row of 1280 floats summed in float loses digits the
// reference keeps; in vector registers it costs little next to the matrix products.
KESTRUNE_VECTOR_CLONES void layerNormRow(const float* in, std::int64_t cols, const float* gamma, const float* beta,
                                         float eps, float* out)
{
    double sum = 0.0;
#pragma omp simd reduction(+ : sum)
    for (std::int64_t c = 0; c < cols; ++c)
        sum += in[c];
    const double mean = sum / static_cast<double>(cols);
    double squares = 0.0;
#pragma omp simd reduction(+ : squares)
    for (std::int64_t c = 0; c < cols; ++c) {
        const double d = in[c] - mean;
        squares += d * d;
    }
    const double inv = 1.0 / std::sqrt(squares / static_cast<double>(cols) + eps);
#pragma omp simd
    for (std::int64_t c = 0; c < cols; ++c)
        out[c] = static_cast<float>((in[c] - mean) * inv) * gamma[c] + beta[c];
}

// x·Φ(x) = x·½·erfc(−x/√2), with erfc of z = |x|/√2 ≥ 0 from its Chebyshev fit
// t·e^(−z² + P(t)), t = 1/(1 + z/2), relative error below 1.2e-7 everywhere (Numerical Recipes'
// erfcc), so that it vectorises: the C library's erf is a scalar call, and the encoder's GELU
// over millions of values would otherwise cost as much as a matrix product.
KESTRUNE_VECTOR_CLONES void geluRange(float* x, std::int64_t n)
{
#pragma omp simd
    for (std::int64_t i = 0; i < n; ++i) {
        const float v = x[i];
        const float z = std::fabs(v) * 0.70710678118654752f;
        const float t = 1.0f / (1.0f + 0.5f * z);
        float p = 0.17087277f;
        p = p * t - 0.82215223f;
        p = p * t + 1.48851587f;
        p = p * t - 1.13520398f;
        p = p * t + 0.27886807f;
        p = p * t - 0.18628806f;
        p = p * t + 0.09678418f;
        p = p * t + 0.37409196f;
        p = p * t + 1.00002368f;
        p = p * t - 1.26551223f;
        const float erfc = t * expNonPositive(std::min(0.0f, p - z * z));
        const float cdf = v >= 0.0f ? 1.0f - 0.5f * erfc : 0.5f * erfc;
        x[i] = v * cdf;
    }
}

// exps[c] = e^(row[c] − max) (exps may be row itself); returns 1 / Σ exps, or 0 when every
// entry is −∞ (masked: no key is visible), with zeros rather than NaN in exps.
KESTRUNE_VECTOR_CLONES float unnormalisedSoftmaxRow(const float* row, std::int64_t cols, float* exps)
{
    float peak = -std::numeric_limits<float>::infinity();
#pragma omp simd reduction(max : peak)
    for (std::int64_t c = 0; c < cols; ++c)
        peak = row[c] > peak ? row[c] : peak; // std::max here keeps GCC from vectorising
    if (peak == -std::numeric_limits<float>::infinity()) {
        std::fill(exps, exps + cols, 0.0f);
        return 0.0f;
    }
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (std::int64_t c = 0; c < cols; ++c) {
        exps[c] = expNonPositive(row[c] - peak);
        sum += exps[c];
    }
    return 1.0f / sum;
}

KESTRUNE_VECTOR_CLONES void softmaxRow(float* row, std::int64_t cols)
{
    const float inv = unnormalisedSoftmaxRow(row, cols, row);
#pragma omp simd
    for (std::int64_t c = 0; c < cols; ++c)
        row[c] *= inv;
}

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512bf16")
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers, which its own
// uninitialised-use analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// expNonPositive on sixteen values, with 2ⁿ applied by scalef.
__m512 exp16(__m512 x)
{
    const __mmask16 kept = _mm512_cmp_ps_mask(x, _mm512_set1_ps(-87.3f), _CMP_GE_OQ);
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.3f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    const __m512 e = _mm512_fmadd_ps(_mm512_mul_ps(p, r), r, _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_maskz_mov_ps(kept, _mm512_scalef_ps(e, n));
}

// One pass for the maximum, one that exponentiates, sums and rounds: the attention weights are
// the largest element-wise work of an encoder pass (every head's scores, 1500² per head), and
// the float exponentials never go back to memory.
float unnormalisedSoftmaxRowToBf16Native(const float* row, std::int64_t cols, Bf16* p)
{
    const std::int64_t whole = cols / 16 * 16;
    const auto tailMask = static_cast<__mmask16>((1u << (cols - whole)) - 1u);
    const __m512 minusInfinity = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    // Four running maxima, so that the loads do not wait on one another.
    __m512 peaks[4] = {_mm512_mask_loadu_ps(minusInfinity, tailMask, row + whole), minusInfinity, minusInfinity,
                       minusInfinity};
    std::int64_t c = 0;
    for (; c + 64 <= whole; c += 64)
        for (int j = 0; j < 4; ++j)
            peaks[j] = _mm512_max_ps(peaks[j], _mm512_loadu_ps(row + c + 16 * j));
    for (; c < whole; c += 16)
        peaks[0] = _mm512_max_ps(peaks[0], _mm512_loadu_ps(row + c));
    const float peak = _mm512_reduce_max_ps(
        _mm512_max_ps(_mm512_max_ps(peaks[0], peaks[1]), _mm512_max_ps(peaks[2], peaks[3])));
    if (peak == -std::numeric_limits<float>::infinity()) {
        std::fill(p, p + cols, Bf16{0});
        return 0.0f;
    }
    const __m512 shift = _mm512_set1_ps(peak);
    __m512 sums = _mm512_setzero_ps();
    for (c = 0; c + 32 <= cols; c += 32) {
        const __m512 low = exp16(_mm512_sub_ps(_mm512_loadu_ps(row + c), shift));
        const __m512 high = exp16(_mm512_sub_ps(_mm512_loadu_ps(row + c + 16), shift));
        sums = _mm512_add_ps(sums, _mm512_add_ps(low, high));
        _mm512_storeu_si512(p + c, reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(high, low)));
    }
    for (; c < cols; c += 16) {
        const auto mask = static_cast<__mmask16>(cols - c >= 16 ? 0xffffu : (1u << (cols - c)) - 1u);
        const __m512 e = _mm512_maskz_mov_ps(mask, exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, row + c), shift)));
        sums = _mm512_add_ps(sums, e);
        _mm256_mask_storeu_epi16(p + c, mask, reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(e)));
    }
    return 1.0f / _mm512_reduce_add_ps(sums);
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

} // namespace

void unnormalisedSoftmaxToBf16(const float* x, std::int64_t rows, std::int64_t cols, Bf16* p, float* inverseSums)
{
    static const bool native = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bf16");
    if (native) {
        for (std::int64_t r = 0; r < rows; ++r)
            inverseSums[r] = unnormalisedSoftmaxRowToBf16Native(x + r * cols, cols, p + r * cols);
        return;
    }
    float* exps = threadScratch<float, 20>(static_cast<std::size_t>(cols));
    for (std::int64_t r = 0; r < rows; ++r) {
        inverseSums[r] = unnormalisedSoftmaxRow(x + r * cols, cols, exps);
        floatToBf16(exps, p + r * cols, cols);
    }
}

void layerNorm(const float* x, std::int64_t rows, std::int64_t cols, const float* gamma, const float* beta,
               float eps, float* y)
{
    forItems(rows, cols, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t r = first; r < last; ++r)
            layerNormRow(x + r * cols, cols, gamma, beta, eps, y + r * cols);
    });
}

void layerNorm(const float* x, std::int64_t rows, std::int64_t cols, const float* gamma, const float* beta, float eps,
               Bf16* y)
{
    forItems(rows, cols, [&](std::int64_t first, std::int64_t last) {
        float* row = threadScratch<float, 21>(static_cast<std::size_t>(cols));
        for (std::int64_t r = first; r < last; ++r) {
            layerNormRow(x + r * cols, cols, gamma, beta, eps, row);
            floatToBf16(row, y + r * cols, cols);
        }
    });
}

void gelu(float* x, std::int64_t n)
{
    forItems(n, 1, [&](std::int64_t first, std::int64_t last) { geluRange(x + first, last - first); });
}

void softmaxRows(float* x, std::int64_t rows, std::int64_t cols)
{
    forItems(rows, cols, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t r = first; r < last; ++r)
            softmaxRow(x + r * cols, cols);
    });
}

void addInPlace(float* y, const float* x, std::int64_t n)
{
    forItems(n, 1, [&](std::int64_t first, std::int64_t last) {
#pragma omp simd
        for (std::int64_t i = first; i < last; ++i)
            y[i] += x[i];
    });
}

void addRowVector(float* y, std::int64_t rows, std::int64_t cols, const float* v)
{
    forItems(rows, cols, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t r = first; r < last; ++r)
            for (std::int64_t c = 0; c < cols; ++c)
                y[r * cols + c] += v[c];
    });
}

} // namespace kestrune::runtime

#include "runtime/compute/Kernels.h"
#include "runtime/compute/FastExp.h"
#include "runtime/compute/ThreadScratch.h"
#include "runtime/compute/VectorClones.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

} // namespace

void unnormalisedSoftmaxToBf16(const float* x, std::int64_t rows, std::int64_t cols, Bf16* p, float* inverseSums)
{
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

#include "runtime/compute/Kernels.h"
#include "runtime/compute/FastExp.h"
#include "runtime/compute/VectorClones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kestrune::runtime {

// Row statistics are accumulated in double: a row of 1280 floats summed in float loses digits the
// reference keeps, and the cost is negligible next to the matrix products.
void layerNorm(const float* x, std::int64_t rows, std::int64_t cols, const float* gamma, const float* beta,
               float eps, float* y)
{
#pragma omp parallel for schedule(static) if (rows * cols > 65536)
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* in = x + r * cols;
        float* out = y + r * cols;
        double sum = 0.0;
        for (std::int64_t c = 0; c < cols; ++c)
            sum += in[c];
        const double mean = sum / static_cast<double>(cols);
        double squares = 0.0;
        for (std::int64_t c = 0; c < cols; ++c) {
            const double d = in[c] - mean;
            squares += d * d;
        }
        const double inv = 1.0 / std::sqrt(squares / static_cast<double>(cols) + eps);
        for (std::int64_t c = 0; c < cols; ++c)
            out[c] = static_cast<float>((in[c] - mean) * inv) * gamma[c] + beta[c];
    }
}

void gelu(float* x, std::int64_t n)
{
#pragma omp parallel for schedule(static) if (n > 65536)
    for (std::int64_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

namespace {

KESTRUNE_VECTOR_CLONES void softmaxRow(float* row, std::int64_t cols)
{
    float peak = -std::numeric_limits<float>::infinity();
#pragma omp simd reduction(max : peak)
    for (std::int64_t c = 0; c < cols; ++c)
        peak = std::max(peak, row[c]);
    if (peak == -std::numeric_limits<float>::infinity()) {
        // Every entry masked: no key is visible. Give zeros rather than NaN.
        std::fill(row, row + cols, 0.0f);
        return;
    }
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (std::int64_t c = 0; c < cols; ++c) {
        row[c] = expNonPositive(row[c] - peak);
        sum += row[c];
    }
    const float inv = 1.0f / sum;
#pragma omp simd
    for (std::int64_t c = 0; c < cols; ++c)
        row[c] *= inv;
}

} // namespace

void softmaxRows(float* x, std::int64_t rows, std::int64_t cols)
{
#pragma omp parallel for schedule(static) if (rows * cols > 65536)
    for (std::int64_t r = 0; r < rows; ++r)
        softmaxRow(x + r * cols, cols);
}

void addInPlace(float* y, const float* x, std::int64_t n)
{
#pragma omp parallel for schedule(static) if (n > 65536)
    for (std::int64_t i = 0; i < n; ++i)
        y[i] += x[i];
}

void addRowVector(float* y, std::int64_t rows, std::int64_t cols, const float* v)
{
#pragma omp parallel for schedule(static) if (rows * cols > 65536)
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c)
            y[r * cols + c] += v[c];
}

} // namespace kestrune::runtime

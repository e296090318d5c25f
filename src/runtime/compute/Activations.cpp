#include "runtime/compute/Activations.h"

#include "runtime/compute/FastExp.h"
#include "runtime/compute/VectorClones.h"

namespace kestrune::runtime {

namespace {

KESTRUNE_VECTOR_CLONES void reluSpan(float* x, std::int64_t n)
{
#pragma omp simd
    for (std::int64_t i = 0; i < n; ++i)
        x[i] = x[i] > 0.0f ? x[i] : 0.0f;
}

KESTRUNE_VECTOR_CLONES void siluSpan(float* x, std::int64_t n)
{
#pragma omp simd
    for (std::int64_t i = 0; i < n; ++i)
        x[i] *= sigmoid(x[i]);
}

KESTRUNE_VECTOR_CLONES void gateRow(const float* x, std::int64_t width, float* y)
{
#pragma omp simd
    for (std::int64_t c = 0; c < width; ++c)
        y[c] = x[c] * sigmoid(x[width + c]);
}

// Spans of a few thousand values, shared by the threads when there are many.
// Function pointers rather than a template: the kernels are multi-versioned functions.
void inSpans(float* x, std::int64_t n, void (*kernel)(float*, std::int64_t))
{
    constexpr std::int64_t span = 4096;
    const std::int64_t spans = (n + span - 1) / span;
#pragma omp parallel for schedule(static) if (n > 65536)
    for (std::int64_t s = 0; s < spans; ++s)
        kernel(x + s * span, s + 1 < spans ? span : n - s * span);
}

} // namespace

void relu(float* x, std::int64_t n)
{
    inSpans(x, n, reluSpan);
}

void silu(float* x, std::int64_t n)
{
    inSpans(x, n, siluSpan);
}

void gatedLinearUnit(const float* x, std::int64_t rows, std::int64_t width, float* y)
{
#pragma omp parallel for schedule(static) if (rows * width > 65536)
    for (std::int64_t r = 0; r < rows; ++r)
        gateRow(x + 2 * r * width, width, y + r * width);
}

} // namespace kestrune::runtime

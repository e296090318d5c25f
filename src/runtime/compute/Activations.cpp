#include "runtime/compute/Activations.h"

#include "runtime/compute/FastExp.h"
#include "runtime/compute/VectorClones.h"
#include "runtime/parallel/WorkerPool.h"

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

// Shared by the pool's threads when there are many values.
// Function pointers rather than a template: the kernels are multi-versioned functions.
void inSpans(float* x, std::int64_t n, void (*kernel)(float*, std::int64_t))
{
    parallelRanges(n, piecesFor(static_cast<double>(n), elementwiseMinimum), 64,
                   [&](std::int64_t begin, std::int64_t end) { kernel(x + begin, end - begin); });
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
    parallelRanges(rows, piecesFor(static_cast<double>(rows * width), elementwiseMinimum), 1,
                   [&](std::int64_t begin, std::int64_t end) {
                       for (std::int64_t r = begin; r < end; ++r)
                           gateRow(x + 2 * r * width, width, y + r * width);
                   });
}

} // namespace kestrune::runtime

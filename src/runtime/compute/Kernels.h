#pragma once

#include <cstdint>

namespace kestrune::runtime {

// Element-wise and row-wise steps of the transformer. Matrices are row-major and dense.

// y[r] = (x[r] − mean) / sqrt(var + eps) · gamma + beta, per row of cols values (biased
// variance, as the reference LayerNorm). y may equal x.
void layerNorm(const float* x, std::int64_t rows, std::int64_t cols, const float* gamma,
               const float* beta, float eps, float* y);

// GELU with the exact error function, x·½·(1 + erf(x/√2)) (the reference's nn.GELU default,
// not the tanh approximation). In place.
void gelu(float* x, std::int64_t n);

// Numerically stable softmax of each row, in place.
void softmaxRows(float* x, std::int64_t rows, std::int64_t cols);

// y[i] += x[i]: residual connections and positional embeddings.
void addInPlace(float* y, const float* x, std::int64_t n);

// y[r][c] += v[c] for every row.
void addRowVector(float* y, std::int64_t rows, std::int64_t cols, const float* v);

} // namespace kestrune::runtime

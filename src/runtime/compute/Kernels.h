#pragma once

#include "runtime/compute/Bf16.h"

#include <cstdint>

namespace kestrune::runtime {

// Element-wise and row-wise steps of the transformer. Matrices are row-major and dense.

// y[r] = (x[r] − mean) / sqrt(var + eps) · gamma + beta, per row of cols values (biased
// variance, as the reference LayerNorm). y may equal x.
void layerNorm(const float* x, std::int64_t rows, std::int64_t cols, const float* gamma,
               const float* beta, float eps, float* y);
// The same with y rounded to bfloat16, for a product that takes it so.
void layerNorm(const float* x, std::int64_t rows, std::int64_t cols, const float* gamma, const float* beta, float eps,
               Bf16* y);

// GELU with the exact error function, x·½·(1 + erf(x/√2)) (the reference's nn.GELU default,
// not the tanh approximation). In place.
void gelu(float* x, std::int64_t n);

// Numerically stable softmax of each row, in place.
void softmaxRows(float* x, std::int64_t rows, std::int64_t cols);

// The softmax of each row before its normalisation, for a bfloat16 product that normalises its
// result afterwards: p[r][c] = e^(x[r][c] − max of row r) rounded to bfloat16, and
// inverseSums[r] = 1 / Σ_c e^(…) (0 for a row that is all −∞). Runs on the calling thread.
void unnormalisedSoftmaxToBf16(const float* x, std::int64_t rows, std::int64_t cols, Bf16* p, float* inverseSums);

// y[i] += x[i]: residual connections and positional embeddings.
void addInPlace(float* y, const float* x, std::int64_t n);

// y[r][c] += v[c] for every row.
void addRowVector(float* y, std::int64_t rows, std::int64_t cols, const float* v);

} // namespace kestrune::runtime

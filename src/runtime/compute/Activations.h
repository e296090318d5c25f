#pragma once

#include <cstdint>

namespace kestrune::runtime {

// max(x, 0), in place.
void relu(float* x, std::int64_t n);

// SiLU (swish), x · σ(x), in place.
void silu(float* x, std::int64_t n);

// The gated linear unit over rows of 2·width values: y[r][c] = x[r][c] · σ(x[r][width + c]).
// y is [rows][width] and must not overlap x.
void gatedLinearUnit(const float* x, std::int64_t rows, std::int64_t width, float* y);

} // namespace kestrune::runtime

#pragma once

#include "runtime/tensor/TensorType.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::runtime {

// Products of a few rows of activations with a stored matrix, reading every stored row once: a
// decoding step is bound by how fast the weights stream from memory, so the stored form (F16 or
// 32-weight blocks) is widened in registers and never written out. No library multiplies the
// container's block types, hence our own kernels, built for AVX-512 and AVX2 and chosen at run
// time; other CPUs take a plain loop.

// The instruction sets the kernels are built for, from plain to widest.
enum class SimdLevel {
    generic,
    avx2,   // with FMA and F16C
    avx512, // F, BW, VL and DQ
};

// The widest level this CPU runs.
SimdLevel cpuSimdLevel();

// Stored rows of a matrix: row o starts at data + o·rowBytes and holds `length` elements of
// `type` (a whole number of blocks for the block types).
struct StoredRows {
    TensorType type = TensorType::F32;
    const std::byte* data = nullptr;
    std::size_t rowBytes = 0;
    std::int64_t length = 0;
};

// y[r·ldy + o] = Σ_i x[r·ldx + i] · W[o][i] for the stored rows o in [first, last) and r < rows.
// Any number of rows works; up to four are multiplied per pass over the weights. `level` chooses
// a narrower kernel than the CPU's (tests compare them); a level the CPU lacks falls back.
void matVec(const StoredRows& w, std::int64_t first, std::int64_t last, const float* x, std::int64_t rows,
            std::int64_t ldx, float* y, std::int64_t ldy, SimdLevel level = cpuSimdLevel());

// out[c] = Σ_j p[j] · V[j][c] for c < V.length over the stored rows j < count (F32 or F16): the
// weighted sum of cached values in attention.
void weightedRowSum(const StoredRows& v, std::int64_t count, const float* p, float* out,
                    SimdLevel level = cpuSimdLevel());

} // namespace kestrune::runtime

#pragma once

#include "runtime/compute/SimdLevel.h"
#include "runtime/tensor/TensorType.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::runtime {

// Products of a few rows of activations with a stored matrix, reading every stored row once: a
// decoding step is bound by how fast the weights stream from memory, so the stored form (F16 or
// 32-weight blocks) is widened in registers and never written out. No library multiplies the
// container's block types, hence our own kernels, built for AVX-512 and AVX2 and chosen at run
// time; other CPUs take a plain loop.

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

// Rows of activations rounded to signed bytes in blocks of 32, for the integer products of the
// block types: x[r][i] ≈ scales[r·blocks + b]·values[r·length + i] with b = i / 32, and sums
// holds each block's sum of values. Rounding x costs about 2⁻⁸ of each block's largest value;
// the products then need a third of the instructions, which is what lets 5- and 8-bit weights
// stream faster than F16 ones.
struct ByteRows {
    const std::int8_t* values = nullptr;
    const float* scales = nullptr;
    const std::int32_t* sums = nullptr;
    std::int64_t rows = 0;
    std::int64_t length = 0; // a multiple of 32
};

// Rounds rows [rows][length] (row stride ldx) into the given buffers of rows·length values and
// rows·length/32 scales and sums.
ByteRows quantizeRows(const float* x, std::int64_t rows, std::int64_t ldx, std::int64_t length, std::int8_t* values,
                      float* scales, std::int32_t* sums);

// y[r·ldy + o] = Σ_i x[r][i] · W[o][i] for Q8_0, Q5_0 or Q5_1 rows o in [first, last) and the
// rounded rows of x.
void matVecBytes(const StoredRows& w, std::int64_t first, std::int64_t last, const ByteRows& x, float* y,
                 std::int64_t ldy, SimdLevel level = cpuSimdLevel());

// out[c] = Σ_j p[j] · V[j][c] for c < V.length over the stored rows j < count (F32 or F16): the
// weighted sum of cached values in attention.
void weightedRowSum(const StoredRows& v, std::int64_t count, const float* p, float* out,
                    SimdLevel level = cpuSimdLevel());

} // namespace kestrune::runtime

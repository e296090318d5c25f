#pragma once

#include "runtime/compute/Activation.h"
#include "runtime/tensor/TensorType.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::runtime {

// bfloat16 values as their 16 stored bits.
using Bf16 = std::uint16_t;

// Rounds n floats to bfloat16, to nearest even (NaN stays NaN).
void floatToBf16(const float* src, Bf16* dst, std::int64_t n);

// Widens n stored elements of the given type (as dequantizeRow reads them) straight to bfloat16,
// equal to rounding dequantizeRow's floats with floatToBf16.
void widenToBf16(TensorType type, const std::byte* src, Bf16* dst, std::int64_t n);

// The rows of a matrix x[rows][k], rounded to bfloat16 and laid out once the way oneDNN's
// bfloat16 kernels read the right-hand operand of C[panel][rows] = W·xᵀ for panels of `panel`
// rows of W. Products with stored weights multiply fastest this way round: the kernels then take
// each panel of W, widened in cache, as it lies in plain rows, and only x is repacked, once for all
// panels, instead of every panel of W for every call. Attention packs its keys and values so too.
// Only where hasFastProducts().
struct PackedColumns {
    std::int64_t rows = 0, k = 0, panel = 0;
    const std::byte* data = nullptr;
};

// Bytes the packed form of x[rows][k] takes for panels of `panel` rows.
std::size_t packedColumnsBytes(std::int64_t rows, std::int64_t k, std::int64_t panel);

// Packs x (row stride ldx) into `out` (packedColumnsBytes bytes), on the calling thread.
PackedColumns packColumns(const float* x, std::int64_t rows, std::int64_t k, std::int64_t ldx, std::int64_t panel,
                          std::byte* out);
// The same for x in bfloat16 with element (r, i) at x[r·rowStride + i·elementStride].
PackedColumns packColumns(const Bf16* x, std::int64_t rows, std::int64_t k, std::int64_t rowStride,
                          std::int64_t elementStride, std::int64_t panel, std::byte* out);

// c[m][x.rows] = a·xᵀ (dense rows) on the calling thread, where a is [m][k] bfloat16 with row
// stride k and m ≤ x.panel.
void productWithPackedOnThisThread(const Bf16* a, std::int64_t m, const PackedColumns& x, float* c);

// y[r][o] = Σ w[o][i]·x[r][i] (+ bias[o]) for o < count ≤ x.panel, r < x.rows, on the calling
// thread; w is [count][k] bfloat16 with row stride k, y has row stride ldy, bias is count floats
// or null.
void multiplyPackedOnThisThread(const Bf16* w, std::int64_t count, const PackedColumns& x, const float* bias, float* y,
                                std::int64_t ldy);

// A weight matrix W[count][k] laid out the way the kernels read the right-hand operand of X·Wᵀ
// for blocks of up to `rows` rows of X: for products whose x has many rows, which then come out
// in y's rows with no transposition. Only where hasFastProducts().
struct PackedWeights {
    std::int64_t rows = 0, k = 0, count = 0;
    const std::byte* data = nullptr;
};

// Whether the kernels' layout for this shape can be packed in panels of rows with
// packWeightsPanel (it then takes count·k bfloat16 values).
bool packsWeightsInPanels(std::int64_t rows, std::int64_t k, std::int64_t count);

// Rows first … first + count − 1 of W (w: [count][k] bfloat16 with row stride k) packed into their
// place in `packed`, on the calling thread; first and count are multiples of 64.
void packWeightsPanel(const Bf16* w, std::int64_t k, std::int64_t first, std::int64_t count, std::byte* packed);

// Whether widenWeightsPanel runs on this CPU (it converts to bfloat16 natively).
bool widensIntoPanels();

// Rows 0 … count − 1 of a stored matrix (row i at w + i·rowBytes, k elements each) widened to
// bfloat16 straight into the layout packWeightsPanel gives them, at `packed`, on the calling
// thread: one pass, with no plain bfloat16 copy in between. count is a multiple of 64 and k of 32.
void widenWeightsPanel(TensorType type, const std::byte* w, std::size_t rowBytes, std::int64_t k, std::int64_t count,
                       std::byte* packed);

// The whole packed W, once every panel is in place.
PackedWeights packedWeights(std::int64_t rows, std::int64_t k, std::int64_t count, const std::byte* data);

// y[r][o] = Σ x[r][i]·w[o][i] (+ bias[o]), then the activation, for r < rows ≤ w.rows,
// o < w.count, on the calling thread; x is [rows][w.k] bfloat16 with row stride w.k, y is dense
// [rows][w.count], bias is w.count floats or null.
void multiplyRowsOnThisThread(const Bf16* x, std::int64_t rows, const PackedWeights& w, const float* bias,
                              Activation activation, float* y);
// The same with y rounded to bfloat16 as the kernels write it.
void multiplyRowsOnThisThread(const Bf16* x, std::int64_t rows, const PackedWeights& w, const float* bias,
                              Activation activation, Bf16* y);

} // namespace kestrune::runtime

#pragma once

#include "runtime/compute/Activation.h"
#include "runtime/compute/Bf16.h"
#include "runtime/compute/Precision.h"
#include "runtime/tensor/TensorType.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrune::runtime {

struct ByteRows;

// A fully connected layer y = x · Wᵀ + b over a stored weight matrix W of shape [out][in]
// (ne[0] = in, ne[1] = out; extra dimensions fold into out) in any stored type.
//
// The layer reads the weights from the view at every call, so the view's bytes (normally those of
// a loaded model, see ModelBytes) must outlive the layer; they need no alignment. Weights stay in their
// compact stored form. For many rows each thread widens panels of output rows into a small
// scratch buffer and multiplies it with oneDNN's GEMM while it is still in cache (the widening
// costs about 1/rows of the product); for a few rows (decoding one token) the matrix-vector
// kernels stream each stored row once, split by output rows across the WorkerPool.
class Linear {
public:
    Linear() = default;
    // Throws std::invalid_argument when the view is not a matrix the layer can use (empty, a
    // block type whose row length is not a multiple of 32, bytes that do not match the shape).
    // The bias (out values, or none) is copied.
    Linear(TensorView weight, const float* bias);
    // The same with the bias as a stored tensor (any type, any alignment, out elements).
    Linear(TensorView weight, TensorView bias);

    // y[rows][out] = x[rows][in] · Wᵀ + b. x and y are row-major and dense; they must not overlap.
    // Precision::fast multiplies many rows in bfloat16 where the CPU has it, and a few rows with
    // 5- or 8-bit weights against x rounded to bytes (see ByteRows).
    void forward(const float* x, std::int64_t rows, float* y, Precision precision = Precision::exact,
                 Activation activation = Activation::none) const;

    // ys[l] = x · W_lᵀ + b_l for layers of the same input width. A few rows run as one parallel
    // job, so a decoding step's query, key and value projections wake the workers once, not three
    // times; more rows run layer by layer. At most four layers.
    static void forwardShared(std::span<const Linear* const> layers, const float* x, std::int64_t rows,
                              std::span<float* const> ys, Precision precision = Precision::exact);

    // Whether forwardBf16 serves this many rows at this precision: the fast path's product for
    // many rows, whose kernels read x in bfloat16 anyway. A caller that makes x, or reads y, can
    // then hand them over in bfloat16 and save a rounding pass and half their memory traffic.
    bool takesBf16Rows(std::int64_t rows, Precision precision) const;
    // forward on that path with x[rows][in] in bfloat16 and y in float or rounded to bfloat16.
    // Only where takesBf16Rows(rows, Precision::fast).
    void forwardBf16(const Bf16* x, std::int64_t rows, float* y, Activation activation = Activation::none) const;
    void forwardBf16(const Bf16* x, std::int64_t rows, Bf16* y, Activation activation = Activation::none) const;

    std::int64_t inFeatures() const { return in_; }
    std::int64_t outFeatures() const { return out_; }
    TensorType weightType() const { return weight_.type; }

private:
    void forwardPanels(const float* x, std::int64_t rows, float* y, Activation activation) const;
    void forwardPanelsBf16(const float* x, std::int64_t rows, float* y, Activation activation) const;
    void forwardFewRowsBf16(const float* x, std::int64_t rows, float* y, Activation activation, std::int64_t panel) const;
    // x in float (rounded block by block) or already in bfloat16 (then xRounded, and x is null).
    template <class Y>
    void forwardRowsBf16(const float* x, const Bf16* xRounded, std::int64_t rows, Y* y, Activation activation) const;
    // Output rows first … first + count − 1 of the weights, widened to bfloat16 rows of `in`.
    void widenBf16(std::int64_t first, std::int64_t count, std::uint16_t* out) const;
    void forwardRowwise(const float* x, std::int64_t rows, float* y, Precision precision, Activation activation) const;
    static void forwardRowwise(std::span<const Linear* const> layers, const float* x, std::int64_t rows,
                               std::span<float* const> ys, Precision precision, Activation activation);
    // Output rows [first, last) of the row-wise product; `rounded` is x in bytes where the
    // weights take byte products.
    void multiplyRowwise(const float* x, const ByteRows* rounded, std::int64_t rows, float* y, std::int64_t first,
                         std::int64_t last, Activation activation) const;

    TensorView weight_;
    std::vector<float> bias_;
    std::int64_t in_ = 0;
    std::int64_t out_ = 0;
};

} // namespace kestrune::runtime

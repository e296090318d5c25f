#include "runtime/compute/Linear.h"

#include "runtime/compute/Dequantize.h"
#include "runtime/compute/Gemm.h"

#include <algorithm>
#include <omp.h>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::runtime {

namespace {

// Below this many rows the product is a matrix-vector product bound by reading the weights once;
// the fused row-wise kernel then beats widening panels for a GEMM.
constexpr std::int64_t rowwiseLimit = 8;

// Output rows widened per panel: at most about 4 MB of floats, so a panel stays in the outer
// cache while the GEMM sweeps it, and with several threads few enough that each gets two or more.
std::int64_t panelRows(std::int64_t in, std::int64_t out)
{
    const std::int64_t cacheRows = std::max<std::int64_t>(16, (std::int64_t{1} << 20) / in / 16 * 16);
    const std::int64_t threads = omp_get_max_threads();
    if (threads == 1)
        return std::min(out, cacheRows);
    const std::int64_t share = (out + 2 * threads - 1) / (2 * threads);
    const std::int64_t shareRows = std::max<std::int64_t>(16, (share + 15) / 16 * 16);
    return std::min({out, cacheRows, shareRows});
}

void fillWithBias(float* y, std::int64_t rows, std::int64_t cols, const float* bias)
{
#pragma omp parallel for schedule(static) if (rows * cols > 65536)
    for (std::int64_t r = 0; r < rows; ++r)
        std::memcpy(y + r * cols, bias, static_cast<std::size_t>(cols) * sizeof(float));
}

} // namespace

Linear::Linear(TensorView weight, const float* bias)
    : weight_(weight)
    , in_(weight.ne[0])
    , out_(weight.rows())
{
    if (weight.data == nullptr || in_ <= 0 || out_ <= 0)
        throw std::invalid_argument("linear layer: empty weight");
    if (in_ % blockLength(weight.type) != 0)
        throw std::invalid_argument(std::string("linear layer: row length ") + std::to_string(in_) +
                                    " is not a whole number of " + tensorTypeName(weight.type) + " blocks");
    if (weight.nbytes < weight.rowBytes() * static_cast<std::size_t>(out_))
        throw std::invalid_argument("linear layer: weight holds fewer bytes than its shape needs");
    if (bias != nullptr)
        bias_.assign(bias, bias + out_);
}

Linear::Linear(TensorView weight, TensorView bias)
    : Linear(weight, nullptr)
{
    if (bias.data == nullptr || bias.elementCount() != out_ || bias.ne[0] % blockLength(bias.type) != 0 ||
        bias.nbytes < bias.rowBytes() * static_cast<std::size_t>(bias.rows()))
        throw std::invalid_argument("linear layer: the bias does not have one value per output");
    bias_.resize(static_cast<std::size_t>(out_));
    dequantize(bias, bias_.data());
}

void Linear::forward(const float* x, std::int64_t rows, float* y) const
{
    if (rows <= 0)
        return;
    if (out_ == 0)
        throw std::logic_error("linear layer used before it was given weights");
    if (rows < rowwiseLimit)
        forwardRowwise(x, rows, y);
    else
        forwardPanels(x, rows, y);
}

void Linear::forwardPanels(const float* x, std::int64_t rows, float* y) const
{
    float beta = 0.0f;
    if (!bias_.empty()) {
        fillWithBias(y, rows, out_, bias_.data());
        beta = 1.0f;
    }
    // Each thread widens whole panels into its own scratch and multiplies them on its own (oneDNN
    // runs sequentially inside a parallel region): no barrier between widening and multiplying,
    // and every panel is still hot in that core's cache when the GEMM reads it. F32 weights take
    // the same road (their widening is a copy): measured on two cores it beats one GEMM over the
    // whole stored matrix, and it needs no aligned weights.
    const std::int64_t panel = panelRows(in_, out_);
    const std::int64_t panels = (out_ + panel - 1) / panel;
    const std::size_t rowBytes = weight_.rowBytes();
#pragma omp parallel
    {
        std::vector<float> scratch(static_cast<std::size_t>(panel * in_));
#pragma omp for schedule(dynamic)
        for (std::int64_t p = 0; p < panels; ++p) {
            const std::int64_t first = p * panel;
            const std::int64_t count = std::min(panel, out_ - first);
            for (std::int64_t o = 0; o < count; ++o)
                dequantizeRow(weight_.type, weight_.data + static_cast<std::size_t>(first + o) * rowBytes,
                              scratch.data() + o * in_, in_);
            gemm(false, true, rows, count, in_, 1.0f, x, in_, scratch.data(), in_, beta, y + first, out_);
        }
    }
}

void Linear::forwardRowwise(const float* x, std::int64_t rows, float* y) const
{
    const std::size_t rowBytes = weight_.rowBytes();
    // A small matrix takes well under a millisecond on one core; waking the other threads would
    // cost more than it saves, most of all on a busy machine.
    const bool parallel = out_ * in_ >= (std::int64_t{1} << 21);
#pragma omp parallel if (parallel)
    {
        std::vector<float> widened(static_cast<std::size_t>(in_));
#pragma omp for schedule(static)
        for (std::int64_t o = 0; o < out_; ++o) {
            dequantizeRow(weight_.type, weight_.data + static_cast<std::size_t>(o) * rowBytes, widened.data(),
                          in_);
            const float b = bias_.empty() ? 0.0f : bias_[static_cast<std::size_t>(o)];
            for (std::int64_t r = 0; r < rows; ++r)
                y[r * out_ + o] = dot(x + r * in_, widened.data(), in_) + b;
        }
    }
}

} // namespace kestrune::runtime

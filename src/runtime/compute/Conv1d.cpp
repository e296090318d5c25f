#include "runtime/compute/Conv1d.h"

#include "runtime/compute/ThreadScratch.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrune::runtime {

namespace {

TensorView asMatrix(TensorView weight)
{
    if (weight.nDims != 3)
        throw std::invalid_argument("convolution: weight must have three dimensions [kernel, in, out]");
    TensorView matrix = weight;
    matrix.nDims = 2;
    matrix.ne[0] = weight.ne[0] * weight.ne[1];
    matrix.ne[1] = weight.ne[2];
    matrix.ne[2] = 1;
    return matrix;
}

} // namespace

Conv1d::Conv1d(TensorView weight, const float* bias, int stride, int padding)
    : Conv1d(Linear(asMatrix(weight), bias), weight, stride, padding)
{
}

Conv1d::Conv1d(TensorView weight, TensorView bias, int stride, int padding)
    : Conv1d(Linear(asMatrix(weight), bias), weight, stride, padding)
{
}

Conv1d::Conv1d(Linear linear, TensorView weight, int stride, int padding)
    : linear_(std::move(linear))
    , kernel_(weight.ne[0])
    , in_(weight.ne[1])
    , stride_(stride)
    , padding_(padding)
{
    if (stride < 1 || padding < 0)
        throw std::invalid_argument("convolution: stride must be positive and padding not negative");
}

std::int64_t Conv1d::outputLength(std::int64_t inputLength) const
{
    const std::int64_t span = inputLength + 2 * padding_ - kernel_;
    return span < 0 ? 0 : span / stride_ + 1;
}

void Conv1d::forward(const float* x, std::int64_t frames, InputLayout layout, float* y, Precision precision,
                     Activation activation) const
{
    const std::int64_t outFrames = outputLength(frames);
    const std::int64_t columns = in_ * kernel_;
    // Unfold: row t holds, for every input channel c and tap j, the input at frame
    // t·stride + j − padding (zero outside), in the weight's [in][kernel] order. A few hundred
    // output frames at a time, so that the unfolded input (kernel × its size) never exists whole.
    constexpr std::int64_t chunk = 512;
    float* unfolded = threadScratch<float, 30>(static_cast<std::size_t>(std::min(chunk, outFrames) * columns));
    for (std::int64_t start = 0; start < outFrames; start += chunk) {
        const std::int64_t count = std::min(chunk, outFrames - start);
        parallelRanges(count, piecesFor(static_cast<double>(count * columns), elementwiseMinimum), 1, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t t = first; t < last; ++t) {
                float* row = unfolded + t * columns;
                for (std::int64_t c = 0; c < in_; ++c) {
                    for (std::int64_t j = 0; j < kernel_; ++j) {
                        const std::int64_t source = (start + t) * stride_ + j - padding_;
                        float value = 0.0f;
                        if (source >= 0 && source < frames)
                            value = layout == InputLayout::channelsFirst ? x[c * frames + source] : x[source * in_ + c];
                        row[c * kernel_ + j] = value;
                    }
                }
            }
        });
        linear_.forward(unfolded, count, y + start * outChannels(), precision, activation);
    }
}

} // namespace kestrune::runtime

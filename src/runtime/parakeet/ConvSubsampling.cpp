#include "runtime/parakeet/ConvSubsampling.h"

#include "runtime/compute/Activations.h"
#include "runtime/compute/Dequantize.h"
#include "runtime/compute/VectorClones.h"
#include "runtime/ggml/ModelFileError.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <memory>
#include <string>

namespace kestrune::runtime::parakeet {

namespace {

const std::string prefix = "encoder.pre_encode.";

std::int64_t halved(std::int64_t length)
{
    // ⌊(ℓ + 2·1 − 3)/2⌋ + 1 with floor division, so that an empty length stays empty.
    return length > 0 ? (length - 1) / 2 + 1 : 0;
}

// A [channels][1][3][3] kernel as [3·3][channels].
std::vector<float> tapMajor(const TensorView& weight, std::int64_t channels)
{
    std::vector<float> stored(static_cast<std::size_t>(weight.elementCount()));
    dequantize(weight, stored.data());
    std::vector<float> taps(stored.size());
    for (std::int64_t c = 0; c < channels; ++c)
        for (std::int64_t tap = 0; tap < 9; ++tap)
            taps[static_cast<std::size_t>(tap * channels + c)] = stored[static_cast<std::size_t>(c * 9 + tap)];
    return taps;
}

std::vector<float> floats(const TensorView& tensor)
{
    std::vector<float> values(static_cast<std::size_t>(tensor.elementCount()));
    dequantize(tensor, values.data());
    return values;
}

// The stored [out][in][1][1] kernel of a 1×1 convolution seen as the [out][in] matrix it is.
TensorView asMatrix(TensorView weight)
{
    weight.ne[0] = weight.ne[2];
    weight.ne[1] = weight.ne[3];
    weight.ne[2] = weight.ne[3] = 1;
    weight.nDims = 2;
    return weight;
}

// Activations of one stage, [rows][cols][channels]; only the rows the stage computes are written.
using Plane = std::unique_ptr<float[]>;

Plane uninitialised(std::int64_t size)
{
    return Plane(new float[static_cast<std::size_t>(size)]);
}

// Output row `to` of a 3×3 convolution with stride 2 and padding 1 over x[rows][cols][inStride]
// (inStride 1: one input channel feeding every output channel; inStride = channels: depthwise).
KESTRUNE_VECTOR_CLONES void stridedRow(const float* x, std::int64_t rows, std::int64_t cols, std::int64_t inStride,
                                       const float* taps, const float* bias, std::int64_t channels, std::int64_t to,
                                       bool rectify, float* y)
{
    const std::int64_t outCols = (cols - 1) / 2 + 1;
    for (std::int64_t fo = 0; fo < outCols; ++fo) {
        float* out = y + fo * channels;
#pragma omp simd
        for (std::int64_t c = 0; c < channels; ++c)
            out[c] = bias[c];
        for (std::int64_t kt = 0; kt < 3; ++kt) {
            const std::int64_t ti = 2 * to + kt - 1;
            if (ti < 0 || ti >= rows)
                continue;
            for (std::int64_t kf = 0; kf < 3; ++kf) {
                const std::int64_t fi = 2 * fo + kf - 1;
                if (fi < 0 || fi >= cols)
                    continue;
                const float* w = taps + (kt * 3 + kf) * channels;
                const float* in = x + (ti * cols + fi) * inStride;
                if (inStride == 1) {
                    const float v = *in;
#pragma omp simd
                    for (std::int64_t c = 0; c < channels; ++c)
                        out[c] += w[c] * v;
                } else {
#pragma omp simd
                    for (std::int64_t c = 0; c < channels; ++c)
                        out[c] += w[c] * in[c];
                }
            }
        }
        if (rectify) {
#pragma omp simd
            for (std::int64_t c = 0; c < channels; ++c)
                out[c] = out[c] > 0.0f ? out[c] : 0.0f;
        }
    }
}

// The whole strided convolution: rows from validRows on are zero (masked).
void strided3x3(const float* x, std::int64_t rows, std::int64_t cols, std::int64_t inStride, const float* taps,
                const float* bias, std::int64_t channels, std::int64_t validRows, bool rectify, float* y)
{
    const std::int64_t outRows = (rows - 1) / 2 + 1;
    const std::int64_t rowSize = ((cols - 1) / 2 + 1) * channels;
    parallelRanges(validRows, piecesFor(static_cast<double>(validRows * rowSize * 9), elementwiseMinimum), 1,
                   [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t to = begin; to < end; ++to)
            stridedRow(x, rows, cols, inStride, taps, bias, channels, to, rectify, y + to * rowSize);
    });
    std::fill(y + validRows * rowSize, y + outRows * rowSize, 0.0f);
}

} // namespace

ConvSubsampling::ConvSubsampling(const TensorTable& tensors, int factor, int mels)
    : mels_(mels)
{
    const TensorView& first = tensors.get(prefix + "conv.0.weight");
    channels_ = first.ne[3];
    const std::int64_t c = channels_;
    tensors.requireShape(prefix + "conv.0.weight", {3, 3, 1, c});
    tensors.requireShape(prefix + "conv.0.bias", {c});
    first_ = tapMajor(first, c);
    firstBias_ = floats(tensors.get(prefix + "conv.0.bias"));

    std::int64_t bands = halved(mels);
    for (int step = 1; (1 << (step + 1)) <= factor; ++step) {
        const std::string depthwise = prefix + "conv." + std::to_string(3 * step - 1);
        const std::string pointwise = prefix + "conv." + std::to_string(3 * step);
        tensors.requireShape(depthwise + ".weight", {3, 3, 1, c});
        tensors.requireShape(depthwise + ".bias", {c});
        tensors.requireShape(pointwise + ".weight", {1, 1, c, c});
        tensors.requireShape(pointwise + ".bias", {c});
        stages_.push_back({tapMajor(tensors.get(depthwise + ".weight"), c), floats(tensors.get(depthwise + ".bias")),
                           Linear(asMatrix(tensors.get(pointwise + ".weight")), tensors.get(pointwise + ".bias"))});
        bands = halved(bands);
    }
    tensors.requireShape(prefix + "out.weight", {c * bands, tensors.get(prefix + "out.bias").ne[0]});
    out_ = Linear(tensors.get(prefix + "out.weight"), tensors.get(prefix + "out.bias"));
}

std::int64_t ConvSubsampling::outputLength(std::int64_t frames) const
{
    frames = halved(frames);
    for (std::size_t i = 0; i < stages_.size(); ++i)
        frames = halved(frames);
    return frames;
}

FrameSequence ConvSubsampling::forward(const FeatureWindow& input) const
{
    if (input.mels != mels_)
        throw std::invalid_argument("subsampling: the features have " + std::to_string(input.mels) +
                                    " bands, the model takes " + std::to_string(mels_));
    const std::int64_t c = channels_;
    std::int64_t rows = input.frames;
    std::int64_t cols = mels_;
    std::int64_t valid = std::min(input.validFrames, input.frames);

    // Time-major, masked input.
    std::vector<float> features(static_cast<std::size_t>(rows * cols), 0.0f);
    for (std::int64_t m = 0; m < cols; ++m)
        for (std::int64_t t = 0; t < valid; ++t)
            features[static_cast<std::size_t>(t * cols + m)] = input.data[m * input.bandStride + t];

    std::int64_t outRows = halved(rows);
    std::int64_t outCols = halved(cols);
    valid = halved(valid);
    Plane y = uninitialised(outRows * outCols * c);
    strided3x3(features.data(), rows, cols, 1, first_.data(), firstBias_.data(), c, valid, true, y.get());

    for (const Stage& stage : stages_) {
        rows = outRows;
        cols = outCols;
        outRows = halved(rows);
        outCols = halved(cols);
        valid = halved(valid);
        const std::int64_t size = outRows * outCols * c;
        Plane x = uninitialised(size);
        strided3x3(y.get(), rows, cols, c, stage.depthwise.data(), stage.depthwiseBias.data(), c, valid, false,
                   x.get());
        y = uninitialised(size);
        const std::int64_t computed = valid * outCols;
        stage.pointwise.forward(x.get(), computed, y.get());
        relu(y.get(), computed * c);
        std::fill(y.get() + computed * c, y.get() + size, 0.0f);
    }

    // Flatten each frame channel-major (c · bands + f), as the linear layer was trained.
    const std::int64_t bands = outCols;
    std::vector<float> flat(static_cast<std::size_t>(outRows * c * bands));
    for (std::int64_t t = 0; t < outRows; ++t)
        for (std::int64_t f = 0; f < bands; ++f)
            for (std::int64_t ch = 0; ch < c; ++ch)
                flat[static_cast<std::size_t>((t * c + ch) * bands + f)] = y[(t * bands + f) * c + ch];

    FrameSequence out;
    out.frames = outRows;
    out.validFrames = valid;
    out.width = out_.outFeatures();
    out.values.resize(static_cast<std::size_t>(out.frames * out.width));
    out_.forward(flat.data(), out.frames, out.values.data());
    return out;
}

} // namespace kestrune::runtime::parakeet

#include "runtime/parakeet/ConformerLayer.h"

#include "runtime/compute/Activations.h"
#include "runtime/compute/Kernels.h"
#include "runtime/parakeet/Weights.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrune::runtime::parakeet {

namespace {

constexpr float layerNormEpsilon = 1e-5f;
constexpr double batchNormEpsilon = 1e-5;

// y += factor · x
void addScaled(float* y, const float* x, std::int64_t n, float factor)
{
    parallelRanges(n, piecesFor(static_cast<double>(n), elementwiseMinimum), 64, [&](std::int64_t begin, std::int64_t end) {
#pragma omp simd
        for (std::int64_t i = begin; i < end; ++i)
            y[i] += factor * x[i];
    });
}

} // namespace

ConformerLayer::ConformerLayer(const TensorTable& tensors, int index, int heads, int kernel)
    : attention_(tensors, "encoder.layers." + std::to_string(index) + ".self_attn", heads)
    , kernel_(kernel)
{
    const std::string layer = "encoder.layers." + std::to_string(index) + ".";
    width_ = tensors.get(layer + "norm_out.weight").ne[0];
    const std::int64_t d = width_;
    const auto norm = [&](const std::string& name) {
        return Norm{floatsOf(tensors, layer + name + ".weight", {d}), floatsOf(tensors, layer + name + ".bias", {d})};
    };
    const auto feedForward = [&](const std::string& name) {
        return FeedForward{norm("norm_" + name), linearLayer(tensors, layer + name + ".linear1"),
                           linearLayer(tensors, layer + name + ".linear2")};
    };
    ff1_ = feedForward("feed_forward1");
    ff2_ = feedForward("feed_forward2");
    attentionNorm_ = norm("norm_self_att");
    convNorm_ = norm("norm_conv");
    outNorm_ = norm("norm_out");
    pointwise1_ = linearLayer(tensors, layer + "conv.pointwise_conv1");
    pointwise2_ = linearLayer(tensors, layer + "conv.pointwise_conv2");

    // Batch norm in inference is an affine map per channel, folded into the depthwise kernel:
    // γ·(Σ w·x + b − μ)/√(σ² + ε) + β.
    const std::string conv = layer + "conv.";
    const auto taps = floatsOf(tensors, conv + "depthwise_conv.weight", {kernel, d});
    const auto gamma = floatsOf(tensors, conv + "batch_norm.weight", {d});
    const auto beta = floatsOf(tensors, conv + "batch_norm.bias", {d});
    const auto mean = floatsOf(tensors, conv + "batch_norm.running_mean", {d});
    const auto variance = floatsOf(tensors, conv + "batch_norm.running_var", {d});
    std::vector<float> bias(static_cast<std::size_t>(d), 0.0f);
    if (tensors.find(conv + "depthwise_conv.bias"))
        bias = floatsOf(tensors, conv + "depthwise_conv.bias", {d});
    depthwise_.resize(static_cast<std::size_t>(kernel * d));
    depthwiseBias_.resize(static_cast<std::size_t>(d));
    for (std::int64_t c = 0; c < d; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const double scale = gamma[i] / std::sqrt(static_cast<double>(variance[i]) + batchNormEpsilon);
        for (std::int64_t k = 0; k < kernel; ++k)
            depthwise_[static_cast<std::size_t>(k * d + c)] =
                static_cast<float>(taps[static_cast<std::size_t>(c * kernel + k)] * scale);
        depthwiseBias_[i] = static_cast<float>((bias[i] - mean[i]) * scale + beta[i]);
    }
}

void ConformerLayer::feedForward(const FeedForward& ff, float* x, std::int64_t frames, LayerScratch& s,
                                 Precision precision) const
{
    const std::int64_t n = frames * width_;
    s.normed.resize(static_cast<std::size_t>(n));
    s.hidden.resize(static_cast<std::size_t>(frames * ff.up.outFeatures()));
    s.delta.resize(static_cast<std::size_t>(n));
    layerNorm(x, frames, width_, ff.norm.weight.data(), ff.norm.bias.data(), layerNormEpsilon, s.normed.data());
    ff.up.forward(s.normed.data(), frames, s.hidden.data(), precision, Activation::silu);
    ff.down.forward(s.hidden.data(), frames, s.delta.data(), precision);
    addScaled(x, s.delta.data(), n, 0.5f);
}

void ConformerLayer::convolution(float* x, std::int64_t frames, std::int64_t validFrames, LayerScratch& s,
                                 Precision precision) const
{
    const std::int64_t d = width_;
    const std::int64_t n = frames * d;
    s.normed.resize(static_cast<std::size_t>(n));
    s.hidden.resize(static_cast<std::size_t>(2 * n));
    s.delta.resize(static_cast<std::size_t>(n));
    layerNorm(x, frames, d, convNorm_.weight.data(), convNorm_.bias.data(), layerNormEpsilon, s.normed.data());
    pointwise1_.forward(s.normed.data(), frames, s.hidden.data(), precision);
    float* gated = s.normed.data();
    gatedLinearUnit(s.hidden.data(), frames, d, gated);
    const std::int64_t valid = std::clamp<std::int64_t>(validFrames, 0, frames);
    std::fill(gated + valid * d, gated + n, 0.0f);

    const std::int64_t pad = (kernel_ - 1) / 2;
    float* convolved = s.hidden.data();
    parallelRanges(frames, piecesFor(static_cast<double>(n * kernel_), elementwiseMinimum), 1,
                   [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t t = begin; t < end; ++t) {
            float* out = convolved + t * d;
            std::copy_n(depthwiseBias_.data(), d, out);
            for (std::int64_t k = 0; k < kernel_; ++k) {
                const std::int64_t source = t + k - pad;
                if (source < 0 || source >= frames)
                    continue;
                const float* in = gated + source * d;
                const float* w = depthwise_.data() + k * d;
#pragma omp simd
                for (std::int64_t c = 0; c < d; ++c)
                    out[c] += w[c] * in[c];
            }
            silu(out, d);
        }
    });
    pointwise2_.forward(convolved, frames, s.delta.data(), precision);
    addInPlace(x, s.delta.data(), n);
}

void ConformerLayer::forward(float* x, std::int64_t frames, std::int64_t validFrames, const float* positions,
                             LayerScratch& s, Precision precision) const
{
    const std::int64_t n = frames * width_;
    feedForward(ff1_, x, frames, s, precision);

    s.normed.resize(static_cast<std::size_t>(n));
    s.delta.resize(static_cast<std::size_t>(n));
    layerNorm(x, frames, width_, attentionNorm_.weight.data(), attentionNorm_.bias.data(), layerNormEpsilon,
              s.normed.data());
    attention_.forward(s.normed.data(), frames, validFrames, positions, s.delta.data(), s.attention, precision);
    addInPlace(x, s.delta.data(), n);

    convolution(x, frames, validFrames, s, precision);
    feedForward(ff2_, x, frames, s, precision);
    layerNorm(x, frames, width_, outNorm_.weight.data(), outNorm_.bias.data(), layerNormEpsilon, x);
}

} // namespace kestrune::runtime::parakeet

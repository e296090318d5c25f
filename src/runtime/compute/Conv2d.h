#pragma once

#include <dnnl.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kestrune::runtime {

// A batch of 2-D feature maps, [batch][channels][height][width], held in whatever memory layout
// oneDNN's convolutions prefer (usually blocked by 16 channels), so consecutive convolutions pass
// them on without converting.
class FeatureMaps {
public:
    FeatureMaps() = default;

    // From plain row-major [batch][channels][height][width] values (copied).
    static FeatureMaps fromPlain(std::span<const float> values, std::int64_t batch, std::int64_t channels,
                                 std::int64_t height, std::int64_t width);
    // The values as plain row-major [batch][channels][height][width].
    std::vector<float> toPlain() const;

    std::int64_t batch() const { return dims_[0]; }
    std::int64_t channels() const { return dims_[1]; }
    std::int64_t height() const { return dims_[2]; }
    std::int64_t width() const { return dims_[3]; }
    bool empty() const { return !memory_; }

private:
    friend class Conv2d;
    explicit FeatureMaps(dnnl::memory memory);

    dnnl::memory memory_;
    std::int64_t dims_[4] = {0, 0, 0, 0};
};

// The parameters of a square 2-D convolution with bias (zero padding on every side).
struct Conv2dWeights {
    std::vector<float> weight; // [out][in][kernel][kernel]
    std::vector<float> bias;   // [out], or empty for none
    std::int64_t in = 0;
    std::int64_t out = 0;
    int kernel = 3;
    int stride = 1;
    int padding = 1;
};

// A square 2-D convolution with bias (zero padding on every side, no dilation, no groups) on
// oneDNN's convolution primitive, which picks its kernel and layouts for the CPU at run time.
// Optionally fused: a residual added to the result, then ReLU. The weights are converted to the
// primitive's layout on first use and kept. Safe to call from several threads.
class Conv2d {
public:
    // Throws std::invalid_argument when the sizes do not match.
    explicit Conv2d(Conv2dWeights weights);

    std::int64_t outputSize(std::int64_t inputSize) const;

    // conv(x) + bias, then ReLU when `relu`.
    FeatureMaps forward(const FeatureMaps& x, bool relu) const;
    // conv(x) + bias + residual, then ReLU when `relu`. The residual's memory becomes the result
    // (it must have the output's shape).
    FeatureMaps forwardAdding(const FeatureMaps& x, FeatureMaps residual, bool relu) const;

    std::int64_t inChannels() const { return w_.in; }
    std::int64_t outChannels() const { return w_.out; }
    // Multiply-adds of one call on an input of height × width per batch item.
    double multiplyAdds(std::int64_t height, std::int64_t width) const;

private:
    FeatureMaps run(const FeatureMaps& x, const dnnl::memory::desc& dstDesc, FeatureMaps* residual, bool relu) const;
    dnnl::memory weightsFor(const dnnl::memory::desc& desc) const;

    Conv2dWeights w_;

    // The weights in the layout the primitive asked for last.
    struct Packed {
        std::mutex mutex;
        dnnl::memory weights;
    };
    std::unique_ptr<Packed> packed_ = std::make_unique<Packed>();
};

} // namespace kestrune::runtime

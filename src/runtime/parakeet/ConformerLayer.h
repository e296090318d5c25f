#pragma once

#include "runtime/compute/Linear.h"
#include "runtime/ggml/GgmlContainer.h"
#include "runtime/parakeet/RelativePositionAttention.h"

#include <cstdint>
#include <vector>

namespace kestrune::runtime::parakeet {

// Scratch memory of one encoder pass, reused by every layer.
struct LayerScratch {
    std::vector<float> normed, hidden, delta;
    AttentionScratch attention;
};

// One FastConformer layer (macaron style, LayerNorm ε 1e-5, SiLU):
//   x += ½·FF₁(LN x);  x += MHSA(LN x);  x += Conv(LN x);  x += ½·FF₂(LN x);  x = LN x
// where the convolution module is pointwise d→2d, GLU, depthwise over time (rows at or past the
// valid length zeroed first), batch norm, SiLU, pointwise d→d.
class ConformerLayer {
public:
    // Throws ModelFileError for missing or misshapen tensors of layer `index`.
    ConformerLayer(const TensorTable& tensors, int index, int heads, int kernel);

    // x: [frames][width], updated in place; positions: relativePositions(frames, width).
    void forward(float* x, std::int64_t frames, std::int64_t validFrames, const float* positions,
                 LayerScratch& scratch, Precision precision) const;

private:
    struct Norm {
        std::vector<float> weight, bias;
    };
    struct FeedForward {
        Norm norm;
        Linear up, down;
    };

    void feedForward(const FeedForward& ff, float* x, std::int64_t frames, LayerScratch& s, Precision precision) const;
    void convolution(float* x, std::int64_t frames, std::int64_t validFrames, LayerScratch& s,
                     Precision precision) const;

    std::int64_t width_ = 0;
    FeedForward ff1_, ff2_;
    Norm attentionNorm_, convNorm_, outNorm_;
    RelativePositionAttention attention_;
    Linear pointwise1_, pointwise2_;
    std::int64_t kernel_ = 0;
    std::vector<float> depthwise_;     // [kernel][width], batch norm folded in
    std::vector<float> depthwiseBias_; // [width], batch norm folded in
};

} // namespace kestrune::runtime::parakeet

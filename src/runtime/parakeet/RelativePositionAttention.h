#pragma once

#include "runtime/compute/Linear.h"
#include "runtime/ggml/GgmlContainer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::runtime::parakeet {

// Sinusoidal encodings of the relative positions frames − 1 down to −(frames − 1): row m of the
// [2·frames − 1][width] result encodes position frames − 1 − m, with sin(pos·ω_c) in column 2c
// and cos(pos·ω_c) in column 2c + 1, ω_c = 10000^(−2c/width).
std::vector<float> relativePositions(std::int64_t frames, std::int64_t width);

// Scratch memory of one encoder pass, reused by every layer.
struct AttentionScratch {
    std::vector<float> query, key, value, positions, attended;
};

// Multi-head self-attention with relative positions and untied position biases (Transformer-XL
// style): for head h,
//   score[i][j] = ((q_i + u_h)·k_j + (q_i + v_h)·p_(frames−1−i+j)) / √d_head,
// where p = positions · W_pos, so the second term depends on the distance i − j only. Keys at or
// past the valid length get no weight; queries there give zero output.
class RelativePositionAttention {
public:
    // prefix: "encoder.layers.N.self_attn". Throws ModelFileError for missing tensors.
    RelativePositionAttention(const TensorTable& tensors, const std::string& prefix, int heads);

    // out[frames][width] from the normalised input x[frames][width] and relativePositions(frames).
    void forward(const float* x, std::int64_t frames, std::int64_t validFrames, const float* positions,
                 float* out, AttentionScratch& scratch, Precision precision) const;

private:
    Linear query_, key_, value_, out_, position_;
    std::vector<float> biasU_, biasV_; // [heads · d_head]
    std::int64_t heads_ = 0;
    std::int64_t width_ = 0;
};

} // namespace kestrune::runtime::parakeet

#pragma once

#include "runtime/compute/Linear.h"
#include "runtime/ggml/GgmlContainer.h"

#include <cstdint>
#include <vector>

namespace kestrune::runtime::parakeet {

// A sequence of encoder frames: values[t · width + c], row-major [frames][width]. Frames from
// validFrames on are padding: they exist because the input had them, but carry no audio.
struct FrameSequence {
    std::int64_t frames = 0;
    std::int64_t validFrames = 0;
    std::int64_t width = 0;
    std::vector<float> values;

    const float* row(std::int64_t t) const { return values.data() + t * width; }
    float* row(std::int64_t t) { return values.data() + t * width; }
};

// Where the features come from: band m at frame t is data[m · bandStride + t], t < frames, of
// which the first validFrames are audio. A window into longer features keeps their stride.
struct FeatureWindow {
    const float* data = nullptr;
    std::int64_t bandStride = 0;
    std::int64_t mels = 0;
    std::int64_t frames = 0;
    std::int64_t validFrames = 0;
};

// The depthwise-striding subsampling in front of the conformer layers: a full 3×3 convolution
// (stride 2) over time × mel bands, then per further halving a depthwise 3×3 (stride 2) and a 1×1
// convolution, each stage followed by ReLU, then the flattened channels × bands through a linear
// layer. Before every layer and after the last, time rows at or past the running valid length are
// zeroed; a stride-2 step takes that length ℓ to ⌊(ℓ − 1)/2⌋ + 1.
class ConvSubsampling {
public:
    // factor: the file's subsampling factor, a power of two ≥ 2. Throws ModelFileError when a
    // tensor is missing or has an unexpected shape.
    ConvSubsampling(const TensorTable& tensors, int factor, int mels);

    // Frames after subsampling for a given number of input frames (also valid lengths).
    std::int64_t outputLength(std::int64_t frames) const;
    FrameSequence forward(const FeatureWindow& input) const;

    std::int64_t width() const { return out_.outFeatures(); }

private:
    struct Stage {
        std::vector<float> depthwise; // [3·3][channels]: tap-major so that channels run contiguous
        std::vector<float> depthwiseBias;
        Linear pointwise;
    };

    std::int64_t channels_ = 0;
    std::int64_t mels_ = 0;
    std::vector<float> first_; // [3·3][channels]
    std::vector<float> firstBias_;
    std::vector<Stage> stages_;
    Linear out_;
};

} // namespace kestrune::runtime::parakeet

#pragma once

#include "runtime/compute/Conv2d.h"
#include "runtime/speaker/ResNetWeights.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace kestrune::runtime::speaker {

// What the last residual stage computes for one stretch of audio: [channels][bins][frames]
// row-major, frames being fbank frames reduced eightfold.
struct FrameEmbeddings {
    std::vector<float> values;
    std::int64_t channels = 0;
    std::int64_t bins = 0;
    std::int64_t frames = 0;
};

// Intermediate results, for comparing the forward pass with a reference: plain [channels][bins][frames].
struct SpeakerNetworkTrace {
    std::vector<float> stem;
    std::vector<float> firstBlock;
};

// The speaker-embedding network (ResNet34 with statistics pooling) on the compute layer: the
// convolutions run on oneDNN's convolution primitive with the residual sum and ReLU fused, the
// feature maps stay in its blocked layout from the stem to the last stage.
//
// Embeddings are computed in two steps so that overlapping windows of one stretch of speech share
// the convolutional trunk: frameEmbeddings() once for the stretch, then embedding() for any range
// of its frames. Thread-safe.
class SpeakerNetwork {
public:
    explicit SpeakerNetwork(const ResNetWeights& weights);
    // Reads and binds an ONNX export; throws ModelFileError.
    static SpeakerNetwork load(const std::filesystem::path& path);

    std::int64_t embeddingSize() const { return embeddingSize_; }
    std::int64_t baseChannels() const { return baseChannels_; }

    // The fewest fbank frames the network accepts: the pooled standard deviation needs two frames
    // after the trunk.
    static constexpr std::int64_t minimumFrames = 9;
    // Frames after the trunk for `frames` fbank frames (three halvings, each ⌊(n − 1)/2⌋ + 1).
    static std::int64_t trunkFrames(std::int64_t frames);

    // features: [frames][80] (after mean normalisation). Throws std::invalid_argument for fewer
    // than minimumFrames frames.
    FrameEmbeddings frameEmbeddings(std::span<const float> features, SpeakerNetworkTrace* trace = nullptr) const;

    // Mean and standard deviation over frames [first, end) of each (channel, bin) row: 2 · rows
    // values, all means first. Needs at least two frames.
    static std::vector<float> statistics(const FrameEmbeddings& frames, std::int64_t first, std::int64_t end);

    // The dense layer on statistics, minus the mean vector.
    std::vector<float> embed(std::span<const float> statistics) const;

    // The embedding over frames [first, end) of the trunk's output.
    std::vector<float> embedding(const FrameEmbeddings& frames, std::int64_t first, std::int64_t end) const;
    // The embedding of a whole clip's features.
    std::vector<float> embedding(std::span<const float> features) const;

    // Multiply-adds of the convolutions for a clip of `frames` fbank frames, and of one embedding's
    // dense layer.
    double trunkMultiplyAdds(std::int64_t frames) const;
    double denseMultiplyAdds() const { return static_cast<double>(statisticsSize_ * embeddingSize_); }

private:
    struct Block {
        Conv2d conv1;
        Conv2d conv2;
        std::optional<Conv2d> shortcut;
    };

    std::int64_t featureBins_ = 0;
    std::int64_t baseChannels_ = 0;
    std::int64_t statisticsSize_ = 0;
    std::int64_t embeddingSize_ = 0;
    Conv2d stem_;
    std::vector<Block> blocks_;
    std::vector<float> denseWeight_;
    std::vector<float> denseBias_; // the dense bias minus the mean vector
};

} // namespace kestrune::runtime::speaker

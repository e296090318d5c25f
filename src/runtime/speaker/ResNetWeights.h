#pragma once

#include "runtime/compute/Conv2d.h"
#include "runtime/onnx/OnnxModel.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune::runtime::speaker {

using ConvWeights = Conv2dWeights;

// One residual block: out = ReLU(conv2(ReLU(conv1(x))) + shortcut(x)), the shortcut being x itself
// or a strided 1×1 convolution.
struct ResidualBlockWeights {
    ConvWeights conv1;
    ConvWeights conv2;
    std::optional<ConvWeights> shortcut;
};

// The speaker-embedding ResNet34 with its batch norms folded into the convolutions: a stem, four
// stages of 3, 4, 6 and 3 residual blocks (channels m, 2m, 4m, 8m; the first block of stages 2–4
// halves time and frequency), statistics pooling over time, one dense layer and a mean vector
// subtracted from its output.
struct ResNetWeights {
    static constexpr int stageBlocks[4] = {3, 4, 6, 3};

    std::int64_t baseChannels = 0; // m
    std::int64_t featureBins = 0;  // the input's frequency bins (80)
    ConvWeights stem;
    std::vector<ResidualBlockWeights> blocks; // 16, stage by stage
    std::vector<float> denseWeight;           // [embedding][statistics]
    std::vector<float> denseBias;             // [embedding]
    std::vector<float> meanVector;            // [embedding]
    std::int64_t statisticsSize = 0;          // 2 · 8m · featureBins/8
    std::int64_t embeddingSize = 0;

    // The architecture for base width m with every weight and bias empty: the shapes, strides and
    // paddings bind() expects.
    static ResNetWeights architecture(std::int64_t baseChannels, std::int64_t embeddingSize);

    // Reads the weights from an exported graph by its structure, never by tensor names (the
    // exporter generates those): the input [batch, frames, 80], the 36 convolutions in graph order,
    // each checked by shape, stride and padding against the architecture, the one Gemm (weight
    // transposed) and the Sub of a constant vector from its result, which must be the graph's one
    // output. Throws ModelFileError naming what does not fit.
    static ResNetWeights bind(const onnx::OnnxModel& model);
};

} // namespace kestrune::runtime::speaker

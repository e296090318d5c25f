#include "runtime/speaker/SpeakerNetwork.h"

#include "runtime/compute/Gemm.h"
#include "runtime/onnx/OnnxModel.h"
#include "runtime/parallel/WorkerPool.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrune::runtime::speaker {

namespace {

// Added to the variance before the square root, as the trained network's pooling does.
constexpr double varianceFloor = 1e-7;

} // namespace

SpeakerNetwork::SpeakerNetwork(const ResNetWeights& weights)
    : featureBins_(weights.featureBins)
    , baseChannels_(weights.baseChannels)
    , statisticsSize_(weights.statisticsSize)
    , embeddingSize_(weights.embeddingSize)
    , stem_(weights.stem)
    , denseWeight_(weights.denseWeight)
    , denseBias_(weights.denseBias)
{
    for (const ResidualBlockWeights& block : weights.blocks) {
        blocks_.push_back(Block{Conv2d(block.conv1), Conv2d(block.conv2),
                                block.shortcut ? std::optional<Conv2d>(Conv2d(*block.shortcut)) : std::nullopt});
    }
    for (std::size_t i = 0; i < denseBias_.size(); ++i)
        denseBias_[i] -= weights.meanVector[i];
}

SpeakerNetwork SpeakerNetwork::load(const std::filesystem::path& path)
{
    return SpeakerNetwork(ResNetWeights::bind(onnx::OnnxModel::load(path)));
}

std::int64_t SpeakerNetwork::trunkFrames(std::int64_t frames)
{
    for (int i = 0; i < 3; ++i)
        frames = frames < 1 ? 0 : (frames - 1) / 2 + 1;
    return frames;
}

FrameEmbeddings SpeakerNetwork::frameEmbeddings(std::span<const float> features, SpeakerNetworkTrace* trace) const
{
    const auto frames = static_cast<std::int64_t>(features.size()) / featureBins_;
    if (features.size() % static_cast<std::size_t>(featureBins_) != 0 || frames < minimumFrames)
        throw std::invalid_argument("speaker network: needs at least " + std::to_string(minimumFrames) +
                                    " frames of " + std::to_string(featureBins_) + " features, got " +
                                    std::to_string(features.size()) + " values");
    // [frames][bins] → one channel of [bins][frames]: frequency is the height, time the width.
    std::vector<float> image(features.size());
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t f = 0; f < featureBins_; ++f)
            image[static_cast<std::size_t>(f * frames + t)] = features[static_cast<std::size_t>(t * featureBins_ + f)];
    }
    FeatureMaps x = stem_.forward(FeatureMaps::fromPlain(image, 1, 1, featureBins_, frames), true);
    if (trace)
        trace->stem = x.toPlain();
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        const FeatureMaps h = block.conv1.forward(x, true);
        FeatureMaps residual = block.shortcut ? block.shortcut->forward(x, false) : std::move(x);
        x = block.conv2.forwardAdding(h, std::move(residual), true);
        if (trace && b == 0)
            trace->firstBlock = x.toPlain();
    }
    return FrameEmbeddings{x.toPlain(), x.channels(), x.height(), x.width()};
}

std::vector<float> SpeakerNetwork::statistics(const FrameEmbeddings& frames, std::int64_t first, std::int64_t end)
{
    if (first < 0 || end > frames.frames || end - first < 2)
        throw std::invalid_argument("speaker network: statistics need at least two frames within the range");
    const std::int64_t rows = frames.channels * frames.bins;
    const auto count = static_cast<double>(end - first);
    std::vector<float> out(static_cast<std::size_t>(2 * rows));
    parallelRanges(rows, piecesFor(static_cast<double>(rows * (end - first)), elementwiseMinimum), 1,
                   [&](std::int64_t begin, std::int64_t stop) {
        for (std::int64_t r = begin; r < stop; ++r) {
            const float* row = frames.values.data() + r * frames.frames;
            double sum = 0.0;
            for (std::int64_t t = first; t < end; ++t)
                sum += row[t];
            const double mean = sum / count;
            double squares = 0.0;
            for (std::int64_t t = first; t < end; ++t)
                squares += (row[t] - mean) * (row[t] - mean);
            out[static_cast<std::size_t>(r)] = static_cast<float>(mean);
            out[static_cast<std::size_t>(rows + r)] = static_cast<float>(std::sqrt(squares / (count - 1.0) + varianceFloor));
        }
    });
    return out;
}

std::vector<float> SpeakerNetwork::embed(std::span<const float> statistics) const
{
    if (statistics.empty() || statistics.size() % static_cast<std::size_t>(statisticsSize_) != 0)
        throw std::invalid_argument("speaker network: statistics must come in rows of " +
                                    std::to_string(statisticsSize_));
    const auto rows = static_cast<std::int64_t>(statistics.size()) / statisticsSize_;
    std::vector<float> out(static_cast<std::size_t>(rows * embeddingSize_));
    for (std::int64_t r = 0; r < rows; ++r)
        std::copy(denseBias_.begin(), denseBias_.end(), out.begin() + r * embeddingSize_);
    gemm(false, true, rows, embeddingSize_, statisticsSize_, 1.0f, statistics.data(), statisticsSize_,
         denseWeight_.data(), statisticsSize_, 1.0f, out.data(), embeddingSize_);
    return out;
}

std::vector<float> SpeakerNetwork::embedding(const FrameEmbeddings& frames, std::int64_t first, std::int64_t end) const
{
    return embed(statistics(frames, first, end));
}

std::vector<float> SpeakerNetwork::embedding(std::span<const float> features) const
{
    const FrameEmbeddings frames = frameEmbeddings(features);
    return embedding(frames, 0, frames.frames);
}

double SpeakerNetwork::trunkMultiplyAdds(std::int64_t frames) const
{
    std::int64_t height = featureBins_;
    std::int64_t width = frames;
    double total = stem_.multiplyAdds(height, width);
    for (const Block& block : blocks_) {
        total += block.conv1.multiplyAdds(height, width);
        if (block.shortcut)
            total += block.shortcut->multiplyAdds(height, width);
        height = block.conv1.outputSize(height);
        width = block.conv1.outputSize(width);
        total += block.conv2.multiplyAdds(height, width);
    }
    return total;
}

} // namespace kestrune::runtime::speaker

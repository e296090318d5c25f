#include "runtime/parakeet/TdtGreedyDecoder.h"

#include <stdexcept>

namespace kestrune::runtime::parakeet {

TdtGreedyDecoder::TdtGreedyDecoder(const Predictor& predictor, const Joint& joint,
                                   std::span<const std::uint32_t> durations, int blank, int maxSymbolsPerFrame)
    : predictor_(predictor)
    , joint_(joint)
    , durations_(durations.begin(), durations.end())
    , blank_(blank)
    , maxSymbolsPerFrame_(maxSymbolsPerFrame)
    , state_(predictor.initialState())
    , prediction_(static_cast<std::size_t>(predictor.width()))
    , projectedPrediction_(static_cast<std::size_t>(joint.hidden()))
    , logits_(static_cast<std::size_t>(joint.outputs()))
    , scratch_(static_cast<std::size_t>(joint.hidden()))
    , lastLabel_(blank)
{
    if (durations_.empty() || joint.outputs() != blank + 1 + static_cast<std::int64_t>(durations_.size()))
        throw std::invalid_argument("TDT decoder: the joint's outputs do not match the labels and durations");
    // The prediction network starts from the blank (start-of-sequence) label.
    feed(blank);
}

void TdtGreedyDecoder::feed(int label)
{
    predictor_.step(label, state_, prediction_.data());
    joint_.projectPredictor(prediction_.data(), projectedPrediction_.data());
    lastLabel_ = label;
}

TdtGreedyDecoder::Choice TdtGreedyDecoder::evaluate(const float* projectedFrame)
{
    joint_.logits(projectedFrame, projectedPrediction_.data(), logits_.data(), scratch_.data());
    if (onJointStep)
        onJointStep({frame_, lastLabel_, logits_});
    // The first of equal maxima, as the reference's argmax.
    const auto argmax = [&](std::size_t first, std::size_t end) {
        std::size_t best = first;
        for (std::size_t i = first + 1; i < end; ++i)
            if (logits_[i] > logits_[best])
                best = i;
        return best - first;
    };
    const auto labels = static_cast<std::size_t>(blank_) + 1;
    const int label = static_cast<int>(argmax(0, labels));
    std::int64_t duration = durations_[argmax(labels, logits_.size())];
    if (label == blank_ && duration == 0)
        duration = 1;
    return {label, duration};
}

void TdtGreedyDecoder::decode(const float* projected, std::int64_t firstFrame, std::int64_t endFrame)
{
    const std::int64_t width = joint_.hidden();
    const auto rowOf = [&](std::int64_t frame) { return projected + (frame - firstFrame) * width; };
    if (frame_ < firstFrame && frame_ < endFrame)
        throw std::invalid_argument("TDT decoder: the encoder frames start after the frame to decode");
    while (frame_ < endFrame) {
        std::int64_t found = frame_;
        Choice choice = evaluate(rowOf(frame_));
        frame_ += choice.duration;
        while (choice.label == blank_ && frame_ < endFrame) {
            found = frame_;
            choice = evaluate(rowOf(frame_));
            frame_ += choice.duration;
        }
        if (choice.label == blank_)
            break;
        tokens_.push_back({choice.label, found, choice.duration});
        tokensAtLastFrame_ = found == lastTokenFrame_ ? tokensAtLastFrame_ + 1 : 1;
        lastTokenFrame_ = found;
        feed(choice.label);
        if (tokensAtLastFrame_ >= maxSymbolsPerFrame_ && frame_ == found)
            frame_ += 1;
    }
}

} // namespace kestrune::runtime::parakeet

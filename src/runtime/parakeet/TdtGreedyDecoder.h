#pragma once

#include "runtime/parakeet/Joint.h"
#include "runtime/parakeet/Predictor.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kestrune::runtime::parakeet {

struct DecodedToken {
    int id = 0;
    std::int64_t frame = 0; // the encoder frame it was found at
    std::int64_t duration = 0;

    bool operator==(const DecodedToken&) const = default;
};

// One evaluation of the joint network: the frame, the label last fed to the predictor and the
// raw logits (tokens, blank, durations).
struct JointStep {
    std::int64_t frame = 0;
    int predictorLabel = 0;
    std::span<const float> logits;
};

// Greedy decoding of a token-and-duration transducer, NeMo's label-looping rules for one
// utterance: at frame t the joint picks a label (the blank included) and a duration; t advances by
// the duration, a blank by at least 1. Blanks are re-evaluated at the new frame with the same
// prediction; a token is emitted at the frame it was found at and fed to the predictor. After
// maxSymbolsPerFrame tokens at one frame with duration 0 the frame is left (t += 1). Decoding
// stops at the end frame.
//
// Decoding can continue over consecutive spans of encoder frames (the windows of a long
// recording): the frame index, the predictor state and the per-frame count carry over, so the
// tokens equal those of one pass over all frames.
class TdtGreedyDecoder {
public:
    TdtGreedyDecoder(const Predictor& predictor, const Joint& joint, std::span<const std::uint32_t> durations,
                     int blank, int maxSymbolsPerFrame);

    // Decodes from frame() up to endFrame. projected holds joint-projected encoder frames, row 0
    // being frame firstFrame and covering at least the frames up to endFrame.
    void decode(const float* projected, std::int64_t firstFrame, std::int64_t endFrame);

    // The next frame to evaluate; may lie past the last end frame when a duration jumped over it.
    std::int64_t frame() const { return frame_; }
    const std::vector<DecodedToken>& tokens() const { return tokens_; }
    // Called after every joint evaluation (for dumps); optional.
    std::function<void(const JointStep&)> onJointStep;

private:
    struct Choice {
        int label;
        std::int64_t duration;
    };
    Choice evaluate(const float* projectedFrame);
    void feed(int label);

    const Predictor& predictor_;
    const Joint& joint_;
    std::vector<std::int64_t> durations_;
    int blank_;
    int maxSymbolsPerFrame_;

    PredictorState state_;
    std::vector<float> prediction_, projectedPrediction_, logits_, scratch_;
    int lastLabel_;
    std::int64_t frame_ = 0;
    std::int64_t lastTokenFrame_ = -1;
    int tokensAtLastFrame_ = 0;
    std::vector<DecodedToken> tokens_;
};

} // namespace kestrune::runtime::parakeet

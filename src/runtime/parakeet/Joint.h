#pragma once

#include "runtime/compute/Linear.h"
#include "runtime/ggml/GgmlContainer.h"

#include <cstdint>

namespace kestrune::runtime::parakeet {

// The transducer's joint network: logits = W_out · ReLU(enc(f) + pred(g)) + b_out over the
// tokens, the blank and the durations. The encoder and predictor projections are computed once
// per frame and per label and passed back in.
class Joint {
public:
    // Throws ModelFileError for missing or misshapen tensors. precision decides how the layers
    // multiply: on the fast path a step's products take bytes for 5- and 8-bit weights.
    explicit Joint(const TensorTable& tensors, Precision precision = Precision::exact);

    std::int64_t hidden() const { return encoder_.outFeatures(); }
    std::int64_t outputs() const { return output_.outFeatures(); }

    // out[frames][hidden()]
    void projectEncoder(const float* frames, std::int64_t count, float* out) const;
    // out[hidden()]
    void projectPredictor(const float* prediction, float* out) const;
    // out[outputs()]; scratch holds hidden() values.
    void logits(const float* encoder, const float* predictor, float* out, float* scratch) const;

private:
    Linear encoder_, predictor_, output_;
    Precision precision_;
};

} // namespace kestrune::runtime::parakeet

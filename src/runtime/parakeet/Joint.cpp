#include "runtime/parakeet/Joint.h"

#include "runtime/compute/Activations.h"
#include "runtime/ggml/ModelFileError.h"
#include "runtime/parakeet/Weights.h"


namespace kestrune::runtime::parakeet {

Joint::Joint(const TensorTable& tensors, Precision precision)
    : encoder_(linearLayer(tensors, "joint.enc"))
    , predictor_(linearLayer(tensors, "joint.pred"))
    , output_(linearLayer(tensors, "joint.joint_net.2"))
    , precision_(precision)
{
    if (predictor_.outFeatures() != hidden() || output_.inFeatures() != hidden())
        throw ModelFileError("model file does not match its hyper-parameters: the joint network's layers "
                             "do not share one hidden width");
}

void Joint::projectEncoder(const float* frames, std::int64_t count, float* out) const
{
    encoder_.forward(frames, count, out, precision_);
}

void Joint::projectPredictor(const float* prediction, float* out) const
{
    predictor_.forward(prediction, 1, out, precision_);
}

void Joint::logits(const float* encoder, const float* predictor, float* out, float* scratch) const
{
    const std::int64_t n = hidden();
    for (std::int64_t i = 0; i < n; ++i)
        scratch[i] = encoder[i] + predictor[i];
    relu(scratch, n);
    output_.forward(scratch, 1, out, precision_);
}

} // namespace kestrune::runtime::parakeet

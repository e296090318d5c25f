#include "runtime/parakeet/Predictor.h"

#include "runtime/compute/Dequantize.h"
#include "runtime/parakeet/Weights.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kestrune::runtime::parakeet {

namespace {

float logistic(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

} // namespace

Predictor::Predictor(const TensorTable& tensors, int layers, std::int64_t labels, Precision precision)
    : embedding_(tensors.get("decoder.prediction.embed.weight"))
    , labels_(labels)
    , width_(embedding_.ne[0])
    , precision_(precision)
{
    tensors.requireShape("decoder.prediction.embed.weight", {width_, labels});
    const std::string lstm = "decoder.prediction.dec_rnn.lstm.";
    for (int k = 0; k < layers; ++k) {
        const std::string suffix = "_l" + std::to_string(k);
        tensors.requireShape(lstm + "weight_ih" + suffix, {width_, 4 * width_});
        tensors.requireShape(lstm + "weight_hh" + suffix, {width_, 4 * width_});
        layers_.push_back({Linear(tensors.get(lstm + "weight_ih" + suffix), nullptr),
                           Linear(tensors.get(lstm + "weight_hh" + suffix), nullptr),
                           floatsOf(tensors, lstm + "bias_h" + suffix, {4 * width_})});
    }
}

PredictorState Predictor::initialState() const
{
    const auto size = static_cast<std::size_t>(width_) * layers_.size();
    return {std::vector<float>(size, 0.0f), std::vector<float>(size, 0.0f)};
}

void Predictor::step(int label, PredictorState& state, float* output) const
{
    if (label < 0 || label >= labels_)
        throw std::invalid_argument("prediction network: label " + std::to_string(label) + " is out of range");
    const std::int64_t w = width_;
    std::vector<float> input(static_cast<std::size_t>(w));
    std::vector<float> gates(static_cast<std::size_t>(4 * w));
    std::vector<float> recurrent(static_cast<std::size_t>(4 * w));
    dequantizeRow(embedding_.type, embedding_.data + static_cast<std::size_t>(label) * embedding_.rowBytes(),
                  input.data(), w);
    for (std::size_t k = 0; k < layers_.size(); ++k) {
        const Layer& layer = layers_[k];
        float* h = state.hidden.data() + k * static_cast<std::size_t>(w);
        float* c = state.cell.data() + k * static_cast<std::size_t>(w);
        layer.input.forward(input.data(), 1, gates.data(), precision_);
        layer.recurrent.forward(h, 1, recurrent.data(), precision_);
        for (std::int64_t j = 0; j < w; ++j) {
            const auto at = [&](std::int64_t gate) {
                const auto i = static_cast<std::size_t>(gate * w + j);
                return gates[i] + recurrent[i] + layer.bias[i];
            };
            const float inputGate = logistic(at(0));
            const float forgetGate = logistic(at(1));
            const float outputGate = logistic(at(2));
            const float candidate = std::tanh(at(3));
            c[j] = forgetGate * c[j] + inputGate * candidate;
            h[j] = outputGate * std::tanh(c[j]);
        }
        input.assign(h, h + w);
    }
    std::copy(input.begin(), input.end(), output);
}

} // namespace kestrune::runtime::parakeet

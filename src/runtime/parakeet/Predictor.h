#pragma once

#include "runtime/compute/Linear.h"
#include "runtime/ggml/GgmlContainer.h"

#include <cstdint>
#include <vector>

namespace kestrune::runtime::parakeet {

// The hidden and cell vectors of every LSTM layer, [layers][width] each.
struct PredictorState {
    std::vector<float> hidden, cell;
};

// The transducer's prediction network: a label embedding (the blank's row is zero, NeMo's
// blank-as-pad) feeding a stack of LSTM layers. The file folds both LSTM biases into one and
// orders the gates input, forget, output, cell.
class Predictor {
public:
    // labels: vocabulary size including the blank. Throws ModelFileError for missing tensors.
    // precision decides how the LSTM multiplies (bytes for 5- and 8-bit weights on the fast path).
    Predictor(const TensorTable& tensors, int layers, std::int64_t labels, Precision precision = Precision::exact);

    std::int64_t width() const { return width_; }
    PredictorState initialState() const;
    // Feeds one label (0 … labels − 1) and writes the last layer's output, width() values.
    void step(int label, PredictorState& state, float* output) const;

private:
    struct Layer {
        Linear input, recurrent;
        std::vector<float> bias; // [4·width]
    };

    TensorView embedding_;
    std::int64_t labels_ = 0;
    std::int64_t width_ = 0;
    Precision precision_ = Precision::exact;
    std::vector<Layer> layers_;
};

} // namespace kestrune::runtime::parakeet

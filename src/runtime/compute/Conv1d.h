#pragma once

#include "runtime/compute/Linear.h"
#include "runtime/tensor/TensorType.h"

#include <cstdint>

namespace kestrune::runtime {

// A 1-D convolution with zero padding (the audio front end: kernel 3, padding 1, stride 1 then
// stride 2). The weight is stored [out][in][kernel] (ne = [kernel, in, out]); each output frame is
// one row of a matrix product of the unfolded input with that weight seen as [out][in·kernel].
class Conv1d {
public:
    enum class InputLayout {
        channelsFirst, // x[channel][frame], as the log-mel spectrogram
        framesFirst,   // x[frame][channel], as the output of another Conv1d
    };

    // bias: out floats (copied) or null. Throws std::invalid_argument for a weight that is not 3-D.
    Conv1d(TensorView weight, const float* bias, int stride, int padding);
    // The same with the bias as a stored tensor (out elements, e.g. the container's [1, out]).
    Conv1d(TensorView weight, TensorView bias, int stride, int padding);

    std::int64_t outputLength(std::int64_t inputLength) const;
    // y[outputLength(frames)][outChannels()] (frames first).
    void forward(const float* x, std::int64_t frames, InputLayout layout, float* y,
                 Precision precision = Precision::exact, Activation activation = Activation::none) const;

    std::int64_t inChannels() const { return in_; }
    std::int64_t outChannels() const { return linear_.outFeatures(); }
    std::int64_t kernelSize() const { return kernel_; }

private:
    Conv1d(Linear linear, TensorView weight, int stride, int padding);

    Linear linear_;
    std::int64_t kernel_ = 0;
    std::int64_t in_ = 0;
    int stride_ = 1;
    int padding_ = 0;
};

} // namespace kestrune::runtime

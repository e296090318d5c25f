#pragma once

#include "runtime/ggml/GgmlContainer.h"
#include "runtime/ggml/ModelBytes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kestrune::runtime {

// The Silero voice-activity model (16 kHz, versions 5 and 6) in the ggml container written by
// whisper.cpp's converter: magic, the model type ("silero-16k"), the version, window and context
// sizes, the four encoder convolutions, the LSTM and the output convolution sizes, then the
// tensors. The network's shape is fixed, so opening checks every size and tensor against it.
class SileroVadFile {
public:
    static constexpr std::int32_t windowSamples = 512;
    static constexpr std::int32_t contextSamples = 64;
    static constexpr std::int32_t encoderLayers = 4;
    static constexpr std::int32_t encoderIn[encoderLayers] = {129, 128, 64, 64};
    static constexpr std::int32_t encoderOut[encoderLayers] = {128, 64, 64, 128};
    static constexpr std::int32_t kernelSize = 3;
    static constexpr std::int32_t lstmWidth = 128;
    // The STFT as a convolution: 129 cosine then 129 sine filters of 256 taps.
    static constexpr std::int32_t stftTaps = 256;
    static constexpr std::int32_t stftFilters = 258;

    static SileroVadFile open(const std::filesystem::path& path);
    static SileroVadFile parse(std::shared_ptr<const ModelBytes> bytes);

    // "6.2.0"
    const std::string& version() const { return version_; }
    const TensorTable& tensors() const { return tensors_; }

private:
    std::shared_ptr<const ModelBytes> bytes_;
    std::string version_;
    TensorTable tensors_;
};

} // namespace kestrune::runtime

#pragma once

#include "runtime/compute/Linear.h"
#include "runtime/ggml/SileroVadFile.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kestrune::runtime::vad {

// The Silero voice-activity network (16 kHz): for every 512-sample frame (32 ms) the probability
// that it holds speech. Each frame is seen with the last 64 samples before it, as the network was
// trained: an STFT (a 256-tap convolution with stride 128 over the frame padded on the right by
// reflection), four convolutions with ReLU, an LSTM cell carried from frame to frame, then ReLU,
// a linear read-out and a sigmoid. Immutable after loading; `speechProbabilities` may run on
// several threads at once.
class SileroVad {
public:
    static constexpr std::int64_t frameSamples = SileroVadFile::windowSamples;

    explicit SileroVad(SileroVadFile file);
    static SileroVad load(const std::filesystem::path& path);

    // One probability per frame, starting from a fresh state; a last partial frame is padded with
    // silence.
    std::vector<float> speechProbabilities(std::span<const float> samples) const;

private:
    // The four encoder convolutions as matrices over unfolded input [in × kernel] → out.
    struct EncoderLayer {
        Linear conv;
        int in = 0;
        int stride = 1;
    };

    SileroVadFile file_;
    Linear stft_;
    std::vector<EncoderLayer> encoder_;
    Linear inputGates_;
    Linear hiddenGates_;
    Linear readOut_;
};

} // namespace kestrune::runtime::vad

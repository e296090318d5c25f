#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrune::runtime::whisper {

inline constexpr int sampleRate = 16000;
inline constexpr int fftSize = 400;
inline constexpr int hopLength = 160;
inline constexpr int frequencyBins = fftSize / 2 + 1; // 201
inline constexpr std::int64_t chunkSamples = 30 * sampleRate; // 480000
inline constexpr std::int64_t chunkFrames = chunkSamples / hopLength; // 3000

// The Whisper log-mel front end, as the reference computes it: the samples followed by 30 s of
// silence, a centred STFT (reflect padding of fftSize/2, periodic Hann window, the last frame
// dropped), the power spectrum through the mel filter bank, log10 clamped at 1e-10, then floored at
// the maximum − 8 over the whole padded spectrogram and mapped by (x + 4) / 4.
class LogMel {
public:
    // filters: melBins × 201 floats, row-major (the model file's or the reference's bank).
    // Throws std::invalid_argument when the size does not match.
    LogMel(std::vector<float> filters, int melBins);

    int melBins() const { return melBins_; }

    // [melBins][frames] row-major: the first `frames` frames; frames past the end of the padded
    // spectrogram are 0, as the reference's pad_or_trim. 30 s of audio or less fills 3000 frames.
    std::vector<float> compute(std::span<const float> samples, std::int64_t frames = chunkFrames) const;

private:
    std::vector<float> filters_;
    int melBins_ = 0;
};

} // namespace kestrune::runtime::whisper

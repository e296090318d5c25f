#pragma once

#include "runtime/parakeet/RealFft.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrune::runtime::parakeet {

inline constexpr int sampleRate = 16000;
inline constexpr int hopLength = 160;

// Normalised log-mel features, mel-major: values[m · frames + t] is band m at frame t.
struct Features {
    std::int64_t mels = 0;
    std::int64_t frames = 0;      // 1 + floor(samples / hop): the centred STFT's frames
    std::int64_t validFrames = 0; // floor(samples / hop): the frames the encoder treats as audio
    std::vector<float> values;

    const float* band(std::int64_t m) const { return values.data() + m * frames; }
};

// The Parakeet front end: pre-emphasis 0.97, a centred STFT (zero padding of half the FFT on both
// sides, hop 160) with the model's window centred in each FFT frame, the power spectrum through the
// model's mel bank, ln(mel + 2⁻²⁴), then each band normalised by its mean and unbiased standard
// deviation over the valid frames; frames past the valid ones are 0.
class FilterbankFeatures {
public:
    // filters: mels × (fftSize / 2 + 1) row-major. Throws std::invalid_argument when the FFT size
    // is not a power of two or the filters or window do not fit it.
    FilterbankFeatures(std::vector<float> filters, int mels, int fftSize, std::vector<float> window);

    int mels() const { return mels_; }
    Features compute(std::span<const float> samples) const;

private:
    std::vector<float> filters_;
    std::vector<double> window_; // fftSize values, the model's window centred between zeros
    int mels_ = 0;
    int fftSize_ = 0;
    RealFft fft_;
};

} // namespace kestrune::runtime::parakeet

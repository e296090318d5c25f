#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrune::runtime::speaker {

inline constexpr int fbankBins = 80;
inline constexpr int fbankFrameLength = 400; // 25 ms at 16 kHz
inline constexpr int fbankFrameShift = 160;  // 10 ms
inline constexpr int fbankFftSize = 512;
inline constexpr int fbankSpectrumBins = fbankFftSize / 2 + 1; // 257

// Frames of a clip of `samples` samples: only whole frames, the first starting at sample 0.
std::int64_t fbankFrames(std::int64_t samples);

// The 80 triangular mel filters over the 257 power-spectrum bins, [80][257] row-major: equally
// spaced on the mel scale 1127·ln(1 + f/700) between 20 Hz and 8 kHz, the Nyquist bin unused.
const std::vector<double>& fbankMelBanks();

// The speaker network's input: Kaldi-style log-mel filterbank energies, [frames][80] frame-major.
// `samples` are 16 kHz mono in [-1, 1]; they are scaled to the 16-bit range, as the network was
// trained on. Per frame: the mean removed, pre-emphasis 0.97, a Hamming window, the power
// spectrum through the mel filters, the natural log floored at float epsilon. No dither.
std::vector<float> logMelFbank(std::span<const float> samples);

// Cepstral mean normalisation: subtracts each bin's mean over the frames, in place.
void subtractBinMeans(std::span<float> features);

} // namespace kestrune::runtime::speaker

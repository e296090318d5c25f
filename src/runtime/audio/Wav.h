#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::runtime {

// A WAV file that cannot be read; what() says what is wrong with it.
class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct WavAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved, in [-1, 1]
};

// Reads RIFF/WAVE (also WAVE_FORMAT_EXTENSIBLE) with PCM 16/24/32-bit integers or 32-bit float.
// Throws WavError for anything else or for a malformed or truncated file.
WavAudio decodeWav(std::span<const std::byte> bytes);
WavAudio readWav(const std::filesystem::path& path);

// Mixes interleaved channels down to mono by averaging.
std::vector<float> mixToMono(std::span<const float> interleaved, int channels);

// Converts mono audio between sample rates (high-quality band-limited resampling).
std::vector<float> resample(std::span<const float> mono, int fromRate, int toRate);

// A WAV file as 16 kHz mono float samples, the form every recognizer takes.
std::vector<float> readWavAs16kMono(const std::filesystem::path& path);

} // namespace kestrune::runtime

#include "runtime/parakeet/FilterbankFeatures.h"

#include "runtime/compute/Gemm.h"
#include "runtime/parakeet/RealFft.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

namespace kestrune::runtime::parakeet {

namespace {

constexpr double preemphasis = 0.97;
constexpr float logGuard = 0x1p-24f;
constexpr double normalisationGuard = 1e-5;

} // namespace

FilterbankFeatures::FilterbankFeatures(std::vector<float> filters, int mels, int fftSize, std::vector<float> window)
    : filters_(std::move(filters))
    , mels_(mels)
    , fftSize_(fftSize)
    , fft_(fftSize)
{
    if (mels <= 0 || filters_.size() != static_cast<std::size_t>(mels) * static_cast<std::size_t>(fftSize / 2 + 1))
        throw std::invalid_argument("features: the mel bank must hold " + std::to_string(mels) + " × " +
                                    std::to_string(fftSize / 2 + 1) + " values");
    if (window.empty() || window.size() > static_cast<std::size_t>(fftSize))
        throw std::invalid_argument("features: the window is longer than the FFT");
    window_.assign(static_cast<std::size_t>(fftSize), 0.0);
    const std::size_t offset = (static_cast<std::size_t>(fftSize) - window.size()) / 2;
    for (std::size_t i = 0; i < window.size(); ++i)
        window_[offset + i] = window[i];
}

Features FilterbankFeatures::compute(std::span<const float> samples) const
{
    const auto count = static_cast<std::int64_t>(samples.size());
    Features out;
    out.mels = mels_;
    out.validFrames = count / hopLength;
    out.frames = out.validFrames + 1;
    const std::int64_t frames = out.frames;
    const int bins = fftSize_ / 2 + 1;

    auto emphasised = [&](std::int64_t i) -> double {
        if (i < 0 || i >= count)
            return 0.0;
        const double x = samples[static_cast<std::size_t>(i)];
        return i == 0 ? x : x - preemphasis * samples[static_cast<std::size_t>(i - 1)];
    };

    // Blocks of frames, so that the power spectra of a long recording never sit in memory at once.
    constexpr std::int64_t blockFrames = 1024;
    std::vector<float> power(static_cast<std::size_t>(std::min(frames, blockFrames) * bins));
    out.values.resize(static_cast<std::size_t>(mels_ * frames));
    for (std::int64_t first = 0; first < frames; first += blockFrames) {
        const std::int64_t inBlock = std::min(blockFrames, frames - first);
        // A frame's FFT costs about n·log₂n operations.
        const double work = static_cast<double>(inBlock * fftSize_) * std::log2(static_cast<double>(fftSize_));
        parallelRanges(inBlock, piecesFor(work, elementwiseMinimum), 1,
                       [&](std::int64_t begin, std::int64_t end) {
            std::vector<double> frame(static_cast<std::size_t>(fftSize_));
            std::vector<double> spectrum(static_cast<std::size_t>(bins));
            std::vector<std::complex<double>> scratch(static_cast<std::size_t>(fftSize_ / 2));
            for (std::int64_t i = begin; i < end; ++i) {
                // Centred frames: frame t starts half an FFT before sample t · hop.
                const std::int64_t start = (first + i) * hopLength - fftSize_ / 2;
                for (int j = 0; j < fftSize_; ++j)
                    frame[static_cast<std::size_t>(j)] = emphasised(start + j) * window_[static_cast<std::size_t>(j)];
                fft_.powerSpectrum(frame.data(), spectrum.data(), scratch.data());
                float* row = power.data() + i * bins;
                for (int k = 0; k < bins; ++k)
                    row[k] = static_cast<float>(spectrum[static_cast<std::size_t>(k)]);
            }
        });
        gemm(false, true, mels_, inBlock, bins, 1.0f, filters_.data(), bins, power.data(), bins, 0.0f,
             out.values.data() + first, frames);
    }

    const std::int64_t valid = out.validFrames;
    parallelRanges(mels_, piecesFor(static_cast<double>(mels_ * frames), elementwiseMinimum), 1,
                   [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t m = begin; m < end; ++m) {
            float* band = out.values.data() + m * frames;
            double sum = 0.0;
            for (std::int64_t t = 0; t < frames; ++t) {
                band[t] = std::log(band[t] + logGuard);
                if (t < valid)
                    sum += band[t];
            }
            const double mean = valid > 0 ? sum / static_cast<double>(valid) : 0.0;
            double squares = 0.0;
            for (std::int64_t t = 0; t < valid; ++t)
                squares += (band[t] - mean) * (band[t] - mean);
            // The unbiased deviation; with fewer than two frames there is no spread to measure.
            const double deviation = valid > 1 ? std::sqrt(squares / static_cast<double>(valid - 1)) : 0.0;
            const double scale = 1.0 / (deviation + normalisationGuard);
            for (std::int64_t t = 0; t < frames; ++t)
                band[t] = t < valid ? static_cast<float>((band[t] - mean) * scale) : 0.0f;
        }
    });
    return out;
}

} // namespace kestrune::runtime::parakeet

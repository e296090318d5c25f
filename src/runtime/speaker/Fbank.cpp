#include "runtime/speaker/Fbank.h"

#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace kestrune::runtime::speaker {

namespace {

constexpr int sampleRate = 16000;
constexpr double preEmphasis = 0.97;
constexpr double lowFrequency = 20.0;
constexpr double highFrequency = 8000.0;

double mel(double hz)
{
    return 1127.0 * std::log(1.0 + hz / 700.0);
}

// A radix-2 FFT for the one length the front end needs. Own code rather than a library: it is a
// few lines, runs in double (the spectrum stays at least as exact as the float reference) and
// needs no plan management.
class Fft512 {
public:
    Fft512()
    {
        for (int k = 0; k < fbankFftSize / 2; ++k)
            twiddles_[static_cast<std::size_t>(k)] = std::polar(1.0, -2.0 * std::numbers::pi * k / fbankFftSize);
        for (int i = 0; i < fbankFftSize; ++i) {
            int reversed = 0;
            for (int bit = 1, r = fbankFftSize >> 1; bit < fbankFftSize; bit <<= 1, r >>= 1) {
                if (i & bit)
                    reversed |= r;
            }
            reversal_[static_cast<std::size_t>(i)] = reversed;
        }
    }

    // In place: x becomes its DFT.
    void transform(std::array<std::complex<double>, fbankFftSize>& x) const
    {
        for (int i = 0; i < fbankFftSize; ++i) {
            const int j = reversal_[static_cast<std::size_t>(i)];
            if (i < j)
                std::swap(x[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(j)]);
        }
        for (int half = 1; half < fbankFftSize; half <<= 1) {
            const int step = fbankFftSize / (2 * half);
            for (int start = 0; start < fbankFftSize; start += 2 * half) {
                for (int k = 0; k < half; ++k) {
                    auto& a = x[static_cast<std::size_t>(start + k)];
                    auto& b = x[static_cast<std::size_t>(start + k + half)];
                    const std::complex<double> t = twiddles_[static_cast<std::size_t>(k * step)] * b;
                    b = a - t;
                    a += t;
                }
            }
        }
    }

private:
    std::array<std::complex<double>, fbankFftSize / 2> twiddles_{};
    std::array<int, fbankFftSize> reversal_{};
};

} // namespace

std::int64_t fbankFrames(std::int64_t samples)
{
    return samples < fbankFrameLength ? 0 : 1 + (samples - fbankFrameLength) / fbankFrameShift;
}

const std::vector<double>& fbankMelBanks()
{
    static const std::vector<double> banks = [] {
        std::vector<double> w(static_cast<std::size_t>(fbankBins * fbankSpectrumBins), 0.0);
        const double low = mel(lowFrequency);
        const double delta = (mel(highFrequency) - low) / (fbankBins + 1);
        const double binWidth = static_cast<double>(sampleRate) / fbankFftSize;
        for (int m = 0; m < fbankBins; ++m) {
            const double left = low + m * delta;
            const double centre = left + delta;
            const double right = centre + delta;
            for (int k = 0; k < fbankSpectrumBins - 1; ++k) {
                const double at = mel(binWidth * k);
                const double weight = std::min((at - left) / (centre - left), (right - at) / (right - centre));
                w[static_cast<std::size_t>(m * fbankSpectrumBins + k)] = std::max(0.0, weight);
            }
        }
        return w;
    }();
    return banks;
}

std::vector<float> logMelFbank(std::span<const float> samples)
{
    static const Fft512 fft;
    static const std::array<double, fbankFrameLength> window = [] {
        std::array<double, fbankFrameLength> w{};
        for (int n = 0; n < fbankFrameLength; ++n)
            w[static_cast<std::size_t>(n)] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * n / (fbankFrameLength - 1));
        return w;
    }();
    const std::vector<double>& banks = fbankMelBanks();
    const std::int64_t frames = fbankFrames(static_cast<std::int64_t>(samples.size()));
    std::vector<float> out(static_cast<std::size_t>(frames * fbankBins));
    constexpr double floor = std::numeric_limits<float>::epsilon();

    // A frame's FFT costs about n·log₂n operations.
    const double work = static_cast<double>(frames * fbankFftSize) * std::log2(static_cast<double>(fbankFftSize));
    parallelRanges(frames, piecesFor(work, elementwiseMinimum), 1, [&](std::int64_t begin, std::int64_t end) {
        std::array<double, fbankFrameLength> frame{};
        std::array<std::complex<double>, fbankFftSize> spectrum{};
        std::array<double, fbankSpectrumBins> power{};
        for (std::int64_t t = begin; t < end; ++t) {
            const float* x = samples.data() + t * fbankFrameShift;
            double mean = 0.0;
            for (int i = 0; i < fbankFrameLength; ++i) {
                frame[static_cast<std::size_t>(i)] = static_cast<double>(x[i]) * 32768.0;
                mean += frame[static_cast<std::size_t>(i)];
            }
            mean /= fbankFrameLength;
            double previous = frame[0] - mean;
            for (int i = 0; i < fbankFrameLength; ++i) {
                const double centred = frame[static_cast<std::size_t>(i)] - mean;
                spectrum[static_cast<std::size_t>(i)] = (centred - preEmphasis * previous) * window[static_cast<std::size_t>(i)];
                previous = centred;
            }
            std::fill(spectrum.begin() + fbankFrameLength, spectrum.end(), 0.0);
            fft.transform(spectrum);
            for (int k = 0; k < fbankSpectrumBins; ++k)
                power[static_cast<std::size_t>(k)] = std::norm(spectrum[static_cast<std::size_t>(k)]);
            float* row = out.data() + t * fbankBins;
            for (int m = 0; m < fbankBins; ++m) {
                const double* w = banks.data() + m * fbankSpectrumBins;
                double energy = 0.0;
                for (int k = 0; k < fbankSpectrumBins; ++k)
                    energy += w[k] * power[static_cast<std::size_t>(k)];
                row[m] = static_cast<float>(std::log(std::max(energy, floor)));
            }
        }
    });
    return out;
}

void subtractBinMeans(std::span<float> features)
{
    const std::size_t frames = features.size() / fbankBins;
    if (frames == 0)
        return;
    std::array<double, fbankBins> sums{};
    for (std::size_t t = 0; t < frames; ++t) {
        for (int m = 0; m < fbankBins; ++m)
            sums[static_cast<std::size_t>(m)] += features[t * fbankBins + static_cast<std::size_t>(m)];
    }
    for (std::size_t t = 0; t < frames; ++t) {
        for (int m = 0; m < fbankBins; ++m)
            features[t * fbankBins + static_cast<std::size_t>(m)] -=
                static_cast<float>(sums[static_cast<std::size_t>(m)] / static_cast<double>(frames));
    }
}

} // namespace kestrune::runtime::speaker

#include "runtime/whisper/LogMel.h"

#include "runtime/compute/Gemm.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace kestrune::runtime::whisper {

namespace {

using Complex = std::complex<double>;

// A mixed-radix FFT for the one length the front end needs (400 = 4·4·5·5). Own code rather than
// a library: the transform is tiny, runs in double (so the spectrum is at least as exact as the
// reference's float transform) and needs no plan management.
class Fft400 {
public:
    Fft400()
    {
        for (int j = 0; j < fftSize; ++j)
            twiddles_[j] = std::polar(1.0, -2.0 * std::numbers::pi * j / fftSize);
    }

    // out[0..n) = DFT of in[0], in[stride], …; scratch holds n values.
    void transform(const Complex* in, int stride, int n, Complex* out, Complex* scratch) const
    {
        if (n == 1) {
            out[0] = in[0];
            return;
        }
        const int radix = n % 4 == 0 ? 4 : n % 5 == 0 ? 5 : n % 2 == 0 ? 2 : n;
        const int m = n / radix;
        for (int r = 0; r < radix; ++r)
            transform(in + r * stride, stride * radix, m, scratch + r * m, out);
        // Combine the radix sub-transforms: X[k + q·m] = Σ_r W_n^{r(k + q·m)} · S_r[k].
        const int step = fftSize / n;
        for (int k = 0; k < m; ++k) {
            for (int q = 0; q < radix; ++q) {
                const int index = k + q * m;
                Complex sum = scratch[k];
                for (int r = 1; r < radix; ++r)
                    sum += twiddles_[(r * index * step) % fftSize] * scratch[r * m + k];
                out[index] = sum;
            }
        }
    }

private:
    Complex twiddles_[fftSize];
};

} // namespace

LogMel::LogMel(std::vector<float> filters, int melBins)
    : filters_(std::move(filters))
    , melBins_(melBins)
{
    if (melBins <= 0 || filters_.size() != static_cast<std::size_t>(melBins) * frequencyBins)
        throw std::invalid_argument("log-mel: the filter bank must hold " + std::to_string(melBins) + " × " +
                                    std::to_string(frequencyBins) + " values");
}

std::vector<float> LogMel::compute(std::span<const float> samples, std::int64_t frames) const
{
    static const Fft400 fft;
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    const std::int64_t padded = sampleCount + chunkSamples;
    // The centred STFT has padded/hop + 1 frames; the reference drops the last one.
    const std::int64_t stftFrames = padded / hopLength;
    constexpr int half = fftSize / 2;

    auto sampleAt = [&](std::int64_t i) -> double {
        // Reflect at both ends of the zero-extended signal.
        if (i < 0)
            i = -i;
        if (i >= padded)
            i = 2 * (padded - 1) - i;
        return i < sampleCount ? samples[static_cast<std::size_t>(i)] : 0.0;
    };

    double window[fftSize];
    for (int i = 0; i < fftSize; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / fftSize);

    // Frames whose whole window lies in the silence after the samples have an all-zero spectrum.
    const std::int64_t audibleFrames = std::min(stftFrames, (sampleCount + half) / hopLength + 1);
    std::vector<float> power(static_cast<std::size_t>(audibleFrames * frequencyBins));
    parallelRanges(audibleFrames, piecesFor(static_cast<double>(audibleFrames), 16), 1, [&](std::int64_t first, std::int64_t last) {
        Complex input[fftSize], output[fftSize], scratch[fftSize];
        for (std::int64_t t = first; t < last; ++t) {
            const std::int64_t start = t * hopLength - half;
            for (int i = 0; i < fftSize; ++i)
                input[i] = sampleAt(start + i) * window[i];
            fft.transform(input, 1, fftSize, output, scratch);
            float* row = power.data() + t * frequencyBins;
            for (int f = 0; f < frequencyBins; ++f)
                row[f] = static_cast<float>(std::norm(output[f]));
        }
    });

    std::vector<float> mel(static_cast<std::size_t>(melBins_ * audibleFrames));
    gemm(false, true, melBins_, audibleFrames, frequencyBins, 1.0f, filters_.data(), frequencyBins, power.data(),
         frequencyBins, 0.0f, mel.data(), audibleFrames);

    constexpr float floorValue = 1e-10f;
    const float silentLog = std::log10(floorValue);
    float peak = audibleFrames < stftFrames ? silentLog : -std::numeric_limits<float>::infinity();
    for (float& v : mel) {
        v = std::log10(std::max(v, floorValue));
        peak = std::max(peak, v);
    }
    const float lowest = peak - 8.0f;
    auto normalise = [&](float v) { return (std::max(v, lowest) + 4.0f) / 4.0f; };

    std::vector<float> result(static_cast<std::size_t>(melBins_ * frames), 0.0f);
    const std::int64_t kept = std::min(frames, stftFrames);
    for (int m = 0; m < melBins_; ++m) {
        float* out = result.data() + m * frames;
        for (std::int64_t t = 0; t < kept; ++t)
            out[t] = normalise(t < audibleFrames ? mel[static_cast<std::size_t>(m * audibleFrames + t)] : silentLog);
    }
    return result;
}

} // namespace kestrune::runtime::whisper

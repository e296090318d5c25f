#include "runtime/parakeet/RealFft.h"

#include <numbers>
#include <stdexcept>
#include <string>

namespace kestrune::runtime::parakeet {

RealFft::RealFft(int n)
    : n_(n)
{
    if (n < 4 || (n & (n - 1)) != 0)
        throw std::invalid_argument("FFT size " + std::to_string(n) + " is not a power of two");
    const int half = n / 2;
    bitReversed_.resize(static_cast<std::size_t>(half));
    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversed_[static_cast<std::size_t>(i)] = r;
    }
    twiddles_.resize(static_cast<std::size_t>(half));
    for (int k = 0; k < half; ++k)
        twiddles_[static_cast<std::size_t>(k)] = std::polar(1.0, -2.0 * std::numbers::pi * k / n);
}

void RealFft::powerSpectrum(const double* in, double* power, std::complex<double>* z) const
{
    // The n real samples as n/2 complex ones (even samples real, odd imaginary), one complex FFT
    // of half the length, then the two interleaved spectra separated.
    const int half = n_ / 2;
    for (int i = 0; i < half; ++i) {
        const int j = bitReversed_[static_cast<std::size_t>(i)];
        z[j] = {in[2 * i], in[2 * i + 1]};
    }
    for (int length = 2; length <= half; length *= 2) {
        // Twiddles of the half-length transform are every second one of the full length's.
        const int step = n_ / length;
        for (int start = 0; start < half; start += length) {
            for (int k = 0; k < length / 2; ++k) {
                const std::complex<double> t = twiddles_[static_cast<std::size_t>(k * step)] * z[start + k + length / 2];
                const std::complex<double> u = z[start + k];
                z[start + k] = u + t;
                z[start + k + length / 2] = u - t;
            }
        }
    }
    for (int k = 0; k <= half; ++k) {
        const std::complex<double> a = z[k % half];
        const std::complex<double> b = std::conj(z[(half - k) % half]);
        const std::complex<double> even = 0.5 * (a + b);
        const std::complex<double> odd = std::complex<double>(0.0, -0.5) * (a - b);
        const std::complex<double> w = k < half ? twiddles_[static_cast<std::size_t>(k)] : std::complex<double>(-1.0, 0.0);
        power[k] = std::norm(even + w * odd);
    }
}

} // namespace kestrune::runtime::parakeet

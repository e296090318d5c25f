#pragma once

#include <complex>
#include <vector>

namespace kestrune::runtime::parakeet {

// The power spectrum |X[k]|², k = 0 … n/2, of n real samples, for a power-of-two n, in double.
// Our own code: the one FFT library Debian packages under a permissive licence computes in float
// only, and the features of quiet bands, logged and normalised, magnify float rounding beyond what
// the reference allows.
class RealFft {
public:
    // Throws std::invalid_argument when n is not a power of two of at least 4.
    explicit RealFft(int n);

    int size() const { return n_; }
    // in: n samples; power: n/2 + 1 values; scratch: n/2 values, the caller's (one per thread).
    void powerSpectrum(const double* in, double* power, std::complex<double>* scratch) const;

private:
    int n_ = 0;
    std::vector<int> bitReversed_;             // n/2 entries
    std::vector<std::complex<double>> twiddles_; // e^(−2πik/n), k < n/2
};

} // namespace kestrune::runtime::parakeet

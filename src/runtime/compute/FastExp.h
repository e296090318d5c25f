#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace kestrune::runtime {

// e^x for x ≤ 0 in a form the compiler vectorises (the C library's expf is a scalar call per
// element, and attention over 1500 keys spends most of its time there otherwise): x = n·ln2 + r,
// a degree-5 minimax polynomial for e^r (about 1 ulp), and 2^n put straight into the exponent.
// Below −87.3 the result would be subnormal; it is 0, which also turns −∞ (masked) into 0.
inline float expNonPositive(float x)
{
    constexpr float log2e = 1.44269504088896341f;
    constexpr float ln2Hi = 0.693359375f;
    constexpr float ln2Lo = -2.12194440e-4f;
    const bool tiny = x < -87.3f;
    x = tiny ? 0.0f : x;
    const float n = std::nearbyint(x * log2e);
    const float r = x - n * ln2Hi - n * ln2Lo;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float e = p * r * r + r + 1.0f;
    const auto scale = std::bit_cast<float>(static_cast<std::int32_t>(n + 127.0f) << 23);
    return tiny ? 0.0f : e * scale;
}

// The logistic function 1 / (1 + e^−x) through e^−|x|, which never overflows.
inline float sigmoid(float x)
{
    const float e = expNonPositive(-std::abs(x));
    const float s = 1.0f / (1.0f + e);
    return x >= 0.0f ? s : e * s;
}

} // namespace kestrune::runtime

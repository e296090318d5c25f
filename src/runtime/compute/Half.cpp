#include "runtime/compute/Half.h"

#include <bit>
#include <cstring>
#include <immintrin.h>

namespace kestrune::runtime {

std::uint16_t floatToHalf(float f)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t absBits = bits & 0x7fffffffu;
    if (absBits >= 0x7f800000u) // infinity or NaN (keep NaN quiet)
        return sign | 0x7c00u | (absBits > 0x7f800000u ? 0x200u : 0u);
    if (absBits >= 0x477ff000u) // rounds past the largest half
        return sign | 0x7c00u;
    if (absBits < 0x38800000u) { // below the smallest normal half: round into a subnormal
        const float magnitude = std::bit_cast<float>(absBits);
        // Adding 0.5 puts the subnormal half's bits in the low mantissa, rounded to nearest even.
        const std::uint32_t rounded = std::bit_cast<std::uint32_t>(magnitude + 0.5f) - 0x3f000000u;
        return sign | static_cast<std::uint16_t>(rounded);
    }
    const std::uint32_t mantissaOdd = (absBits >> 13) & 1u;
    const std::uint32_t biased = absBits - 0x38000000u + 0xfffu + mantissaOdd;
    return sign | static_cast<std::uint16_t>(biased >> 13);
}

namespace {

__attribute__((target("avx,f16c"))) void halfToFloatRowF16c(const std::uint16_t* src, float* dst,
                                                              std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(h));
    }
    for (; i < n; ++i)
        dst[i] = halfToFloat(src[i]);
}

__attribute__((target("avx,f16c"))) void floatToHalfRowF16c(const float* src, std::uint16_t* dst, std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
    }
    for (; i < n; ++i)
        dst[i] = floatToHalf(src[i]);
}

bool hasF16c()
{
    static const bool has = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
    return has;
}

} // namespace

void halfToFloatRow(const std::uint16_t* src, float* dst, std::int64_t n)
{
    if (hasF16c()) {
        halfToFloatRowF16c(src, dst, n);
        return;
    }
    for (std::int64_t i = 0; i < n; ++i)
        dst[i] = halfToFloat(src[i]);
}

void floatToHalfRow(const float* src, std::uint16_t* dst, std::int64_t n)
{
    if (hasF16c()) {
        floatToHalfRowF16c(src, dst, n);
        return;
    }
    for (std::int64_t i = 0; i < n; ++i)
        dst[i] = floatToHalf(src[i]);
}

} // namespace kestrune::runtime

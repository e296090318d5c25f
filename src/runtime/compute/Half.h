#pragma once

#include <bit>
#include <cstdint>

namespace kestrune::runtime {

// IEEE 754 binary16 <-> binary32, exact for every half value (subnormals, infinities, NaN).
// Inline: the block kernels widen one scale per 32 weights and must not leave their vector loop.
inline float halfToFloat(std::uint16_t h)
{
    // Shifting exponent and mantissa into float position and scaling by 2^112 re-biases the
    // exponent; the multiplication also normalises subnormal halves exactly. Infinity and NaN keep
    // an all-ones exponent instead.
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t shifted = static_cast<std::uint32_t>(h & 0x7fffu) << 13;
    std::uint32_t bits = (h & 0x7c00u) == 0x7c00u ? (shifted | 0x7f800000u)
                                                  : std::bit_cast<std::uint32_t>(std::bit_cast<float>(shifted) * 0x1p112f);
    return std::bit_cast<float>(bits | sign);
}

// Rounds to nearest even.
std::uint16_t floatToHalf(float f);

// Widens n halves; uses F16C when the CPU has it.
void halfToFloatRow(const std::uint16_t* src, float* dst, std::int64_t n);

// Rounds n floats to halves (nearest even, as floatToHalf); uses F16C when the CPU has it.
void floatToHalfRow(const float* src, std::uint16_t* dst, std::int64_t n);

} // namespace kestrune::runtime

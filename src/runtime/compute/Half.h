#pragma once

#include <cstdint>

namespace kestrune::runtime {

// IEEE 754 binary16 <-> binary32, exact for every half value (subnormals, infinities, NaN).
float halfToFloat(std::uint16_t h);
// Rounds to nearest even.
std::uint16_t floatToHalf(float f);

// Widens n halves; uses F16C when the CPU has it.
void halfToFloatRow(const std::uint16_t* src, float* dst, std::int64_t n);

} // namespace kestrune::runtime

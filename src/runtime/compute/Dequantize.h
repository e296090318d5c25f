#pragma once

#include "runtime/compute/SimdLevel.h"
#include "runtime/tensor/TensorType.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::runtime {

// Widens n stored elements of the given type to float. For the block types n must be a multiple
// of 32 and src must point at the start of a block:
//   Q8_0: fp16 d, 32 × int8 q            value = q·d
//   Q5_0: fp16 d, 4 bytes high bits, 16 bytes nibbles   value = (q − 16)·d
//   Q5_1: fp16 d, fp16 m, same packing   value = q·d + m
// where element j < 16 takes the low nibble of byte j and element j ≥ 16 the high nibble of
// byte j − 16, and bit j of the little-endian 32-bit word of high bits is its fifth bit.
// `level` chooses a narrower build than the CPU's (tests check each).
void dequantizeRow(TensorType type, const std::byte* src, float* dst, std::int64_t n,
                   SimdLevel level = cpuSimdLevel());

// Widens a whole tensor (elementCount() floats) in the stored order.
void dequantize(const TensorView& tensor, float* dst);

} // namespace kestrune::runtime

#pragma once

#include "runtime/compute/Precision.h"
#include "runtime/tensor/TensorType.h"

#include <cstddef>
#include <cstdint>

namespace kestrune::runtime {

// Where the rows of one attention operand live: row i of the operand starts at data + i·stride.
// The stride lets q, k and v be columns of one fused projection or rows of a key/value cache.
struct AttentionOperand {
    const float* data = nullptr;
    std::int64_t stride = 0;
};

// Keys or values stored head by head, as a decoder's cache keeps them: position j of head h starts
// at element (h·capacity + j)·(width / heads) of data, in F32 or F16.
struct HeadMajorOperand {
    TensorType type = TensorType::F32;
    const std::byte* data = nullptr;
    std::int64_t capacity = 0;
};

struct AttentionShape {
    std::int64_t queries = 0; // rows of q and of the output
    std::int64_t keys = 0;    // rows of k and v
    std::int64_t heads = 0;
    std::int64_t width = 0;   // model width = heads × head width
    // Query i sees key j only when j ≤ i + (keys − queries): the newest queries are the last
    // positions of the sequence, as with a key/value cache.
    bool causal = false;
};

// Multi-head scaled dot-product attention: for every head h (columns h·dh … h·dh + dh − 1, dh =
// width / heads) out_h = softmax(q_h·k_hᵀ / √dh [+ mask]) · v_h. out is [queries][width] with row
// stride outStride. Precision::fast multiplies in bfloat16 where the CPU has it. Throws
// std::invalid_argument for an impossible shape.
void multiHeadAttention(AttentionOperand q, AttentionOperand k, AttentionOperand v,
                        const AttentionShape& shape, float* out, std::int64_t outStride,
                        Precision precision = Precision::exact);

// The same with keys and values stored head by head (keys ≤ capacity).
void multiHeadAttention(AttentionOperand q, HeadMajorOperand k, HeadMajorOperand v,
                        const AttentionShape& shape, float* out, std::int64_t outStride,
                        Precision precision = Precision::exact);

// Keys and values cached as bytes (ByteCache.h), head by head: head h's keys start at
// keys + h·byteCacheHeadBytes(capacity, width / heads), its values likewise.
struct ByteCacheHeads {
    const std::byte* keys = nullptr;
    const std::byte* values = nullptr;
    std::int64_t capacity = 0;
};

// The same over such a cache (many queries multiply in bfloat16). Only where byteCacheRuns() and
// byteCacheTakes(width / heads).
void multiHeadAttention(AttentionOperand q, ByteCacheHeads kv, const AttentionShape& shape, float* out,
                        std::int64_t outStride);

} // namespace kestrune::runtime

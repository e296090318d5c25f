#include "runtime/compute/Attention.h"

#include "runtime/compute/Gemm.h"
#include "runtime/compute/Kernels.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kestrune::runtime {

void multiHeadAttention(AttentionOperand q, AttentionOperand k, AttentionOperand v, const AttentionShape& shape,
                        float* out, std::int64_t outStride)
{
    const auto [queries, keys, heads, width, causal] = shape;
    if (queries < 0 || keys <= 0 || heads <= 0 || width <= 0 || width % heads != 0)
        throw std::invalid_argument("attention: impossible shape");
    if (causal && keys < queries)
        throw std::invalid_argument("attention: a causal mask needs at least as many keys as queries");
    if (queries == 0)
        return;
    const std::int64_t headWidth = width / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    const std::int64_t visibleOffset = keys - queries;
    std::vector<float> scores(static_cast<std::size_t>(queries * keys));
    for (std::int64_t h = 0; h < heads; ++h) {
        const std::int64_t column = h * headWidth;
        gemm(false, true, queries, keys, headWidth, scale, q.data + column, q.stride, k.data + column, k.stride,
             0.0f, scores.data(), keys);
        if (causal) {
            for (std::int64_t i = 0; i < queries; ++i)
                for (std::int64_t j = i + visibleOffset + 1; j < keys; ++j)
                    scores[static_cast<std::size_t>(i * keys + j)] = -std::numeric_limits<float>::infinity();
        }
        softmaxRows(scores.data(), queries, keys);
        gemm(false, false, queries, headWidth, keys, 1.0f, scores.data(), keys, v.data + column, v.stride, 0.0f,
             out + column, outStride);
    }
}

} // namespace kestrune::runtime

#include "runtime/compute/Attention.h"

#include "runtime/compute/Gemm.h"
#include "runtime/compute/Kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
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
    // Work is split into (head, block of queries) tasks that the threads share; each task's scores
    // stay in cache between the two products, and the products inside a task run on one thread
    // (oneDNN runs sequentially inside a parallel region), so small heads still use every core.
    constexpr std::int64_t blockRows = 256;
    const std::int64_t blocks = (queries + blockRows - 1) / blockRows;
    // One decoded token against a short cache is too little work to wake other threads for.
    const bool parallel = queries * keys * width >= (std::int64_t{1} << 20);

    // With many queries, each head's keys and values are first gathered into dense [keys][dh]
    // blocks: the GEMM reads a dense operand more than twice as fast as every dh-th column of a
    // wide matrix, and the copy is repaid many times over. One query (a decoding step) reads the
    // operands once, so it uses them where they are.
    const bool gather = queries >= 16;
    std::vector<float> gathered;
    if (gather) {
        gathered.resize(static_cast<std::size_t>(2 * keys * width));
#pragma omp parallel for schedule(static) if (parallel)
        for (std::int64_t j = 0; j < keys; ++j) {
            for (std::int64_t h = 0; h < heads; ++h) {
                float* kHead = gathered.data() + (h * keys + j) * headWidth;
                float* vHead = kHead + keys * width;
                std::copy_n(k.data + j * k.stride + h * headWidth, headWidth, kHead);
                std::copy_n(v.data + j * v.stride + h * headWidth, headWidth, vHead);
            }
        }
    }
    auto operands = [&](std::int64_t head) {
        if (!gather)
            return std::pair{AttentionOperand{k.data + head * headWidth, k.stride},
                             AttentionOperand{v.data + head * headWidth, v.stride}};
        const float* kHead = gathered.data() + head * keys * headWidth;
        return std::pair{AttentionOperand{kHead, headWidth}, AttentionOperand{kHead + keys * width, headWidth}};
    };

#pragma omp parallel if (parallel)
    {
        std::vector<float> scores(static_cast<std::size_t>(std::min(blockRows, queries) * keys));
#pragma omp for schedule(dynamic)
        for (std::int64_t task = 0; task < heads * blocks; ++task) {
            const std::int64_t head = task / blocks;
            const std::int64_t column = head * headWidth;
            const std::int64_t first = task % blocks * blockRows;
            const std::int64_t rows = std::min(blockRows, queries - first);
            const auto [kHead, vHead] = operands(head);
            gemm(false, true, rows, keys, headWidth, scale, q.data + first * q.stride + column, q.stride, kHead.data,
                 kHead.stride, 0.0f, scores.data(), keys);
            if (causal) {
                for (std::int64_t i = 0; i < rows; ++i)
                    for (std::int64_t j = first + i + visibleOffset + 1; j < keys; ++j)
                        scores[static_cast<std::size_t>(i * keys + j)] = -std::numeric_limits<float>::infinity();
            }
            softmaxRows(scores.data(), rows, keys);
            gemm(false, false, rows, headWidth, keys, 1.0f, scores.data(), keys, vHead.data, vHead.stride, 0.0f,
                 out + first * outStride + column, outStride);
        }
    }
}

} // namespace kestrune::runtime

#include "runtime/parakeet/RelativePositionAttention.h"

#include "runtime/compute/Gemm.h"
#include "runtime/compute/Kernels.h"
#include "runtime/compute/ThreadScratch.h"
#include "runtime/parakeet/Weights.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <cmath>

namespace kestrune::runtime::parakeet {

std::vector<float> relativePositions(std::int64_t frames, std::int64_t width)
{
    const std::int64_t rows = 2 * frames - 1;
    std::vector<float> table(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0) * width));
    std::vector<double> frequencies(static_cast<std::size_t>(width / 2));
    for (std::int64_t c = 0; c < width / 2; ++c)
        frequencies[static_cast<std::size_t>(c)] =
            std::exp(-static_cast<double>(2 * c) * std::log(10000.0) / static_cast<double>(width));
    // Position −p is row m + 2p of position p: sin flips its sign, cos keeps it.
    // A sine and a cosine cost some tens of operations each.
    parallelRanges(frames, piecesFor(static_cast<double>(frames * width) * 16.0, elementwiseMinimum), 1,
                   [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t position = begin; position < end; ++position) {
            float* positive = table.data() + (frames - 1 - position) * width;
            float* negative = table.data() + (frames - 1 + position) * width;
            for (std::int64_t c = 0; c < width / 2; ++c) {
                const double angle = static_cast<double>(position) * frequencies[static_cast<std::size_t>(c)];
                const double s = std::sin(angle);
                const double co = std::cos(angle);
                positive[2 * c] = static_cast<float>(s);
                positive[2 * c + 1] = static_cast<float>(co);
                negative[2 * c] = static_cast<float>(-s);
                negative[2 * c + 1] = static_cast<float>(co);
            }
        }
    });
    return table;
}

RelativePositionAttention::RelativePositionAttention(const TensorTable& tensors, const std::string& prefix, int heads)
    : query_(linearLayer(tensors, prefix + ".linear_q"))
    , key_(linearLayer(tensors, prefix + ".linear_k"))
    , value_(linearLayer(tensors, prefix + ".linear_v"))
    , out_(linearLayer(tensors, prefix + ".linear_out"))
    , position_(linearLayer(tensors, prefix + ".linear_pos"))
    , heads_(heads)
    , width_(query_.outFeatures())
{
    const std::int64_t headWidth = width_ / heads_;
    biasU_ = floatsOf(tensors, prefix + ".pos_bias_u", {headWidth, heads_});
    biasV_ = floatsOf(tensors, prefix + ".pos_bias_v", {headWidth, heads_});
}

void RelativePositionAttention::forward(const float* x, std::int64_t frames, std::int64_t validFrames,
                                        const float* positions, float* out, AttentionScratch& s,
                                        Precision precision) const
{
    const std::int64_t width = width_;
    const std::int64_t headWidth = width / heads_;
    const std::int64_t n = frames * width;
    const std::int64_t positionRows = 2 * frames - 1;
    s.query.resize(static_cast<std::size_t>(n));
    s.key.resize(static_cast<std::size_t>(n));
    s.value.resize(static_cast<std::size_t>(n));
    s.attended.assign(static_cast<std::size_t>(n), 0.0f);
    s.positions.resize(static_cast<std::size_t>(positionRows * width));
    query_.forward(x, frames, s.query.data(), precision);
    key_.forward(x, frames, s.key.data(), precision);
    value_.forward(x, frames, s.value.data(), precision);
    position_.forward(positions, positionRows, s.positions.data(), precision);
    const std::int64_t valid = std::clamp<std::int64_t>(validFrames, 0, frames);
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
    // Tasks of (head, block of queries) shared by the threads; a block's scores stay in cache
    // between the products. A block of R queries starting at i0 needs the position rows
    // frames − i0 − R … frames + valid − 2 − i0 for the valid keys: R + valid − 1 of them.
    constexpr std::int64_t blockRows = 64;
    const std::int64_t blocks = (valid + blockRows - 1) / blockRows;
    parallelFor(heads_ * blocks, [&](std::int64_t task) {
        // The calling thread's buffers, kept between calls, so that no step allocates.
        float* content = threadScratch<float, 50>(static_cast<std::size_t>(blockRows * frames));
        float* relative = threadScratch<float, 51>(static_cast<std::size_t>(blockRows * (blockRows + frames - 1)));
        float* scores = threadScratch<float, 52>(static_cast<std::size_t>(blockRows * valid));
        float* queryU = threadScratch<float, 53>(static_cast<std::size_t>(blockRows * headWidth));
        float* queryV = threadScratch<float, 54>(static_cast<std::size_t>(blockRows * headWidth));
        const std::int64_t head = task / blocks;
        const std::int64_t column = head * headWidth;
        const std::int64_t first = task % blocks * blockRows;
        const std::int64_t rows = std::min(blockRows, valid - first);
        const std::int64_t span = rows + valid - 1;
        // The block's queries with each bias (laid out [heads][d_head], the order of a row's
        // columns), made here rather than in a pass of their own over all queries.
        const float* u = biasU_.data() + column;
        const float* v = biasV_.data() + column;
        for (std::int64_t r = 0; r < rows; ++r) {
            const float* q = s.query.data() + (first + r) * width + column;
#pragma omp simd
            for (std::int64_t c = 0; c < headWidth; ++c) {
                queryU[r * headWidth + c] = q[c] + u[c];
                queryV[r * headWidth + c] = q[c] + v[c];
            }
        }
        gemm(false, true, rows, valid, headWidth, 1.0f, queryU, headWidth, s.key.data() + column, width, 0.0f, content,
             valid);
        gemm(false, true, rows, span, headWidth, 1.0f, queryV, headWidth,
             s.positions.data() + (frames - first - rows) * width + column, width, 0.0f, relative, span);
        for (std::int64_t r = 0; r < rows; ++r) {
            // Query first + r against key j reads position row frames − 1 − (first + r) + j,
            // which is column rows − 1 − r + j of this block's relative scores.
            const float* rel = relative + r * span + (rows - 1 - r);
            const float* con = content + r * valid;
            float* row = scores + r * valid;
            for (std::int64_t j = 0; j < valid; ++j)
                row[j] = (con[j] + rel[j]) * scale;
        }
        softmaxRows(scores, rows, valid);
        gemm(false, false, rows, headWidth, valid, 1.0f, scores, valid, s.value.data() + column, width,
             0.0f, s.attended.data() + first * width + column, width);
    });
    out_.forward(s.attended.data(), frames, out, precision);
}

} // namespace kestrune::runtime::parakeet

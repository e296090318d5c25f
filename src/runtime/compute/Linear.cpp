#include "runtime/compute/Linear.h"

#include "runtime/compute/Activations.h"
#include "runtime/compute/Bf16.h"
#include "runtime/compute/Dequantize.h"
#include "runtime/compute/Gemm.h"
#include "runtime/compute/Kernels.h"
#include "runtime/compute/MatVec.h"
#include "runtime/compute/ThreadScratch.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::runtime {

namespace {

// Below this many rows the product is a matrix-vector product bound by reading the weights once;
// the fused row-wise kernel then beats widening panels for a GEMM.
constexpr std::int64_t rowwiseLimit = 8;

// Weights a thread streams in about ten microseconds: smaller matrices are not worth splitting.
constexpr double rowwiseTaskBytes = 1 << 17;

// The smallest piece of a split row-wise product: claiming a task costs well under a tenth of it.
constexpr double rowwiseTailBytes = 1 << 15;

struct RowwisePiece {
    std::size_t layer;
    std::int64_t first, last;
};

struct RowwisePieces {
    std::array<RowwisePiece, 64> pieces;
    std::int64_t count = 0;
};

// Output rows widened per panel: at most about 4 MB of floats, so a panel stays in the outer
// cache while the GEMM sweeps it, and with several threads few enough that each gets two or more.
std::int64_t panelRows(std::int64_t in, std::int64_t out)
{
    const std::int64_t cacheRows = std::max<std::int64_t>(16, (std::int64_t{1} << 20) / in / 16 * 16);
    const std::int64_t threads = WorkerPool::shared().threads();
    if (threads == 1)
        return std::min(out, cacheRows);
    const std::int64_t share = (out + 2 * threads - 1) / (2 * threads);
    const std::int64_t shareRows = std::max<std::int64_t>(16, (share + 15) / 16 * 16);
    return std::min({out, cacheRows, shareRows});
}

// Rows of x the bfloat16 product packs together: a block and a panel of weights stay in the
// outer caches while they multiply.
constexpr std::int64_t packedBlockRows = 512;

// From this many rows on, the bfloat16 product takes x as the left-hand operand and writes y's
// rows directly (forwardRowsBf16); below it, the output has fewer rows than a panel of weights
// and transposing it is cheaper than the kernels' copy of each panel.
constexpr std::int64_t manyRows = 256;
// Rows of x per product of forwardRowsBf16: at most 256, and two blocks or more per thread.
std::int64_t rowsPerBlock(std::int64_t rows)
{
    const std::int64_t blocks = std::max<std::int64_t>(2 * WorkerPool::shared().threads(), (rows + 255) / 256);
    return (rows + blocks - 1) / blocks;
}

// Weight rows forwardRowsBf16 widens and packs per task (a multiple of the kernels' blocks): up to
// 128 KB of widened bfloat16 (never fewer than one block), so that the panel is still in the
// core's own cache when it is packed.
std::int64_t tileColumns(std::int64_t in)
{
    return std::clamp<std::int64_t>((std::int64_t{1} << 17) / in / 64 * 64, 64, 256);
}

// The packed blocks of x of the calling thread's current product, kept so that no call allocates.
thread_local std::vector<PackedColumns> packedBlocks;

// Weight rows per panel of the packed bfloat16 product: about 256 KB of bfloat16, so that a
// panel stays in the core's own cache from its widening through the product.
std::int64_t packedPanelRows(std::int64_t in, std::int64_t out)
{
    return std::min(std::clamp<std::int64_t>((std::int64_t{1} << 17) / in / 32 * 32, 32, 256), (out + 31) / 32 * 32);
}

// Weight rows per panel of forwardFewRowsBf16: whole blocks of 64 rows, about 256 KB of bfloat16
// so that a panel stays in the core's own cache from its widening through the product.
std::int64_t blockedPanelRows(std::int64_t in, std::int64_t out)
{
    return std::min(std::clamp<std::int64_t>((std::int64_t{1} << 17) / in / 64 * 64, 64, 256), (out + 63) / 64 * 64);
}

// Applies the activation to columns [first, last) of y[rows][cols].
void activate(Activation activation, float* y, std::int64_t rows, std::int64_t cols, std::int64_t first,
              std::int64_t last)
{
    if (activation == Activation::gelu)
        for (std::int64_t r = 0; r < rows; ++r)
            gelu(y + r * cols + first, last - first);
    else if (activation == Activation::silu)
        for (std::int64_t r = 0; r < rows; ++r)
            silu(y + r * cols + first, last - first);
}

} // namespace

Linear::Linear(TensorView weight, const float* bias)
    : weight_(weight)
    , in_(weight.ne[0])
    , out_(weight.rows())
{
    if (weight.data == nullptr || in_ <= 0 || out_ <= 0)
        throw std::invalid_argument("linear layer: empty weight");
    if (in_ % blockLength(weight.type) != 0)
        throw std::invalid_argument(std::string("linear layer: row length ") + std::to_string(in_) +
                                    " is not a whole number of " + tensorTypeName(weight.type) + " blocks");
    if (weight.nbytes < weight.rowBytes() * static_cast<std::size_t>(out_))
        throw std::invalid_argument("linear layer: weight holds fewer bytes than its shape needs");
    if (bias != nullptr)
        bias_.assign(bias, bias + out_);
}

Linear::Linear(TensorView weight, TensorView bias)
    : Linear(weight, nullptr)
{
    if (bias.data == nullptr || bias.elementCount() != out_ || bias.ne[0] % blockLength(bias.type) != 0 ||
        bias.nbytes < bias.rowBytes() * static_cast<std::size_t>(bias.rows()))
        throw std::invalid_argument("linear layer: the bias does not have one value per output");
    bias_.resize(static_cast<std::size_t>(out_));
    dequantize(bias, bias_.data());
}

void Linear::forward(const float* x, std::int64_t rows, float* y, Precision precision, Activation activation) const
{
    if (rows <= 0)
        return;
    if (out_ == 0)
        throw std::logic_error("linear layer used before it was given weights");
    if (rows < rowwiseLimit)
        forwardRowwise(x, rows, y, precision, activation);
    else if (precision == Precision::fast && hasFastProducts())
        forwardPanelsBf16(x, rows, y, activation);
    else
        forwardPanels(x, rows, y, activation);
}

void Linear::forwardPanels(const float* x, std::int64_t rows, float* y, Activation activation) const
{
    // Each task widens one panel into its thread's scratch and multiplies it on that thread: no
    // barrier between widening and multiplying, and the panel is still hot in that core's cache
    // when the GEMM reads it. F32 weights take the same road (their widening is a copy): measured
    // on two cores it beats one GEMM over the whole stored matrix, and it needs no aligned weights.
    const std::int64_t panel = panelRows(in_, out_);
    const std::int64_t panels = (out_ + panel - 1) / panel;
    const std::size_t rowBytes = weight_.rowBytes();
    parallelFor(panels, [&](std::int64_t p) {
        float* scratch = threadScratch<float, 0>(static_cast<std::size_t>(panel * in_));
        const std::int64_t first = p * panel;
        const std::int64_t count = std::min(panel, out_ - first);
        for (std::int64_t o = 0; o < count; ++o)
            dequantizeRow(weight_.type, weight_.data + static_cast<std::size_t>(first + o) * rowBytes,
                          scratch + o * in_, in_);
        float beta = 0.0f;
        if (!bias_.empty()) {
            for (std::int64_t r = 0; r < rows; ++r)
                std::memcpy(y + r * out_ + first, bias_.data() + first, static_cast<std::size_t>(count) * sizeof(float));
            beta = 1.0f;
        }
        gemmOnThisThread(false, true, rows, count, in_, 1.0f, x, in_, scratch, in_, beta, y + first, out_);
        activate(activation, y, rows, out_, first, first + count);
    });
}

void Linear::forwardPanelsBf16(const float* x, std::int64_t rows, float* y, Activation activation) const
{
    if (takesBf16Rows(rows, Precision::fast)) {
        forwardRowsBf16(x, nullptr, rows, y, activation);
        return;
    }
    if (rows < manyRows && widensIntoPanels()) {
        // The kernels take another layout for some narrow panels: those grow by blocks of 64.
        std::int64_t panel = blockedPanelRows(in_, out_);
        while (panel < 256 && panel < out_ && !packsWeightsInPanels(rows, in_, panel))
            panel += 64;
        const std::int64_t last = out_ - (out_ - 1) / panel * panel;
        if (out_ % 64 == 0 && in_ % 32 == 0 && packsWeightsInPanels(rows, in_, panel) &&
            packsWeightsInPanels(rows, in_, last)) {
            forwardFewRowsBf16(x, rows, y, activation, panel);
            return;
        }
    }
    // x is rounded and packed once, in blocks of rows (see PackedColumns); each panel of weights,
    // widened to bfloat16 in cache, then multiplies every block. The weights are widened once
    // per call, and the kernels read both operands as they lie.
    const std::int64_t panel = packedPanelRows(in_, out_);
    const std::int64_t panels = (out_ + panel - 1) / panel;
    const std::int64_t blocks = (rows + packedBlockRows - 1) / packedBlockRows;
    const std::int64_t blockRows = (rows + blocks - 1) / blocks;
    const auto rowsOf = [&](std::int64_t b) { return std::min(blockRows, rows - b * blockRows); };
    // Each block starts on a cache line.
    const std::size_t blockBytes = (packedColumnsBytes(blockRows, in_, panel) + 63) / 64 * 64;
    std::byte* packedBytes = alignedThreadScratch<std::byte, 7>(blockBytes * static_cast<std::size_t>(blocks));
    std::vector<PackedColumns>& packed = packedBlocks;
    packed.resize(static_cast<std::size_t>(blocks));
    const auto pack = [&](std::int64_t b) {
        packed[static_cast<std::size_t>(b)] = packColumns(x + b * blockRows * in_, rowsOf(b), in_, in_, panel,
                                                          packedBytes + static_cast<std::size_t>(b) * blockBytes);
    };
    if (blocks == 1)
        pack(0);
    else
        parallelFor(blocks, pack);
    parallelFor(panels, [&](std::int64_t p) {
        Bf16* w = alignedThreadScratch<Bf16, 3>(static_cast<std::size_t>(panel * in_));
        const std::int64_t first = p * panel;
        const std::int64_t count = std::min(panel, out_ - first);
        widenBf16(first, count, w);
        for (std::int64_t b = 0; b < blocks; ++b) {
            float* out = y + b * blockRows * out_;
            multiplyPackedOnThisThread(w, count, packed[static_cast<std::size_t>(b)],
                                       bias_.empty() ? nullptr : bias_.data() + first, out + first, out_);
            activate(activation, out, rowsOf(b), out_, first, first + count);
        }
    });
}

void Linear::forwardFewRowsBf16(const float* x, std::int64_t rows, float* y, Activation activation,
                                std::int64_t panel) const
{
    // x is rounded once; each panel of weights is widened straight into the kernels' layout in
    // the thread's own cache and multiplied by all of x at once, so y's rows come out of the
    // kernels with the bias and the activation applied and nothing to transpose.
    Bf16* rounded = alignedThreadScratch<Bf16, 1>(static_cast<std::size_t>(rows * in_));
    floatToBf16(x, rounded, rows * in_);
    const std::int64_t panels = (out_ + panel - 1) / panel;
    const std::size_t rowBytes = weight_.rowBytes();
    parallelFor(panels, [&](std::int64_t p) {
        const std::int64_t first = p * panel, count = std::min(panel, out_ - first);
        auto* w = reinterpret_cast<std::byte*>(alignedThreadScratch<Bf16, 3>(static_cast<std::size_t>(count * in_)));
        widenWeightsPanel(weight_.type, weight_.data + static_cast<std::size_t>(first) * rowBytes, rowBytes, in_, count, w);
        float* out = alignedThreadScratch<float, 9>(static_cast<std::size_t>(rows * count));
        multiplyRowsOnThisThread(rounded, rows, packedWeights(rows, in_, count, w),
                                 bias_.empty() ? nullptr : bias_.data() + first, activation, out);
        // The kernels write dense rows only (a strided y falls back to a slow generic product).
        for (std::int64_t r = 0; r < rows; ++r)
            std::memcpy(y + r * out_ + first, out + r * count, static_cast<std::size_t>(count) * sizeof(float));
    });
}

bool Linear::takesBf16Rows(std::int64_t rows, Precision precision) const
{
    return precision == Precision::fast && rows >= manyRows && hasFastProducts() &&
           packsWeightsInPanels(rowsPerBlock(rows), in_, out_);
}

namespace {

void requireBf16Rows(bool takes)
{
    if (!takes)
        throw std::logic_error("linear layer: bfloat16 rows given where the product does not take them");
}

} // namespace

void Linear::forwardBf16(const Bf16* x, std::int64_t rows, float* y, Activation activation) const
{
    requireBf16Rows(takesBf16Rows(rows, Precision::fast));
    forwardRowsBf16(nullptr, x, rows, y, activation);
}

void Linear::forwardBf16(const Bf16* x, std::int64_t rows, Bf16* y, Activation activation) const
{
    requireBf16Rows(takesBf16Rows(rows, Precision::fast));
    forwardRowsBf16(nullptr, x, rows, y, activation);
}

template <class Y>
void Linear::forwardRowsBf16(const float* x, const Bf16* xRounded, std::int64_t rows, Y* y, Activation activation) const
{
    // The weights are widened and packed once, in parallel pieces; every block of y's rows then
    // comes from one product that adds the bias and applies the activation while the block is in
    // the kernels' registers. Each block of x is rounded by the thread that multiplies it, so only
    // a block per thread is kept in bfloat16, not the whole input.
    const std::int64_t blockRows = rowsPerBlock(rows);
    const std::int64_t blocks = (rows + blockRows - 1) / blockRows;
    const std::int64_t tile = tileColumns(in_);
    const std::int64_t panels = (out_ + tile - 1) / tile;
    std::byte* packed = alignedThreadScratch<std::byte, 2>(static_cast<std::size_t>(out_ * in_) * sizeof(Bf16));
    // Whole blocks of columns widen straight into the packed layout, without a plain copy between.
    const bool direct = in_ % 32 == 0 && widensIntoPanels();
    const std::size_t rowBytes = weight_.rowBytes();
    parallelFor(panels, [&](std::int64_t p) {
        const std::int64_t first = p * tile, count = std::min(tile, out_ - first);
        if (direct) {
            widenWeightsPanel(weight_.type, weight_.data + static_cast<std::size_t>(first) * rowBytes, rowBytes, in_,
                              count, packed + static_cast<std::size_t>(first * in_) * sizeof(Bf16));
            return;
        }
        Bf16* w = alignedThreadScratch<Bf16, 3>(static_cast<std::size_t>(count * in_));
        widenBf16(first, count, w);
        packWeightsPanel(w, in_, first, count, packed);
    });
    const PackedWeights w = packedWeights(blockRows, in_, out_, packed);
    parallelFor(blocks, [&](std::int64_t b) {
        const std::int64_t first = b * blockRows, count = std::min(blockRows, rows - first);
        const Bf16* rounded = nullptr;
        if (x != nullptr) {
            Bf16* block = alignedThreadScratch<Bf16, 8>(static_cast<std::size_t>(blockRows * in_));
            floatToBf16(x + first * in_, block, count * in_);
            rounded = block;
        } else {
            rounded = xRounded + first * in_;
        }
        multiplyRowsOnThisThread(rounded, count, w, bias_.empty() ? nullptr : bias_.data(), activation,
                                 y + first * out_);
    });
}

void Linear::widenBf16(std::int64_t first, std::int64_t count, Bf16* out) const
{
    const std::size_t rowBytes = weight_.rowBytes();
    for (std::int64_t o = 0; o < count; ++o)
        widenToBf16(weight_.type, weight_.data + static_cast<std::size_t>(first + o) * rowBytes, out + o * in_, in_);
}

namespace {

// Output rows of row-wise products (layer l holds bytes[l] of weights, total in all) cut into
// pieces that shrink as the work runs out: each takes a 2·threads-th of what is left, down to
// rowwiseTailBytes, in whole groups of four rows. Threads claim pieces in order, so the big ones
// go first and the last to finish is small: however late a thread joins or however the
// scheduler slows one, the others wait at most for a tail piece, and there are few claims.
RowwisePieces splitRowwise(std::span<const Linear* const> layers, const std::array<double, 4>& bytes, double total)
{
    RowwisePieces split;
    const auto threads = static_cast<double>(WorkerPool::shared().threads());
    const bool whole = threads == 1 || total < rowwiseTaskBytes;
    double remaining = total;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const std::int64_t out = layers[l]->outFeatures();
        const double rowBytes = bytes[l] / static_cast<double>(out);
        for (std::int64_t first = 0; first < out;) {
            const double wanted = std::max(rowwiseTailBytes, remaining / (2 * threads));
            std::int64_t count = std::max<std::int64_t>(4, (static_cast<std::int64_t>(wanted / rowBytes) + 3) / 4 * 4);
            // A remainder under half a piece joins this one, and so does everything once the table
            // has only an entry left for this layer and one for each that follows.
            const auto entriesLeft = static_cast<std::int64_t>(split.pieces.size()) - split.count;
            if (whole || out - first - count < count / 2 || entriesLeft <= static_cast<std::int64_t>(layers.size() - l))
                count = out - first;
            split.pieces[static_cast<std::size_t>(split.count++)] = {l, first, first + count};
            remaining -= static_cast<double>(count) * rowBytes;
            first += count;
        }
    }
    return split;
}

} // namespace

void Linear::forwardShared(std::span<const Linear* const> layers, const float* x, std::int64_t rows,
                           std::span<float* const> ys, Precision precision)
{
    if (layers.size() != ys.size() || layers.empty() || layers.size() > 4)
        throw std::invalid_argument("linear layers: one to four layers, one output each");
    for (const Linear* layer : layers)
        if (layer->out_ == 0 || layer->in_ != layers[0]->in_)
            throw std::invalid_argument("linear layers: the layers must have weights and the same input width");
    if (rows <= 0)
        return;
    if (rows < rowwiseLimit) {
        forwardRowwise(layers, x, rows, ys, precision, Activation::none);
        return;
    }
    for (std::size_t l = 0; l < layers.size(); ++l)
        layers[l]->forward(x, rows, ys[l], precision);
}

void Linear::forwardRowwise(const float* x, std::int64_t rows, float* y, Precision precision,
                            Activation activation) const
{
    const Linear* const layers[] = {this};
    float* const ys[] = {y};
    forwardRowwise(layers, x, rows, ys, precision, activation);
}

void Linear::forwardRowwise(std::span<const Linear* const> layers, const float* x, std::int64_t rows,
                            std::span<float* const> ys, Precision precision, Activation activation)
{
    const std::int64_t in = layers[0]->in_;
    ByteRows rounded;
    bool anyInBytes = false;
    std::array<bool, 4> inBytes{};
    std::array<double, 4> bytes{};
    double total = 0;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        inBytes[l] = precision == Precision::fast && blockLength(layers[l]->weight_.type) == 32;
        anyInBytes = anyInBytes || inBytes[l];
        bytes[l] = static_cast<double>(layers[l]->weight_.rowBytes() * static_cast<std::size_t>(layers[l]->out_));
        total += bytes[l];
    }
    if (anyInBytes) {
        const auto blocks = static_cast<std::size_t>(rows * in / 32);
        rounded = quantizeRows(x, rows, in, in, threadScratch<std::int8_t, 4>(static_cast<std::size_t>(rows * in)),
                               threadScratch<float, 5>(blocks), threadScratch<std::int32_t, 6>(blocks));
    }
    const RowwisePieces pieces = splitRowwise(layers, bytes, total);
    parallelFor(pieces.count, [&](std::int64_t t) {
        const RowwisePiece& piece = pieces.pieces[static_cast<std::size_t>(t)];
        layers[piece.layer]->multiplyRowwise(x, inBytes[piece.layer] ? &rounded : nullptr, rows, ys[piece.layer],
                                             piece.first, piece.last, activation);
    });
}

void Linear::multiplyRowwise(const float* x, const ByteRows* rounded, std::int64_t rows, float* y, std::int64_t first,
                             std::int64_t last, Activation activation) const
{
    const StoredRows w{weight_.type, weight_.data, weight_.rowBytes(), in_};
    if (rounded != nullptr)
        matVecBytes(w, first, last, *rounded, y, out_);
    else
        matVec(w, first, last, x, rows, in_, y, out_);
    if (!bias_.empty())
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t o = first; o < last; ++o)
                y[r * out_ + o] += bias_[static_cast<std::size_t>(o)];
    activate(activation, y, rows, out_, first, last);
}

} // namespace kestrune::runtime

#include "runtime/compute/Attention.h"

#include "runtime/compute/Bf16.h"
#include "runtime/compute/ByteCache.h"
#include "runtime/compute/Dequantize.h"
#include "runtime/compute/Gemm.h"
#include "runtime/compute/Kernels.h"
#include "runtime/compute/MatVec.h"
#include "runtime/compute/ThreadScratch.h"
#include "runtime/compute/VectorClones.h"
#include "runtime/parallel/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrune::runtime {

namespace {

// Queries per task: each task's scores stay in cache between the two products.
constexpr std::int64_t blockRows = 128;
// Fewer queries than this read each key once per query with the matrix-vector kernels; more
// make the keys and values dense for a GEMM.
constexpr std::int64_t fewQueries = 16;
// Below this many key and value bytes one head is too little work to wake other threads for.
constexpr std::size_t parallelBytes = std::size_t{1} << 18;

// The rows of one head's keys or values wherever they are stored.
using HeadRows = StoredRows;

// Row j of stored rows as floats: in place for F32, else widened into `scratch`.
const float* rowAsFloats(const HeadRows& rows, std::int64_t j, float* scratch)
{
    const std::byte* row = rows.data + static_cast<std::size_t>(j) * rows.rowBytes;
    if (rows.type == TensorType::F32)
        return reinterpret_cast<const float*>(row);
    dequantizeRow(rows.type, row, scratch, rows.length);
    return scratch;
}

// A head's keys or values as a dense [count][length] float block: in place when the rows are
// already dense F32, else copied into `scratch`.
const float* denseFloats(const HeadRows& rows, std::int64_t count, float* scratch)
{
    if (rows.type == TensorType::F32 && rows.rowBytes == static_cast<std::size_t>(rows.length) * sizeof(float))
        return reinterpret_cast<const float*>(rows.data);
    for (std::int64_t j = 0; j < count; ++j)
        dequantizeRow(rows.type, rows.data + static_cast<std::size_t>(j) * rows.rowBytes, scratch + j * rows.length,
                      rows.length);
    return scratch;
}

struct Problem {
    AttentionOperand q;
    AttentionShape shape;
    std::int64_t headWidth;
    float scale;
    float* out;
    std::int64_t outStride;
};

// Keys visible to query i of the block starting at query `first`.
std::int64_t visibleKeys(const AttentionShape& s, std::int64_t first, std::int64_t i)
{
    return s.causal ? first + i + (s.keys - s.queries) + 1 : s.keys;
}

// A few queries of one head: one matrix-vector pass over the keys per four queries, then the
// weighted sum of each query's visible values.
void attendFew(const Problem& p, const HeadRows& k, const HeadRows& v, std::int64_t column, std::int64_t first,
               std::int64_t rows)
{
    const std::int64_t keys = p.shape.keys;
    float* scores = threadScratch<float, 10>(static_cast<std::size_t>(rows * keys));
    const float* q = p.q.data + first * p.q.stride + column;
    matVec(k, 0, keys, q, rows, p.q.stride, scores, keys);
    for (std::int64_t i = 0; i < rows; ++i) {
        float* row = scores + i * keys;
        const std::int64_t visible = visibleKeys(p.shape, first, i);
        for (std::int64_t j = 0; j < visible; ++j)
            row[j] *= p.scale;
        softmaxRows(row, 1, visible);
        weightedRowSum(v, visible, row, p.out + (first + i) * p.outStride + column);
    }
}

void maskFuture(const Problem& p, float* scores, std::int64_t first, std::int64_t rows)
{
    if (!p.shape.causal)
        return;
    for (std::int64_t i = 0; i < rows; ++i)
        std::fill(scores + i * p.shape.keys + visibleKeys(p.shape, first, i), scores + (i + 1) * p.shape.keys,
                  -std::numeric_limits<float>::infinity());
}

void attendMany(const Problem& p, const HeadRows& k, const HeadRows& v, std::int64_t column, std::int64_t first,
                std::int64_t rows)
{
    const std::int64_t keys = p.shape.keys, dh = p.headWidth;
    float* scores = threadScratch<float, 10>(static_cast<std::size_t>(rows * keys));
    const float* q = p.q.data + first * p.q.stride + column;
    float* out = p.out + first * p.outStride + column;
    float* dense = threadScratch<float, 11>(static_cast<std::size_t>(2 * keys * dh));
    const float* kd = denseFloats(k, keys, dense);
    const float* vd = denseFloats(v, keys, dense + keys * dh);
    gemmOnThisThread(false, true, rows, keys, dh, p.scale, q, p.q.stride, kd, dh, 0.0f, scores, keys);
    maskFuture(p, scores, first, rows);
    softmaxRows(scores, rows, keys);
    gemmOnThisThread(false, false, rows, dh, keys, 1.0f, scores, keys, vd, dh, 0.0f, out, p.outStride);
}

// One head's keys and values rounded to bfloat16 and packed for the kernels (see PackedColumns)
// in the calling thread's scratch, where they stay in its cache for every block of queries the
// thread then multiplies with them.
struct PackedHead {
    PackedColumns k, v;
};

// Rows this far ahead are fetched while the current one is worked on: a head's rows are a few
// cache lines each, a whole model row apart, which the hardware's prefetchers do not follow.
constexpr std::int64_t prefetchRows = 8;

void prefetchRow(const void* row, std::size_t bytes, bool forWriting)
{
    for (std::size_t b = 0; b < bytes; b += 64) {
        if (forWriting)
            __builtin_prefetch(static_cast<const char*>(row) + b, 1);
        else
            __builtin_prefetch(static_cast<const char*>(row) + b, 0);
    }
}

KESTRUNE_VECTOR_CLONES void scaleRow(const float* x, float scale, float* y, std::int64_t n)
{
#pragma omp simd
    for (std::int64_t i = 0; i < n; ++i)
        y[i] = x[i] * scale;
}

// fill(isValues, plain) writes the head's keys or values as plain bfloat16 rows [keys][dh].
template <class FillPlain>
PackedHead packHead(FillPlain fill, std::int64_t keys, std::int64_t dh)
{
    const auto lines = [](std::size_t bytes) { return (bytes + 63) / 64 * 64; };
    const std::size_t kBytes = lines(packedColumnsBytes(keys, dh, blockRows));
    std::byte* packed = alignedThreadScratch<std::byte, 12>(kBytes + packedColumnsBytes(dh, keys, blockRows));
    Bf16* plain = alignedThreadScratch<Bf16, 13>(static_cast<std::size_t>(keys * dh));
    PackedHead out;
    // Scores take the keys as [dh][keys]; the output takes the values as [keys][dh].
    fill(false, plain);
    out.k = packColumns(plain, keys, dh, dh, 1, blockRows, packed);
    fill(true, plain);
    out.v = packColumns(plain, dh, keys, 1, dh, blockRows, packed + kBytes);
    return out;
}

// Stored rows rounded to plain bfloat16 rows.
void roundRows(const HeadRows& rows, std::int64_t keys, Bf16* plain)
{
    const std::int64_t dh = rows.length;
    float* row = threadScratch<float, 17>(static_cast<std::size_t>(dh));
    const std::size_t storedBytes = static_cast<std::size_t>(dh) * blockBytes(rows.type);
    for (std::int64_t j = 0; j < keys; ++j) {
        prefetchRow(rows.data + static_cast<std::size_t>(j + prefetchRows) * rows.rowBytes, storedBytes, false);
        floatToBf16(rowAsFloats(rows, j, row), plain + j * dh, dh);
    }
}

// bfloat16 products; the queries are scaled as they are rounded, and the softmax is normalised
// after the second product, on the output rows.
void attendManyBf16(const Problem& p, const PackedHead& head, std::int64_t column, std::int64_t first,
                    std::int64_t rows)
{
    const std::int64_t keys = p.shape.keys, dh = p.headWidth;
    Bf16* q = alignedThreadScratch<Bf16, 18>(static_cast<std::size_t>(rows * dh));
    float* scaled = threadScratch<float, 19>(static_cast<std::size_t>(dh));
    const auto rowBytes = static_cast<std::size_t>(dh) * sizeof(float);
    for (std::int64_t i = 0; i < rows; ++i) {
        const float* source = p.q.data + (first + i) * p.q.stride + column;
        prefetchRow(source + prefetchRows * p.q.stride, rowBytes, false);
        scaleRow(source, p.scale, scaled, dh);
        floatToBf16(scaled, q + i * dh, dh);
    }
    float* scores = alignedThreadScratch<float, 10>(static_cast<std::size_t>(rows * keys));
    Bf16* probabilities = alignedThreadScratch<Bf16, 14>(static_cast<std::size_t>(rows * keys));
    float* inverseSums = threadScratch<float, 15>(static_cast<std::size_t>(rows));
    float* weighted = alignedThreadScratch<float, 16>(static_cast<std::size_t>(rows * dh));
    productWithPackedOnThisThread(q, rows, head.k, scores);
    maskFuture(p, scores, first, rows);
    unnormalisedSoftmaxToBf16(scores, rows, keys, probabilities, inverseSums);
    productWithPackedOnThisThread(probabilities, rows, head.v, weighted);
    float* out = p.out + first * p.outStride + column;
    for (std::int64_t i = 0; i < rows; ++i) {
        prefetchRow(out + (i + prefetchRows) * p.outStride, rowBytes, true);
        scaleRow(weighted + i * dh, inverseSums[i], out + i * p.outStride, dh);
    }
}

// The problem to solve, once its shape is checked.
Problem problemFor(AttentionOperand q, const AttentionShape& shape, float* out, std::int64_t outStride)
{
    const auto [queries, keys, heads, width, causal] = shape;
    if (queries < 0 || keys <= 0 || heads <= 0 || width <= 0 || width % heads != 0)
        throw std::invalid_argument("attention: impossible shape");
    if (causal && keys < queries)
        throw std::invalid_argument("attention: a causal mask needs at least as many keys as queries");
    const std::int64_t headWidth = width / heads;
    return Problem{q, shape, headWidth, 1.0f / std::sqrt(static_cast<float>(headWidth)), out, outStride};
}

// Many queries in bfloat16: a task packs its head's keys and values and multiplies a run of that
// head's query blocks with them: one task per head while there are enough heads to share among
// the threads, else each head's blocks split over several tasks (each packing on its own).
// fill(head, isValues, plain) gives a head's keys or values as plain bfloat16 rows.
template <class FillPlain>
void attendPackedHeads(const Problem& p, FillPlain fill)
{
    const auto [queries, keys, heads, width, causal] = p.shape;
    const std::int64_t blocks = (queries + blockRows - 1) / blockRows;
    const std::int64_t threads = WorkerPool::shared().threads();
    const std::int64_t groups = std::min(blocks, (2 * threads + heads - 1) / heads);
    parallelFor(heads * groups, [&](std::int64_t t) {
        const std::int64_t head = t / groups, group = t % groups;
        const PackedHead packed =
            packHead([&](bool values, Bf16* plain) { fill(head, values, plain); }, keys, p.headWidth);
        for (std::int64_t b = group * blocks / groups; b < (group + 1) * blocks / groups; ++b)
            attendManyBf16(p, packed, head * p.headWidth, b * blockRows, std::min(blockRows, queries - b * blockRows));
    });
}

// Runs task(t) for t < count, on the pool unless the keys and values are too few to share.
template <class Task>
void runHeadTasks(std::int64_t count, std::size_t keyValueBytes, bool few, Task task)
{
    if (!few || keyValueBytes >= parallelBytes) {
        parallelFor(count, task);
    } else {
        for (std::int64_t t = 0; t < count; ++t)
            task(t);
    }
}

// Runs every (head, block of queries) task; headRows(h, isValues) gives a head's stored rows.
template <class HeadRowsOf>
void attend(AttentionOperand q, const AttentionShape& shape, float* out, std::int64_t outStride, Precision precision,
            std::size_t keyValueBytes, HeadRowsOf headRows)
{
    const Problem p = problemFor(q, shape, out, outStride);
    const std::int64_t queries = shape.queries;
    if (queries == 0)
        return;
    const bool few = queries < fewQueries;
    const std::int64_t blocks = few ? 1 : (queries + blockRows - 1) / blockRows;
    if (!few && precision == Precision::fast && hasFastProducts()) {
        attendPackedHeads(p, [&](std::int64_t head, bool values, Bf16* plain) {
            roundRows(headRows(head, values), shape.keys, plain);
        });
        return;
    }
    runHeadTasks(shape.heads * blocks, keyValueBytes, few, [&](std::int64_t t) {
        const std::int64_t head = t / blocks;
        const std::int64_t first = t % blocks * blockRows;
        const std::int64_t rows = few ? queries : std::min(blockRows, queries - first);
        const HeadRows k = headRows(head, false), v = headRows(head, true);
        if (few)
            attendFew(p, k, v, head * p.headWidth, first, rows);
        else
            attendMany(p, k, v, head * p.headWidth, first, rows);
    });
}

// A few queries of one head against a byte cache.
void attendFewBytes(const Problem& p, const std::byte* k, const std::byte* v, std::int64_t capacity,
                    std::int64_t column)
{
    const std::int64_t rows = p.shape.queries, keys = p.shape.keys, dh = p.headWidth;
    const std::int64_t scored = byteCacheCapacity(keys);
    float* q = threadScratch<float, 18>(static_cast<std::size_t>(rows * dh));
    for (std::int64_t i = 0; i < rows; ++i)
        scaleRow(p.q.data + i * p.q.stride + column, p.scale, q + i * dh, dh);
    float* scores = alignedThreadScratch<float, 10>(static_cast<std::size_t>(rows * scored));
    byteScores(k, capacity, keys, dh, q, rows, scores, scored);
    for (std::int64_t i = 0; i < rows; ++i) {
        float* row = scores + i * scored;
        const std::int64_t visible = visibleKeys(p.shape, 0, i);
        softmaxRows(row, 1, visible);
        std::fill(row + visible, row + keys, 0.0f);
    }
    byteWeightedSum(v, capacity, keys, dh, scores, rows, scored, p.out + column, p.outStride);
}

} // namespace

void multiHeadAttention(AttentionOperand q, AttentionOperand k, AttentionOperand v, const AttentionShape& shape,
                        float* out, std::int64_t outStride, Precision precision)
{
    const std::int64_t headWidth = shape.heads > 0 ? shape.width / shape.heads : 0;
    attend(q, shape, out, outStride, precision, static_cast<std::size_t>(2 * shape.keys * shape.width) * sizeof(float),
           [&](std::int64_t head, bool values) {
               const AttentionOperand& o = values ? v : k;
               return HeadRows{TensorType::F32, reinterpret_cast<const std::byte*>(o.data + head * headWidth),
                               static_cast<std::size_t>(o.stride) * sizeof(float), headWidth};
           });
}

void multiHeadAttention(AttentionOperand q, HeadMajorOperand k, HeadMajorOperand v, const AttentionShape& shape,
                        float* out, std::int64_t outStride, Precision precision)
{
    if (shape.keys > k.capacity || shape.keys > v.capacity || blockLength(k.type) != 1 || blockLength(v.type) != 1)
        throw std::invalid_argument("attention: the key/value cache is smaller than the keys or not F32/F16");
    const std::int64_t headWidth = shape.heads > 0 ? shape.width / shape.heads : 0;
    attend(q, shape, out, outStride, precision,
           static_cast<std::size_t>(shape.keys * shape.width) * (blockBytes(k.type) + blockBytes(v.type)),
           [&](std::int64_t head, bool values) {
               const HeadMajorOperand& o = values ? v : k;
               const std::size_t rowBytes = static_cast<std::size_t>(headWidth) * blockBytes(o.type);
               return HeadRows{o.type, o.data + static_cast<std::size_t>(head * o.capacity) * rowBytes, rowBytes,
                               headWidth};
           });
}

void multiHeadAttention(AttentionOperand q, ByteCacheHeads kv, const AttentionShape& shape, float* out,
                        std::int64_t outStride)
{
    const Problem p = problemFor(q, shape, out, outStride);
    const std::int64_t dh = p.headWidth;
    if (!byteCacheRuns() || !byteCacheTakes(dh) || shape.keys > kv.capacity ||
        kv.capacity != byteCacheCapacity(kv.capacity))
        throw std::invalid_argument("attention: the byte cache is too small, or its heads or this CPU do not suit it");
    if (shape.queries == 0)
        return;
    const std::size_t headBytes = byteCacheHeadBytes(kv.capacity, dh);
    const auto at = [&](std::int64_t head, bool values) {
        return (values ? kv.values : kv.keys) + static_cast<std::size_t>(head) * headBytes;
    };
    const bool few = shape.queries < fewQueries;
    if (!few) {
        attendPackedHeads(p, [&](std::int64_t head, bool values, Bf16* plain) {
            float* row = threadScratch<float, 17>(static_cast<std::size_t>(dh));
            for (std::int64_t j = 0; j < shape.keys; ++j) {
                (values ? loadByteValue : loadByteKey)(at(head, values), kv.capacity, dh, j, row);
                floatToBf16(row, plain + j * dh, dh);
            }
        });
        return;
    }
    runHeadTasks(shape.heads, static_cast<std::size_t>(shape.keys * shape.width) * 2, few, [&](std::int64_t head) {
        attendFewBytes(p, at(head, false), at(head, true), kv.capacity, head * dh);
    });
}

} // namespace kestrune::runtime

#pragma once

// The matrix-vector kernels written once over a vector instruction set `Isa`. Included by one
// source file per instruction set, inside its `#pragma GCC target` region, so every function here
// is compiled for that set; the anonymous namespace keeps each file's copies to itself (a copy
// built for AVX-512 must never be picked by the linker for a caller on another CPU).
//
// Isa provides: F (register type), lanes, zero(), load(const float*), store(float*, F),
// broadcast(float), add(a, b), fma(a, b, c) = a·b + c, sum(F), sum4(F, F, F, F, float[4]); widen<type>(const std::byte*,
// F[32 / lanes]), which widens one 32-element chunk of a stored row (for the block types: one
// block, scale applied); and loadStored<type>(const std::byte*) for `lanes` F32 or F16 elements.

#include "runtime/compute/Half.h"
#include "runtime/compute/MatVec.h"
#include "runtime/compute/RowGroups.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace kestrune::runtime {
namespace {

template <TensorType type>
constexpr std::size_t chunkBytes()
{
    return blockLength(type) == 1 ? 32 * blockBytes(type) : blockBytes(type);
}

template <TensorType type>
float storedElement(const std::byte* row, std::int64_t i)
{
    if constexpr (type == TensorType::F32) {
        float v;
        std::memcpy(&v, row + i * 4, 4);
        return v;
    } else {
        std::uint16_t h;
        std::memcpy(&h, row + i * 2, 2);
        return halfToFloat(h);
    }
}

// `outRows` consecutive stored rows against `rows` rows of x, two accumulator chains per pair
// (row, output row) so that enough independent FMAs are in flight.
template <class Isa, TensorType type, int rows, int outRows>
void multiplyRows(const StoredRows& w, std::int64_t o, const float* x, std::int64_t ldx, float* y, std::int64_t ldy)
{
    using F = typename Isa::F;
    constexpr int regs = 32 / Isa::lanes;
    const std::int64_t chunks = w.length / 32;
    // The fixed-count loops are unrolled completely so that the accumulators live in registers.
    F acc[outRows][rows][2];
#pragma GCC unroll 4
    for (int u = 0; u < outRows; ++u)
#pragma GCC unroll 4
        for (int r = 0; r < rows; ++r)
            acc[u][r][0] = acc[u][r][1] = Isa::zero();
    const std::byte* row0 = w.data + static_cast<std::size_t>(o) * w.rowBytes;
    for (std::int64_t c = 0; c < chunks; ++c) {
#pragma GCC unroll 4
        for (int u = 0; u < outRows; ++u) {
            const std::byte* chunk = row0 + u * w.rowBytes + static_cast<std::size_t>(c) * chunkBytes<type>();
            // The same piece of the next group's rows: each group starts new streams (often on
            // new pages), which the hardware prefetcher would only pick up after several misses.
            // Measured on one core, this takes a product over a large F16 matrix from about 12
            // to about 26 GB/s.
            _mm_prefetch(reinterpret_cast<const char*>(chunk + outRows * w.rowBytes), _MM_HINT_T0);
            F wv[regs];
            Isa::template widen<type>(chunk, wv);
#pragma GCC unroll 4
            for (int r = 0; r < rows; ++r)
#pragma GCC unroll 4
                for (int k = 0; k < regs; ++k)
                    acc[u][r][k & 1] = Isa::fma(wv[k], Isa::load(x + r * ldx + c * 32 + k * Isa::lanes), acc[u][r][k & 1]);
        }
    }
    float totals[outRows][rows];
    if constexpr (outRows == 4 && rows == 1) {
        // Four sums reduced together: short rows (attention keys) spend much of their time here.
        Isa::sum4(Isa::add(acc[0][0][0], acc[0][0][1]), Isa::add(acc[1][0][0], acc[1][0][1]),
                  Isa::add(acc[2][0][0], acc[2][0][1]), Isa::add(acc[3][0][0], acc[3][0][1]), totals[0]);
    } else {
        for (int u = 0; u < outRows; ++u)
            for (int r = 0; r < rows; ++r)
                totals[u][r] = Isa::sum(Isa::add(acc[u][r][0], acc[u][r][1]));
    }
    for (int u = 0; u < outRows; ++u) {
        const std::byte* row = row0 + u * w.rowBytes;
        for (int r = 0; r < rows; ++r) {
            float total = totals[u][r];
            // Only F32 and F16 rows may end inside a chunk.
            if constexpr (blockLength(type) == 1)
                for (std::int64_t i = chunks * 32; i < w.length; ++i)
                    total += x[r * ldx + i] * storedElement<type>(row, i);
            y[r * ldy + o + u] = total;
        }
    }
}

template <class Isa, TensorType type, int rows>
void multiplyRange(const StoredRows& w, std::int64_t first, std::int64_t last, const float* x, std::int64_t ldx,
                   float* y, std::int64_t ldy)
{
    // One x row: four output rows at a time keep eight chains busy; more x rows need fewer.
    constexpr int outRows = rows == 1 ? 4 : rows == 2 ? 2 : 1;
    std::int64_t o = first;
    for (; o + outRows <= last; o += outRows)
        multiplyRows<Isa, type, rows, outRows>(w, o, x, ldx, y, ldy);
    for (; o < last; ++o)
        multiplyRows<Isa, type, rows, 1>(w, o, x, ldx, y, ldy);
}

template <class Isa, TensorType type>
void multiplyGroups(const StoredRows& w, std::int64_t first, std::int64_t last, const float* x, std::int64_t rows,
                    std::int64_t ldx, float* y, std::int64_t ldy)
{
    forRowGroups(rows, [&](auto n, std::int64_t r) {
        multiplyRange<Isa, type, decltype(n)::value>(w, first, last, x + r * ldx, ldx, y + r * ldy, ldy);
    });
}

template <class Isa>
void matVecWith(const StoredRows& w, std::int64_t first, std::int64_t last, const float* x, std::int64_t rows,
                std::int64_t ldx, float* y, std::int64_t ldy)
{
    switch (w.type) {
    case TensorType::F32: multiplyGroups<Isa, TensorType::F32>(w, first, last, x, rows, ldx, y, ldy); return;
    case TensorType::F16: multiplyGroups<Isa, TensorType::F16>(w, first, last, x, rows, ldx, y, ldy); return;
    case TensorType::Q8_0: multiplyGroups<Isa, TensorType::Q8_0>(w, first, last, x, rows, ldx, y, ldy); return;
    case TensorType::Q5_0: multiplyGroups<Isa, TensorType::Q5_0>(w, first, last, x, rows, ldx, y, ldy); return;
    case TensorType::Q5_1: multiplyGroups<Isa, TensorType::Q5_1>(w, first, last, x, rows, ldx, y, ldy); return;
    }
}

// dst[i] = the stored row's element i, for n elements (a multiple of 32 for the block types).
template <class Isa, TensorType type>
void widenRowAs(const std::byte* src, float* dst, std::int64_t n)
{
    using F = typename Isa::F;
    constexpr int regs = 32 / Isa::lanes;
    const std::int64_t chunks = n / 32;
    for (std::int64_t c = 0; c < chunks; ++c) {
        F w[regs];
        Isa::template widen<type>(src + static_cast<std::size_t>(c) * chunkBytes<type>(), w);
#pragma GCC unroll 4
        for (int k = 0; k < regs; ++k)
            Isa::store(dst + c * 32 + k * Isa::lanes, w[k]);
    }
    if constexpr (blockLength(type) == 1)
        for (std::int64_t i = chunks * 32; i < n; ++i)
            dst[i] = storedElement<type>(src, i);
}

template <class Isa>
void widenRowWith(TensorType type, const std::byte* src, float* dst, std::int64_t n)
{
    switch (type) {
    case TensorType::F32: widenRowAs<Isa, TensorType::F32>(src, dst, n); return;
    case TensorType::F16: widenRowAs<Isa, TensorType::F16>(src, dst, n); return;
    case TensorType::Q8_0: widenRowAs<Isa, TensorType::Q8_0>(src, dst, n); return;
    case TensorType::Q5_0: widenRowAs<Isa, TensorType::Q5_0>(src, dst, n); return;
    case TensorType::Q5_1: widenRowAs<Isa, TensorType::Q5_1>(src, dst, n); return;
    }
}

// `regs` registers of columns from c0 on; even and odd stored rows go to separate accumulators.
template <class Isa, TensorType type, int regs>
void weightedColumns(const StoredRows& v, std::int64_t count, const float* p, float* out, std::int64_t c0)
{
    using F = typename Isa::F;
    constexpr std::size_t registerBytes = Isa::lanes * blockBytes(type);
    F even[regs], odd[regs];
#pragma GCC unroll 4
    for (int k = 0; k < regs; ++k)
        even[k] = odd[k] = Isa::zero();
    const std::byte* row = v.data + static_cast<std::size_t>(c0) * blockBytes(type);
    std::int64_t j = 0;
    for (; j + 2 <= count; j += 2, row += 2 * v.rowBytes) {
        const F p0 = Isa::broadcast(p[j]), p1 = Isa::broadcast(p[j + 1]);
#pragma GCC unroll 4
        for (int k = 0; k < regs; ++k) {
            even[k] = Isa::fma(Isa::template loadStored<type>(row + k * registerBytes), p0, even[k]);
            odd[k] = Isa::fma(Isa::template loadStored<type>(row + v.rowBytes + k * registerBytes), p1, odd[k]);
        }
    }
    if (j < count) {
        const F pj = Isa::broadcast(p[j]);
#pragma GCC unroll 4
        for (int k = 0; k < regs; ++k)
            even[k] = Isa::fma(Isa::template loadStored<type>(row + k * registerBytes), pj, even[k]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < regs; ++k)
        Isa::store(out + c0 + k * Isa::lanes, Isa::add(even[k], odd[k]));
}

template <class Isa, TensorType type>
void weightedRowSumWith(const StoredRows& v, std::int64_t count, const float* p, float* out)
{
    constexpr std::int64_t lanes = Isa::lanes;
    const std::int64_t vectorColumns = v.length / lanes * lanes;
    for (std::int64_t c0 = 0; c0 < vectorColumns; c0 += 4 * lanes) {
        switch (std::min<std::int64_t>(4, (vectorColumns - c0) / lanes)) {
        case 1: weightedColumns<Isa, type, 1>(v, count, p, out, c0); break;
        case 2: weightedColumns<Isa, type, 2>(v, count, p, out, c0); break;
        case 3: weightedColumns<Isa, type, 3>(v, count, p, out, c0); break;
        default: weightedColumns<Isa, type, 4>(v, count, p, out, c0); break;
        }
    }
    for (std::int64_t c = vectorColumns; c < v.length; ++c) {
        float total = 0.0f;
        for (std::int64_t j = 0; j < count; ++j)
            total += p[j] * storedElement<type>(v.data + static_cast<std::size_t>(j) * v.rowBytes, c);
        out[c] = total;
    }
}

template <class Isa>
void weightedRowSumWith(const StoredRows& v, std::int64_t count, const float* p, float* out)
{
    if (v.type == TensorType::F16)
        weightedRowSumWith<Isa, TensorType::F16>(v, count, p, out);
    else
        weightedRowSumWith<Isa, TensorType::F32>(v, count, p, out);
}

} // namespace
} // namespace kestrune::runtime

#include "runtime/compute/Bf16.h"

#include "runtime/compute/Dequantize.h"
#include "runtime/compute/OneDnnThreads.h"
#include "runtime/compute/Precision.h"
#include "runtime/compute/ThreadScratch.h"
#include "runtime/compute/VectorClones.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <immintrin.h>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace kestrune::runtime {

namespace {

const dnnl::engine& cpuEngine()
{
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

dnnl::stream& threadStream()
{
    thread_local dnnl::stream stream(cpuEngine());
    return stream;
}

dnnl::memory wrap(const dnnl::memory::desc& desc, const void* p)
{
    return dnnl::memory(desc, cpuEngine(), const_cast<void*>(p));
}

// The value made by make() for `key`, kept per thread (each call site has its own store, as each
// lambda has its own type); a thread keeps at most 256 shapes.
template <class Key, class Make>
const auto& onThisThread(const Key& key, Make&& make)
{
    using Value = decltype(make());
    thread_local std::map<Key, Value> values;
    if (const auto found = values.find(key); found != values.end())
        return found->second;
    if (values.size() >= 256)
        values.clear();
    return values.emplace(key, make()).first->second;
}

// The layout the kernels choose for the right-hand operand B of A[m][k]·B[k][n] (plain A and
// product): with it they multiply without copying B first. Every thread finds the same one for
// the same shape, so a packing made on one thread fits the products on the others.
const dnnl::memory::desc& rightOperandLayout(std::int64_t m, std::int64_t k, std::int64_t n)
{
    return onThisThread(std::tuple{m, k, n}, [&] {
        using dt = dnnl::memory::data_type;
        using tag = dnnl::memory::format_tag;
        const dnnl::matmul::primitive_desc description(
            dnnl::matmul::desc(dnnl::memory::desc({m, k}, dt::bf16, tag::ab), dnnl::memory::desc({k, n}, dt::bf16, tag::any),
                               dnnl::memory::desc({m, n}, dt::f32, tag::ab)),
            cpuEngine());
        return description.weights_desc();
    });
}

// The layout x takes in W[panel][k]·X[k][rows].
const dnnl::memory::desc& packedLayout(std::int64_t panel, std::int64_t rows, std::int64_t k)
{
    return rightOperandLayout(panel, k, rows);
}

// The product of `count` rows of W with a packed x into c[count][rows]: the fast kernels write
// plain rows only, and take no bias along their rows.
struct PackedProduct {
    dnnl::matmul product;
    dnnl::memory::desc w, packed, c;
};

const PackedProduct& packedProductFor(const PackedColumns& x, std::int64_t count)
{
    return onThisThread(std::tuple{x.panel, x.rows, x.k, count}, [&] {
        using dt = dnnl::memory::data_type;
        using tag = dnnl::memory::format_tag;
        const dnnl::memory::desc w({count, x.k}, dt::bf16, tag::ab);
        const dnnl::memory::desc& packed = packedLayout(x.panel, x.rows, x.k);
        const dnnl::memory::desc c({count, x.rows}, dt::f32, tag::ab);
        const dnnl::matmul::primitive_desc description(dnnl::matmul::desc(w, packed, c), cpuEngine());
        return PackedProduct{dnnl::matmul(description), w, packed, c};
    });
}

// The layout W[count][k] takes in X[rows][k]·Wᵀ.
const dnnl::memory::desc& weightsLayout(std::int64_t rows, std::int64_t k, std::int64_t count)
{
    return rightOperandLayout(rows, k, count);
}

// The product of rows of x with the packed W written straight into y's rows, for x with many
// rows: no output to transpose, and the kernels add the bias and apply GELU while each block of y
// is in their registers. (These kernels write dense rows of y only.)
struct RowProduct {
    dnnl::matmul product;
    dnnl::memory::desc x, w, bias, y;
};

const RowProduct& rowProductFor(std::int64_t rows, const PackedWeights& w, bool bias, Activation activation,
                                dnnl::memory::data_type yType)
{
    return onThisThread(std::tuple{rows, w.rows, w.k, w.count, bias, activation, yType}, [&] {
        using dt = dnnl::memory::data_type;
        using tag = dnnl::memory::format_tag;
        const dnnl::memory::desc x({rows, w.k}, dt::bf16, tag::ab);
        const dnnl::memory::desc& packed = weightsLayout(w.rows, w.k, w.count);
        const dnnl::memory::desc b = bias ? dnnl::memory::desc({1, w.count}, dt::f32, tag::ab) : dnnl::memory::desc();
        const dnnl::memory::desc y({rows, w.count}, yType, tag::ab);
        dnnl::primitive_attr attributes;
        if (activation != Activation::none) {
            // Swish with α = 1 is x·σ(x).
            dnnl::post_ops ops;
            if (activation == Activation::gelu)
                ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_erf, 0.0f, 0.0f);
            else
                ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_swish, 1.0f, 0.0f);
            attributes.set_post_ops(ops);
        }
        const dnnl::matmul::primitive_desc description(dnnl::matmul::desc(x, packed, b, y), attributes, cpuEngine());
        return RowProduct{dnnl::matmul(description), x, packed, b, y};
    });
}

} // namespace

bool hasFastProducts()
{
    static const bool has = [] {
        const dnnl_cpu_isa_t isa = dnnl_get_effective_cpu_isa();
        return isa == dnnl_cpu_isa_avx512_core_bf16 || isa == dnnl_cpu_isa_avx512_core_amx;
    }();
    return has;
}

namespace {

KESTRUNE_VECTOR_CLONES void roundToBf16(const float* src, Bf16* dst, std::int64_t n)
{
#pragma omp simd
    for (std::int64_t i = 0; i < n; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(src[i]);
        const bool nan = (bits & 0x7fffffffu) > 0x7f800000u;
        const std::uint32_t rounded = bits + 0x7fffu + ((bits >> 16) & 1u);
        dst[i] = static_cast<Bf16>(nan ? (bits >> 16) | 0x40u : rounded >> 16);
    }
}

// One instruction per 16 values where the CPU converts natively (every CPU with bfloat16
// products has it); the attention probabilities alone are millions of values per window.
__attribute__((target("avx512f,avx512bf16"))) void roundToBf16Native(const float* src, Bf16* dst, std::int64_t n)
{
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(_mm512_loadu_ps(src + i))));
    roundToBf16(src + i, dst + i, n - i);
}

} // namespace

void floatToBf16(const float* src, Bf16* dst, std::int64_t n)
{
    static const bool native = __builtin_cpu_supports("avx512bf16");
    if (native)
        roundToBf16Native(src, dst, n);
    else
        roundToBf16(src, dst, n);
}

namespace {

// One pass from the stored blocks to bfloat16, 32 values at a time, for CPUs that convert
// natively: widening a large product's weights costs about as much as multiplying them when x
// has few rows, and a float copy in between doubles that.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,f16c")
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers, which its own
// uninitialised-use analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

float halfAt(const std::byte* p)
{
    std::uint16_t h;
    std::memcpy(&h, p, 2);
    return _cvtsh_ss(h);
}

__m512i pack32(__m512 low, __m512 high)
{
    return reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(high, low));
}

// The 32 five-bit values of a Q5 block, as floats q·d + offset.
__m512i q5Chunk(const std::byte* bits, const std::byte* nibbles, __m512 d, __m512 offset)
{
    std::uint32_t high;
    std::memcpy(&high, bits, 4);
    const __m512i bytes = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles)));
    const __m512i sixteen = _mm512_set1_epi32(16);
    const __m512i low = _mm512_mask_add_epi32(_mm512_and_si512(bytes, _mm512_set1_epi32(15)),
                                              static_cast<__mmask16>(high), _mm512_and_si512(bytes, _mm512_set1_epi32(15)), sixteen);
    const __m512i top = _mm512_mask_add_epi32(_mm512_srli_epi32(bytes, 4), static_cast<__mmask16>(high >> 16),
                                              _mm512_srli_epi32(bytes, 4), sixteen);
    return pack32(_mm512_fmadd_ps(_mm512_cvtepi32_ps(low), d, offset), _mm512_fmadd_ps(_mm512_cvtepi32_ps(top), d, offset));
}

// Stored elements 32·c … 32·c + 31 of a row in bfloat16.
template <TensorType type>
__m512i widenChunk(const std::byte* src, std::int64_t c)
{
    if constexpr (type == TensorType::F32) {
        const auto* p = reinterpret_cast<const float*>(src + c * 128);
        return pack32(_mm512_loadu_ps(p), _mm512_loadu_ps(p + 16));
    } else if constexpr (type == TensorType::F16) {
        const auto* p = reinterpret_cast<const __m256i*>(src + c * 64);
        return pack32(_mm512_cvtph_ps(_mm256_loadu_si256(p)), _mm512_cvtph_ps(_mm256_loadu_si256(p + 1)));
    } else if constexpr (type == TensorType::Q8_0) {
        const std::byte* block = src + c * static_cast<std::int64_t>(blockBytes(TensorType::Q8_0));
        const __m512 d = _mm512_set1_ps(halfAt(block));
        const auto* q = reinterpret_cast<const __m128i*>(block + 2);
        return pack32(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(q))), d),
                      _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(q + 1))), d));
    } else if constexpr (type == TensorType::Q5_0) {
        const std::byte* block = src + c * static_cast<std::int64_t>(blockBytes(TensorType::Q5_0));
        const float d = halfAt(block);
        return q5Chunk(block + 2, block + 6, _mm512_set1_ps(d), _mm512_set1_ps(-16.0f * d));
    } else {
        static_assert(type == TensorType::Q5_1);
        const std::byte* block = src + c * static_cast<std::int64_t>(blockBytes(TensorType::Q5_1));
        return q5Chunk(block + 4, block + 8, _mm512_set1_ps(halfAt(block)), _mm512_set1_ps(halfAt(block + 2)));
    }
}

// f.template operator()<type>() for the run-time type, so that the loops over chunks are compiled
// once per type instead of deciding the type for every chunk.
template <class F>
void forStoredType(TensorType type, F&& f)
{
    switch (type) {
    case TensorType::F32: return f.template operator()<TensorType::F32>();
    case TensorType::F16: return f.template operator()<TensorType::F16>();
    case TensorType::Q8_0: return f.template operator()<TensorType::Q8_0>();
    case TensorType::Q5_0: return f.template operator()<TensorType::Q5_0>();
    case TensorType::Q5_1: return f.template operator()<TensorType::Q5_1>();
    }
}

void widenChunksNative(TensorType type, const std::byte* src, Bf16* dst, std::int64_t chunks)
{
    forStoredType(type, [&]<TensorType t>() {
        for (std::int64_t c = 0; c < chunks; ++c)
            _mm512_storeu_si512(dst + 32 * c, widenChunk<t>(src, c));
    });
}

// v[j][i] becomes v[i][j] (sixteen 32-bit lanes each).
[[gnu::always_inline]] inline void transpose16(__m512 v[16])
{
    __m512 t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(v[i], v[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(v[i], v[i + 1]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 4) {
        v[i] = _mm512_shuffle_ps(t[i], t[i + 2], 0x44);
        v[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], 0xee);
        v[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        v[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], 0xee);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
        t[i] = _mm512_shuffle_f32x4(v[i], v[i + 4], 0x88);
        t[i + 4] = _mm512_shuffle_f32x4(v[i], v[i + 4], 0xdd);
        t[i + 8] = _mm512_shuffle_f32x4(v[i + 8], v[i + 12], 0x88);
        t[i + 12] = _mm512_shuffle_f32x4(v[i + 8], v[i + 12], 0xdd);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        v[i] = _mm512_shuffle_f32x4(t[i], t[i + 8], 0x88);
        v[i + 8] = _mm512_shuffle_f32x4(t[i], t[i + 8], 0xdd);
    }
}

// The kernels' layout keeps W in blocks of 64 rows, each [k/2][64][2]: the two bfloat16 values
// of a pair of columns of one row form one 32-bit word, and a block's words run along its rows.
constexpr std::int64_t weightBlockRows = 64;

// The 32 values of a block as signed bytes: an 8-bit block stores them as they are; a 5-bit one
// stores four bytes of fifth bits, then sixteen bytes whose low halves are values 0–15 and high
// halves values 16–31, each value offset by 16.
template <TensorType type>
__m256i blockBytesSigned(const std::byte* block)
{
    if constexpr (type == TensorType::Q8_0) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 2));
    } else {
        static_assert(type == TensorType::Q5_0);
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 6));
        const __m128i low = _mm_set1_epi8(15);
        const __m256i nibbles = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_and_si128(packed, low)),
                                                        _mm_and_si128(_mm_srli_epi16(packed, 4), low), 1);
        std::uint32_t fifth;
        std::memcpy(&fifth, block + 2, 4);
        // A value with its fifth bit set is its low bits; one without it, those less 16.
        return _mm256_mask_sub_epi8(nibbles, ~fifth, nibbles, _mm256_set1_epi8(16));
    }
}

// Sixteen rows of 8- or 5-bit blocks into the kernels' layout, one block of 32 columns at a time.
// The 5-bit values are first made signed bytes; the pairs of bytes are transposed before they are widened (24 shuffles of 16-bit words for the
// 16 rows, against 64 of 32-bit words after widening), each pair of columns then widens for the
// sixteen rows at once, and the sixteen rows' scales come in one gather: the shuffle port, which
// the widening otherwise saturates, does about half the work.
template <TensorType type>
void widenByteRows16(const std::byte* rows, std::size_t rowBytes, std::int64_t k, float* words)
{
    // A block starts with the scale's two bytes.
    const auto block = static_cast<std::int64_t>(blockBytes(type));
    const __m512i rowOffsets = _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                                  _mm512_set1_epi32(static_cast<int>(rowBytes)));
    // Lanes 2i and 2i + 1 take row i's scale (and row 8 + i's in the second vector).
    const __m512i lowRows = _mm512_set_epi32(7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    const __m512i highRows = _mm512_add_epi32(lowRows, _mm512_set1_epi32(8));
    alignas(64) std::int8_t pairs[8][64];
    // The sixteen rows' blocks are sixteen short streams, too short for the hardware to fetch
    // ahead: each block of columns fetches its share of the next sixteen rows (which lie after
    // these, whichever panel they belong to) into the core's cache, so those come from there.
    const auto* next = reinterpret_cast<const char*>(rows + 16 * rowBytes);
    const std::int64_t nextLines = static_cast<std::int64_t>(16 * rowBytes + 63) / 64;
    const std::int64_t linesPerBlock = (nextLines + k / 32 - 1) / (k / 32);
    for (std::int64_t c = 0; c < k / 32; ++c) {
        for (std::int64_t line = c * linesPerBlock; line < std::min(nextLines, (c + 1) * linesPerBlock); ++line)
            _mm_prefetch(next + line * 64, _MM_HINT_T1);
        const std::byte* blocks = rows + c * block;
        // Each gathered word holds a scale in its low half (and two bytes of its block above it).
        const __m512 scales = _mm512_cvtph_ps(_mm512_cvtepi32_epi16(_mm512_i32gather_epi32(rowOffsets, blocks, 1)));
        const __m512 lowScales = _mm512_permutexvar_ps(lowRows, scales);
        const __m512 highScales = _mm512_permutexvar_ps(highRows, scales);
        // r[i] holds rows i and 8 + i: four lanes of eight pairs (pairs 0–7 and 8–15 of each row).
        __m512i r[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            r[i] = _mm512_inserti64x4(_mm512_castsi256_si512(blockBytesSigned<type>(blocks + i * rowBytes)),
                                      blockBytesSigned<type>(blocks + (i + 8) * rowBytes), 1);
        // An 8×8 transposition of 16-bit words in every 128-bit lane: lane l of the result j then
        // holds pair j (l odd: 8 + j) of rows 0–7 (l ≥ 2: rows 8–15).
        __m512i a[8], b[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; i += 2) {
            a[i] = _mm512_unpacklo_epi16(r[i], r[i + 1]);
            a[i + 1] = _mm512_unpackhi_epi16(r[i], r[i + 1]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < 8; i += 4) {
            b[i] = _mm512_unpacklo_epi32(a[i], a[i + 2]);
            b[i + 1] = _mm512_unpackhi_epi32(a[i], a[i + 2]);
            b[i + 2] = _mm512_unpacklo_epi32(a[i + 1], a[i + 3]);
            b[i + 3] = _mm512_unpackhi_epi32(a[i + 1], a[i + 3]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < 4; ++j) {
            _mm512_store_si512(pairs[2 * j], _mm512_unpacklo_epi64(b[j], b[j + 4]));
            _mm512_store_si512(pairs[2 * j + 1], _mm512_unpackhi_epi64(b[j], b[j + 4]));
        }
#pragma GCC unroll 16
        for (int p = 0; p < 16; ++p) {
            const std::int8_t* lane = pairs[p % 8] + 16 * (p / 8);
            const __m512 low = _mm512_mul_ps(
                _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(lane)))), lowScales);
            const __m512 high = _mm512_mul_ps(
                _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(lane + 32)))),
                highScales);
            _mm512_storeu_si512(words + (16 * c + p) * weightBlockRows, pack32(low, high));
        }
    }
}

// Rows of a stored matrix widened straight into that layout: sixteen rows at a time, each chunk
// of 32 values (16 pairs) per row widened in a register, then the 16×16 words transposed so that
// each store writes one pair of columns of the sixteen rows. This saves the plain bfloat16 copy
// and the reorder that would read it back.
void widenIntoBlocksNative(TensorType type, const std::byte* w, std::size_t rowBytes, std::int64_t k, std::int64_t count,
                           Bf16* out)
{
    if (type == TensorType::Q8_0 || type == TensorType::Q5_0) {
        for (std::int64_t n0 = 0; n0 < count; n0 += 16) {
            const std::byte* rows = w + static_cast<std::size_t>(n0) * rowBytes;
            auto* words = reinterpret_cast<float*>(out + n0 / weightBlockRows * weightBlockRows * k) + n0 % weightBlockRows;
            if (type == TensorType::Q8_0)
                widenByteRows16<TensorType::Q8_0>(rows, rowBytes, k, words);
            else
                widenByteRows16<TensorType::Q5_0>(rows, rowBytes, k, words);
        }
        return;
    }
    forStoredType(type, [&]<TensorType t>() {
        for (std::int64_t n0 = 0; n0 < count; n0 += 16) {
            const std::byte* rows = w + static_cast<std::size_t>(n0) * rowBytes;
            auto* words = reinterpret_cast<float*>(out + n0 / weightBlockRows * weightBlockRows * k) + n0 % weightBlockRows;
            for (std::int64_t c = 0; c < k / 32; ++c) {
                __m512 v[16];
#pragma GCC unroll 16
                for (int i = 0; i < 16; ++i)
                    v[i] = reinterpret_cast<__m512>(widenChunk<t>(rows + static_cast<std::size_t>(i) * rowBytes, c));
                transpose16(v);
#pragma GCC unroll 16
                for (int j = 0; j < 16; ++j)
                    _mm512_storeu_ps(words + (16 * c + j) * weightBlockRows, v[j]);
            }
        }
    });
}

// y[r][o] = c[o][r] (+ bias[o]) for o < count, r < rows, sixteen by sixteen through registers;
// c has row stride ldc, y row stride ldy. A library reorder of the same shape costs several
// times the product it follows when x has few rows.
void transposeNative(const float* c, std::int64_t ldc, std::int64_t count, std::int64_t rows, const float* bias,
                     float* y, std::int64_t ldy)
{
    // Blocks of outputs start on y's cache lines (where every row of y is aligned alike), so that
    // no store of sixteen values straddles two lines: the rows of y are a power of two apart and
    // contend for the same cache sets.
    const auto lane = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(y) / sizeof(float) % 16);
    const std::int64_t lead = ldy % 16 == 0 && reinterpret_cast<std::uintptr_t>(y) % sizeof(float) == 0 ? lane : 0;
    for (std::int64_t o0 = -lead; o0 < count; o0 += 16) {
        // Lanes i of this block hold output o0 + i, for outputs in [0, count).
        const std::int64_t begin = std::max<std::int64_t>(0, -o0), end = std::min<std::int64_t>(16, count - o0);
        const auto outputMask = static_cast<__mmask16>(((1u << end) - 1u) & ~((1u << begin) - 1u));
        const __m512 b =
            bias != nullptr ? _mm512_maskz_loadu_ps(outputMask, bias + o0) : _mm512_setzero_ps();
        for (std::int64_t r0 = 0; r0 < rows; r0 += 16) {
            const std::int64_t width = std::min<std::int64_t>(16, rows - r0);
            const auto rowMask = static_cast<__mmask16>((1u << width) - 1u);
            __m512 v[16];
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i)
                v[i] = i >= begin && i < end ? _mm512_maskz_loadu_ps(rowMask, c + (o0 + i) * ldc + r0)
                                             : _mm512_setzero_ps();
            transpose16(v);
            for (std::int64_t j = 0; j < width; ++j)
                _mm512_mask_storeu_ps(y + (r0 + j) * ldy + o0, outputMask, _mm512_add_ps(v[j], b));
        }
    }
}

// W[count][k] (count a multiple of 64, k even) into the kernels' blocks of 64 rows, each
// [k/2][64][2]: a pair of neighbouring values of a row is one 32-bit lane, so sixteen rows'
// sixteen pairs are a 16 × 16 transposition. The library's reorder of the same shape takes longer
// than widening the weights, which it follows on every product.
void packBlocksNative(const Bf16* w, std::int64_t k, std::int64_t count, std::byte* packed)
{
    const std::int64_t pairs = k / 2;
    const auto* from = reinterpret_cast<const float*>(w);
    auto* to = reinterpret_cast<float*>(packed);
    for (std::int64_t block = 0; block < count / 64; ++block)
        for (std::int64_t p0 = 0; p0 < pairs; p0 += 16) {
            const std::int64_t n = std::min<std::int64_t>(16, pairs - p0);
            const auto mask = static_cast<__mmask16>((1u << n) - 1u);
            for (std::int64_t g = 0; g < 4; ++g) {
                const std::int64_t row = block * 64 + g * 16;
                __m512 v[16];
#pragma GCC unroll 16
                for (int i = 0; i < 16; ++i)
                    v[i] = _mm512_maskz_loadu_ps(mask, from + (row + i) * pairs + p0);
                transpose16(v);
                for (std::int64_t j = 0; j < n; ++j)
                    _mm512_storeu_ps(to + (block * pairs + p0 + j) * 64 + g * 16, v[j]);
            }
        }
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

} // namespace

bool widensIntoPanels()
{
    static const bool native = __builtin_cpu_supports("avx512bf16") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return native;
}

void widenWeightsPanel(TensorType type, const std::byte* w, std::size_t rowBytes, std::int64_t k, std::int64_t count,
                       std::byte* packed)
{
    if (!widensIntoPanels() || count % weightBlockRows != 0 || k % 32 != 0)
        throw std::logic_error("widenWeightsPanel: needs whole blocks of rows and columns and a CPU that converts natively");
    widenIntoBlocksNative(type, w, rowBytes, k, count, reinterpret_cast<Bf16*>(packed));
}

void widenToBf16(TensorType type, const std::byte* src, Bf16* dst, std::int64_t n)
{
    std::int64_t done = 0;
    if (widensIntoPanels()) {
        const std::int64_t chunks = n / 32;
        widenChunksNative(type, src, dst, chunks);
        done = chunks * 32;
    }
    // Through floats in pieces that stay in the first-level cache: the rest of a row, or every
    // row on CPUs without the native conversion.
    float buffer[1024];
    const std::int64_t step = std::max<std::int64_t>(blockLength(type), 1024 / blockLength(type) * blockLength(type));
    for (std::int64_t i = done; i < n; i += step) {
        const std::int64_t count = std::min(step, n - i);
        dequantizeRow(type, src + static_cast<std::size_t>(i / blockLength(type)) * blockBytes(type), buffer, count);
        floatToBf16(buffer, dst + i, count);
    }
}

std::size_t packedColumnsBytes(std::int64_t rows, std::int64_t k, std::int64_t panel)
{
    return packedLayout(panel, rows, k).get_size();
}

namespace {

PackedColumns pack(const dnnl::memory::desc& plain, const void* x, std::int64_t rows, std::int64_t k, std::int64_t panel,
                   std::byte* out)
{
    const OneDnnOnThisThread sequential;
    const dnnl::memory::desc& packed = packedLayout(panel, rows, k);
    // Descriptions compare for equality only; a thread packs few shapes.
    struct Reorder {
        dnnl::memory::desc from, to;
        dnnl::reorder reorder;
    };
    thread_local std::vector<Reorder> reorders;
    auto found = std::find_if(reorders.begin(), reorders.end(),
                              [&](const Reorder& r) { return r.from == plain && r.to == packed; });
    if (found == reorders.end()) {
        if (reorders.size() >= 64)
            reorders.clear();
        reorders.push_back({plain, packed, dnnl::reorder(dnnl::reorder::primitive_desc(cpuEngine(), plain, cpuEngine(), packed))});
        found = reorders.end() - 1;
    }
    dnnl::memory source = wrap(plain, x), destination = wrap(packed, out);
    found->reorder.execute(threadStream(), source, destination);
    threadStream().wait();
    return {rows, k, panel, out};
}

} // namespace

PackedColumns packColumns(const float* x, std::int64_t rows, std::int64_t k, std::int64_t ldx, std::int64_t panel,
                          std::byte* out)
{
    // x[rows][k] read as the matrix [k][rows] it is the transpose of.
    return pack(dnnl::memory::desc({k, rows}, dnnl::memory::data_type::f32, dnnl::memory::dims{1, ldx}), x, rows, k,
                panel, out);
}

PackedColumns packColumns(const Bf16* x, std::int64_t rows, std::int64_t k, std::int64_t rowStride,
                          std::int64_t elementStride, std::int64_t panel, std::byte* out)
{
    return pack(dnnl::memory::desc({k, rows}, dnnl::memory::data_type::bf16, dnnl::memory::dims{elementStride, rowStride}),
                x, rows, k, panel, out);
}

void productWithPackedOnThisThread(const Bf16* a, std::int64_t m, const PackedColumns& x, float* c)
{
    if (m <= 0)
        return;
    const OneDnnOnThisThread sequential;
    const PackedProduct& p = packedProductFor(x, m);
    const std::unordered_map<int, dnnl::memory> args{
        {DNNL_ARG_SRC, wrap(p.w, a)}, {DNNL_ARG_WEIGHTS, wrap(p.packed, x.data)}, {DNNL_ARG_DST, wrap(p.c, c)}};
    p.product.execute(threadStream(), args);
    threadStream().wait();
}

void multiplyPackedOnThisThread(const Bf16* w, std::int64_t count, const PackedColumns& x, const float* bias, float* y,
                                std::int64_t ldy)
{
    if (count <= 0)
        return;
    float* c = alignedThreadScratch<float, 9>(static_cast<std::size_t>(count * x.rows));
    productWithPackedOnThisThread(w, count, x, c);
    transposeNative(c, x.rows, count, x.rows, bias, y, ldy);
}

namespace {

const dnnl::memory::desc& blockedWeights(std::int64_t k, std::int64_t count)
{
    return onThisThread(std::pair{k, count}, [&] {
        return dnnl::memory::desc({k, count}, dnnl::memory::data_type::bf16, dnnl::memory::format_tag::BA16a64b2a);
    });
}

} // namespace

bool packsWeightsInPanels(std::int64_t rows, std::int64_t k, std::int64_t count)
{
    // Equal layouts may still differ in how far they pad k.
    const dnnl::memory::desc& layout = weightsLayout(rows, k, count);
    return count % weightBlockRows == 0 && layout == blockedWeights(k, count) &&
           layout.get_size() == static_cast<std::size_t>(k * count) * sizeof(Bf16) &&
           blockedWeights(k, count).get_size() == layout.get_size();
}

PackedWeights packedWeights(std::int64_t rows, std::int64_t k, std::int64_t count, const std::byte* data)
{
    return {rows, k, count, data};
}

void packWeightsPanel(const Bf16* w, std::int64_t k, std::int64_t first, std::int64_t count, std::byte* packed)
{
    packBlocksNative(w, k, count, packed + static_cast<std::size_t>(first * k) * sizeof(Bf16));
}

namespace {

void multiplyRows(const Bf16* x, std::int64_t rows, const PackedWeights& w, const float* bias, Activation activation,
                  void* y, dnnl::memory::data_type yType)
{
    if (rows <= 0)
        return;
    const OneDnnOnThisThread sequential;
    const RowProduct& p = rowProductFor(rows, w, bias != nullptr, activation, yType);
    std::unordered_map<int, dnnl::memory> args{
        {DNNL_ARG_SRC, wrap(p.x, x)}, {DNNL_ARG_WEIGHTS, wrap(p.w, w.data)}, {DNNL_ARG_DST, wrap(p.y, y)}};
    if (bias != nullptr)
        args.emplace(DNNL_ARG_BIAS, wrap(p.bias, bias));
    p.product.execute(threadStream(), args);
    threadStream().wait();
}

} // namespace

void multiplyRowsOnThisThread(const Bf16* x, std::int64_t rows, const PackedWeights& w, const float* bias,
                              Activation activation, float* y)
{
    multiplyRows(x, rows, w, bias, activation, y, dnnl::memory::data_type::f32);
}

void multiplyRowsOnThisThread(const Bf16* x, std::int64_t rows, const PackedWeights& w, const float* bias,
                              Activation activation, Bf16* y)
{
    multiplyRows(x, rows, w, bias, activation, y, dnnl::memory::data_type::bf16);
}

} // namespace kestrune::runtime

// The matrix-vector kernels built for AVX-512 (F, BW, VL, DQ) with FMA and F16C.
#include "runtime/compute/MatVecLevels.h"

// Everything MatVecKernels.h includes, included here first so that none of it is built for AVX-512.
#include "runtime/compute/Half.h"
#include "runtime/compute/MatVec.h"
#include "runtime/compute/RowGroups.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,fma,f16c")
// GCC 12's AVX-512 intrinsics start from deliberately undefined registers, which its own
// uninitialised-use analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace kestrune::runtime {
namespace {

struct Avx512 {
    using F = __m512;
    static constexpr int lanes = 16;

    static F zero() { return _mm512_setzero_ps(); }
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F broadcast(float v) { return _mm512_set1_ps(v); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F fma(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    static float sum(F v) { return _mm512_reduce_add_ps(v); }
    // out[k] = sum(ak): fold each to 128 bits side by side, then sum within each 128-bit lane.
    static void sum4(F a0, F a1, F a2, F a3, float* out)
    {
        const F x = _mm512_add_ps(_mm512_shuffle_f32x4(a0, a1, 0x44), _mm512_shuffle_f32x4(a0, a1, 0xee));
        const F y = _mm512_add_ps(_mm512_shuffle_f32x4(a2, a3, 0x44), _mm512_shuffle_f32x4(a2, a3, 0xee));
        F z = _mm512_add_ps(_mm512_shuffle_f32x4(x, y, 0x88), _mm512_shuffle_f32x4(x, y, 0xdd));
        z = _mm512_add_ps(z, _mm512_permute_ps(z, 0x4e));
        z = _mm512_add_ps(z, _mm512_permute_ps(z, 0xb1));
        _mm_storeu_ps(out, _mm512_castps512_ps128(_mm512_maskz_compress_ps(0x1111, z)));
    }

    static float half(const std::byte* p)
    {
        std::uint16_t h;
        std::memcpy(&h, p, 2);
        return _cvtsh_ss(h);
    }
    // 16 signed bytes → 16 floats.
    static F ints(__m128i q) { return _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(q)); }
    static __m128i bytes(const std::byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

    template <TensorType type>
    static F loadStored(const std::byte* p)
    {
        if constexpr (type == TensorType::F16)
            return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        else
            return _mm512_loadu_ps(reinterpret_cast<const float*>(p));
    }

    template <TensorType type>
    static void widen(const std::byte* p, F* out)
    {
        if constexpr (type == TensorType::F32 || type == TensorType::F16) {
            out[0] = loadStored<type>(p);
            out[1] = loadStored<type>(p + 16 * blockBytes(type));
        } else if constexpr (type == TensorType::Q8_0) {
            const F d = broadcast(half(p));
            out[0] = _mm512_mul_ps(ints(bytes(p + 2)), d);
            out[1] = _mm512_mul_ps(ints(bytes(p + 18)), d);
        } else {
            constexpr bool withMin = type == TensorType::Q5_1;
            constexpr int header = withMin ? 4 : 2;
            const float scale = half(p);
            const F d = broadcast(scale);
            const F offset = broadcast(withMin ? half(p + 2) : -16.0f * scale);
            std::uint32_t high;
            std::memcpy(&high, p + header, 4);
            const __m128i nibbles = bytes(p + header + 4);
            const __m128i low4 = _mm_set1_epi8(0x0f), fifth = _mm_set1_epi8(16);
            __m128i lo = _mm_and_si128(nibbles, low4);
            __m128i hi = _mm_and_si128(_mm_srli_epi16(nibbles, 4), low4);
            lo = _mm_mask_add_epi8(lo, static_cast<__mmask16>(high), lo, fifth);
            hi = _mm_mask_add_epi8(hi, static_cast<__mmask16>(high >> 16), hi, fifth);
            out[0] = _mm512_fmadd_ps(ints(lo), d, offset);
            out[1] = _mm512_fmadd_ps(ints(hi), d, offset);
        }
    }
};

} // namespace
} // namespace kestrune::runtime

#include "runtime/compute/MatVecKernels.h"

namespace kestrune::runtime {

const MatVecKernelSet avx512Kernels{&matVecWith<Avx512>, &weightedRowSumWith<Avx512>, nullptr, &widenRowWith<Avx512>};

} // namespace kestrune::runtime

#pragma GCC diagnostic pop
#pragma GCC pop_options

#pragma once

// The AVX2 register operations of the matrix-vector kernels. Included inside a `#pragma GCC
// target` region that enables at least AVX2, FMA and F16C (MatVecAvx2.cpp, MatVecVnni.cpp).

namespace kestrune::runtime {
namespace {

struct Avx2 {
    using F = __m256;
    static constexpr int lanes = 8;

    static F zero() { return _mm256_setzero_ps(); }
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F broadcast(float v) { return _mm256_set1_ps(v); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static float sum(F v)
    {
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_movehdup_ps(s));
        return _mm_cvtss_f32(s);
    }

    static void sum4(F a0, F a1, F a2, F a3, float* out)
    {
        const F pairs = _mm256_hadd_ps(_mm256_hadd_ps(a0, a1), _mm256_hadd_ps(a2, a3));
        _mm_storeu_ps(out, _mm_add_ps(_mm256_castps256_ps128(pairs), _mm256_extractf128_ps(pairs, 1)));
    }

    static float half(const std::byte* p)
    {
        std::uint16_t h;
        std::memcpy(&h, p, 2);
        return _cvtsh_ss(h);
    }
    // The low 8 signed bytes → 8 floats.
    static F ints(__m128i q) { return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(q)); }
    static __m128i bytes(const std::byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

    // Byte k of the result is 16 where bit k of `bits` is set, else 0.
    static __m128i fifthBits(std::uint32_t bits)
    {
        const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)),
                                                _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
        const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
        const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
        return _mm_and_si128(set, _mm_set1_epi8(16));
    }

    // The 32 five-bit values (0 … 31) of a Q5 block from its high bits and nibbles at p: elements
    // 0–15 in lo, 16–31 in hi.
    static void fiveBitValues(const std::byte* p, __m128i& lo, __m128i& hi)
    {
        std::uint32_t high;
        std::memcpy(&high, p, 4);
        const __m128i nibbles = bytes(p + 4);
        const __m128i low4 = _mm_set1_epi8(0x0f);
        lo = _mm_or_si128(_mm_and_si128(nibbles, low4), fifthBits(high & 0xffffu));
        hi = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(nibbles, 4), low4), fifthBits(high >> 16));
    }

    // The 32 stored values of a block as bytes: signed for Q8_0, 0 … 31 for Q5_0 and Q5_1.
    template <TensorType type>
    static __m256i blockValues(const std::byte* p)
    {
        if constexpr (type == TensorType::Q8_0) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
        } else {
            __m128i lo, hi;
            fiveBitValues(p + (type == TensorType::Q5_1 ? 4 : 2), lo, hi);
            return _mm256_set_m128i(hi, lo);
        }
    }

    // Sums of four products of unsigned bytes u and signed bytes s in each 32-bit lane (no pair
    // of products here can overflow 16 bits: |u| ≤ 128, |s| ≤ 127).
    static __m256i dot(__m256i u, __m256i s)
    {
        return _mm256_madd_epi16(_mm256_maddubs_epi16(u, s), _mm256_set1_epi16(1));
    }

    // add + dot(u, s).
    static __m256i dotAdd(__m256i add, __m256i u, __m256i s) { return _mm256_add_epi32(add, dot(u, s)); }

    template <TensorType type>
    static F loadStored(const std::byte* p)
    {
        if constexpr (type == TensorType::F16)
            return _mm256_cvtph_ps(bytes(p));
        else
            return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
    }

    template <TensorType type>
    static void widen(const std::byte* p, F* out)
    {
        if constexpr (type == TensorType::F32 || type == TensorType::F16) {
            for (int k = 0; k < 4; ++k)
                out[k] = loadStored<type>(p + k * 8 * blockBytes(type));
        } else if constexpr (type == TensorType::Q8_0) {
            const F d = broadcast(half(p));
            const __m128i q0 = bytes(p + 2), q1 = bytes(p + 18);
            out[0] = _mm256_mul_ps(ints(q0), d);
            out[1] = _mm256_mul_ps(ints(_mm_srli_si128(q0, 8)), d);
            out[2] = _mm256_mul_ps(ints(q1), d);
            out[3] = _mm256_mul_ps(ints(_mm_srli_si128(q1, 8)), d);
        } else {
            constexpr bool withMin = type == TensorType::Q5_1;
            constexpr int header = withMin ? 4 : 2;
            const float scale = half(p);
            const F d = broadcast(scale);
            const F offset = broadcast(withMin ? half(p + 2) : -16.0f * scale);
            __m128i lo, hi;
            fiveBitValues(p + header, lo, hi);
            out[0] = _mm256_fmadd_ps(ints(lo), d, offset);
            out[1] = _mm256_fmadd_ps(ints(_mm_srli_si128(lo, 8)), d, offset);
            out[2] = _mm256_fmadd_ps(ints(hi), d, offset);
            out[3] = _mm256_fmadd_ps(ints(_mm_srli_si128(hi, 8)), d, offset);
        }
    }
};

} // namespace
} // namespace kestrune::runtime

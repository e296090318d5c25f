// The byte products of the matrix-vector kernels with AVX512-VNNI's VPDPBUSD on 256-bit registers
// (the float kernels of CPUs that have it are the AVX-512 ones).
#include "runtime/compute/MatVecLevels.h"

// Everything the kernel headers include, included here first so that none of it is built for
// these instruction sets.
#include "runtime/compute/Half.h"
#include "runtime/compute/MatVec.h"
#include "runtime/compute/RowGroups.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c,avx512f,avx512vl,avx512bw,avx512vnni")

#include "runtime/compute/MatVecAvx2Isa.h"

namespace kestrune::runtime {
namespace {

struct Vnni : Avx2 {
    static __m256i dot(__m256i u, __m256i s) { return _mm256_dpbusd_epi32(_mm256_setzero_si256(), u, s); }
    static __m256i dotAdd(__m256i add, __m256i u, __m256i s) { return _mm256_dpbusd_epi32(add, u, s); }

    // With AVX-512BW the fifth bits come straight from a mask register.
    template <TensorType type>
    static __m256i blockValues(const std::byte* p)
    {
        if constexpr (type == TensorType::Q8_0) {
            return Avx2::blockValues<type>(p);
        } else {
            const std::byte* packed = p + (type == TensorType::Q5_1 ? 4 : 2);
            std::uint32_t high;
            std::memcpy(&high, packed, 4);
            const __m128i nibbles = bytes(packed + 4);
            const __m256i both = _mm256_set_m128i(_mm_srli_epi16(nibbles, 4), nibbles);
            const __m256i low = _mm256_and_si256(both, _mm256_set1_epi8(0x0f));
            return _mm256_mask_add_epi8(low, static_cast<__mmask32>(high), low, _mm256_set1_epi8(16));
        }
    }
};

} // namespace
} // namespace kestrune::runtime

#include "runtime/compute/MatVecByteKernels.h"

namespace kestrune::runtime {

const MatVecKernelSet vnniKernels{nullptr, nullptr, &matVecBytesWith<Vnni>, nullptr};

} // namespace kestrune::runtime

#pragma GCC pop_options

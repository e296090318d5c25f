#include "runtime/compute/Bf16.h"

#include "runtime/compute/OneDnnThreads.h"
#include "runtime/compute/Precision.h"
#include "runtime/compute/VectorClones.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <bit>
#include <immintrin.h>
#include <map>
#include <tuple>
#include <unordered_map>

namespace kestrune::runtime {

namespace {

using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, bool, bool,
                       bool>;

const dnnl::engine& cpuEngine()
{
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

struct Descriptions {
    dnnl::memory::desc a, b, bias, c;
};

Descriptions describe(const Key& key)
{
    const auto [m, n, k, lda, ldb, ldc, bRowsAreK, withBias, accumulate] = key;
    using dt = dnnl::memory::data_type;
    return {dnnl::memory::desc({m, k}, dt::bf16, {lda, 1}),
            dnnl::memory::desc({k, n}, dt::bf16, bRowsAreK ? dnnl::memory::dims{ldb, 1} : dnnl::memory::dims{1, ldb}),
            withBias ? dnnl::memory::desc({1, n}, dt::f32, {n, 1}) : dnnl::memory::desc(),
            dnnl::memory::desc({m, n}, dt::f32, {ldc, 1})};
}

// Creating a primitive descriptor costs tens of microseconds even when oneDNN's own cache then
// hands back a built kernel; each thread keeps the few shapes it multiplies.
const dnnl::matmul& matmulFor(const Key& key, const Descriptions& d)
{
    thread_local std::map<Key, dnnl::matmul> primitives;
    if (const auto found = primitives.find(key); found != primitives.end())
        return found->second;
    if (primitives.size() >= 256)
        primitives.clear();
    dnnl::primitive_attr attr;
    if (std::get<8>(key)) {
        dnnl::post_ops ops;
        ops.append_sum(1.0f);
        attr.set_post_ops(ops);
    }
    const dnnl::matmul::desc desc = std::get<7>(key) ? dnnl::matmul::desc(d.a, d.b, d.bias, d.c)
                                                     : dnnl::matmul::desc(d.a, d.b, d.c);
    return primitives.emplace(key, dnnl::matmul(dnnl::matmul::primitive_desc(desc, attr, cpuEngine()))).first->second;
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

void matmulBf16OnThisThread(std::int64_t m, std::int64_t n, std::int64_t k, const Bf16* a, std::int64_t lda,
                            const Bf16* b, std::int64_t ldb, bool bRowsAreK, const float* bias, bool accumulate,
                            float* c, std::int64_t ldc)
{
    if (m == 0 || n == 0)
        return;
    const OneDnnOnThisThread sequential;
    const Key key{m, n, k, lda, ldb, ldc, bRowsAreK, bias != nullptr, accumulate};
    const Descriptions d = describe(key);
    const dnnl::matmul& product = matmulFor(key, d);
    thread_local dnnl::stream stream(cpuEngine());
    const auto wrap = [](const dnnl::memory::desc& desc, const void* p) {
        return dnnl::memory(desc, cpuEngine(), const_cast<void*>(p));
    };
    std::unordered_map<int, dnnl::memory> args{
        {DNNL_ARG_SRC, wrap(d.a, a)}, {DNNL_ARG_WEIGHTS, wrap(d.b, b)}, {DNNL_ARG_DST, wrap(d.c, c)}};
    if (bias != nullptr)
        args.emplace(DNNL_ARG_BIAS, wrap(d.bias, bias));
    product.execute(stream, args);
    stream.wait();
}

} // namespace kestrune::runtime

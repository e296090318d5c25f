// Throughput of the runtime's compute layer against the machine's own peak: oneDNN's f32 GEMM on
// large square matrices, measured first in the same run. Every matrix product of the layer runs
// through that GEMM (F16 and quantised weights are widened panel by panel), so its peak is the
// reference for every weight type.
#include "runtime/compute/Attention.h"
#include "runtime/compute/Gemm.h"
#include "runtime/compute/Half.h"
#include "runtime/compute/Linear.h"
#include "runtime/compute/ByteCache.h"
#include "runtime/whisper/LogMel.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <string>
#include <fstream>
#include <random>
#include <unistd.h>
#include <vector>

using namespace kestrune::runtime;
using namespace kestrune::bench;

namespace {

// Random stored weights of the given type: valid blocks with small scales.
std::vector<std::byte> randomWeights(TensorType type, std::int64_t out, std::int64_t in, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::size_t rowBytes = static_cast<std::size_t>(in / blockLength(type)) * blockBytes(type);
    std::vector<std::byte> bytes(rowBytes * static_cast<std::size_t>(out));
    for (auto& b : bytes)
        b = static_cast<std::byte>(byte(rng));
    // Make every scale (and every F16 value) a sane half so no NaN or infinity appears.
    const std::int64_t units = out * in / blockLength(type);
    for (std::int64_t u = 0; u < units; ++u) {
        std::byte* p = bytes.data() + static_cast<std::size_t>(u) * blockBytes(type);
        const std::uint16_t h = floatToHalf(type == TensorType::F16 ? 0.05f : 0.001f);
        if (type == TensorType::F32) {
            const float f = 0.05f;
            std::memcpy(p, &f, 4);
        } else {
            std::memcpy(p, &h, 2);
            if (type == TensorType::Q5_1)
                std::memcpy(p + 2, &h, 2);
        }
    }
    return bytes;
}

TensorView matrixView(TensorType type, std::int64_t out, std::int64_t in, const std::vector<std::byte>& bytes)
{
    TensorView view;
    view.type = type;
    view.nDims = 2;
    view.ne[0] = in;
    view.ne[1] = out;
    view.data = bytes.data();
    view.nbytes = bytes.size();
    return view;
}

void BM_PeakSgemm(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const auto a = randomFloats(static_cast<std::size_t>(n * n), 1);
    const auto b = randomFloats(static_cast<std::size_t>(n * n), 2);
    std::vector<float> c(static_cast<std::size_t>(n * n));
    const CpuClock cpu;
    for (auto _ : state) {
        gemm(false, false, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
        benchmark::DoNotOptimize(c.data());
    }
    setRateCounters(state, 2.0 * static_cast<double>(n * n * n), cpu);
}
BENCHMARK(BM_PeakSgemm)->Arg(1024)->Arg(2048)->Arg(3072)->Unit(benchmark::kMillisecond)->UseRealTime();

// Linear layers: rows × in → out, then the weight type and 1 for the fast precision.
void BM_Linear(benchmark::State& state)
{
    const std::int64_t rows = state.range(0), in = state.range(1), out = state.range(2);
    const auto type = static_cast<TensorType>(state.range(3));
    const Precision precision = state.range(4) != 0 ? Precision::fast : Precision::exact;
    state.SetLabel(std::string(tensorTypeName(type)) + (precision == Precision::fast ? " fast" : " exact"));
    const auto weights = randomWeights(type, out, in, 3);
    const auto bias = randomFloats(static_cast<std::size_t>(out), 4);
    const auto x = randomFloats(static_cast<std::size_t>(rows * in), 5);
    std::vector<float> y(static_cast<std::size_t>(rows * out), 0.0f);
    // What preparing the layer and one call add to the resident set beyond the stored weights
    // (the layer keeps no copy; the call's scratch panel is freed again).
    const double before = residentMegabytes();
    const Linear layer(matrixView(type, out, in, weights), bias.data());
    layer.forward(x.data(), rows, y.data(), precision);
    state.counters["rss_growth_MB"] = residentMegabytes() - before;
    state.counters["weights_MB"] = static_cast<double>(weights.size()) / 1e6;
    const CpuClock cpu;
    for (auto _ : state) {
        layer.forward(x.data(), rows, y.data(), precision);
        benchmark::DoNotOptimize(y.data());
    }
    setRateCounters(state, 2.0 * static_cast<double>(rows * in * out), cpu);
    state.counters["weight_GB/s"] = benchmark::Counter(
        static_cast<double>(weights.size()) * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void linearShapes(benchmark::internal::Benchmark* b)
{
    const std::int64_t types[] = {0, 1, 8, 6};
    const std::int64_t shapes[][3] = {
        {1500, 512, 512}, {1500, 512, 2048}, {1500, 2048, 512},       // base.en encoder, 30 s
        {1500, 1280, 1280}, {1500, 1280, 5120}, {1500, 5120, 1280},   // large-v3-turbo encoder
        {1, 512, 2048}, {1, 512, 51864},                              // one decoded token (base.en)
    };
    for (const auto& s : shapes)
        for (std::int64_t t : types) {
            b->Args({s[0], s[1], s[2], t, 0});
            // One row with block weights takes byte products on the fast path.
            if (s[0] == 1 && t != 0 && t != 1)
                b->Args({s[0], s[1], s[2], t, 1});
        }
    // The fast path where it matters most: the turbo encoder (Q5_0) and Parakeet's layers on 5 s
    // and 11 s of audio (Q8_0).
    for (const auto& s : shapes)
        if (s[0] > 1 && s[1] >= 1280)
            b->Args({s[0], s[1], s[2], 6, 1});
    for (const std::int64_t rows : {63, 138})
        for (const auto& [in, out] : {std::pair{1024, 4096}, std::pair{4096, 1024}, std::pair{1024, 1024}})
            for (const std::int64_t fast : {0, 1})
                b->Args({rows, in, out, 8, fast});
}
BENCHMARK(BM_Linear)->Apply(linearShapes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The matrix work of a whole 30 s encoder pass at base.en size (6 layers of d = 512, 8 heads,
// 4× MLP): every projection plus the attention products.
void BM_EncoderMatrixWork(benchmark::State& state)
{
    const std::int64_t rows = 1500, d = state.range(0), heads = state.range(1), layers = state.range(2);
    const auto type = static_cast<TensorType>(state.range(3));
    state.SetLabel(tensorTypeName(type));
    const auto square = randomWeights(type, d, d, 6);
    const auto up = randomWeights(type, 4 * d, d, 7);
    const auto down = randomWeights(type, d, 4 * d, 8);
    const auto bias = randomFloats(static_cast<std::size_t>(4 * d), 9);
    const Linear projection(matrixView(type, d, d, square), bias.data());
    const Linear fc1(matrixView(type, 4 * d, d, up), bias.data());
    const Linear fc2(matrixView(type, d, 4 * d, down), bias.data());
    const auto x = randomFloats(static_cast<std::size_t>(rows * d), 10);
    std::vector<float> q(x.size()), k(x.size()), v(x.size()), attended(x.size()), hidden(x.size() * 4), y(x.size());
    const CpuClock cpu;
    for (auto _ : state) {
        for (std::int64_t l = 0; l < layers; ++l) {
            projection.forward(x.data(), rows, q.data());
            projection.forward(x.data(), rows, k.data());
            projection.forward(x.data(), rows, v.data());
            multiHeadAttention({q.data(), d}, {k.data(), d}, {v.data(), d}, {rows, rows, heads, d, false},
                               attended.data(), d);
            projection.forward(attended.data(), rows, y.data());
            fc1.forward(y.data(), rows, hidden.data());
            fc2.forward(hidden.data(), rows, y.data());
        }
        benchmark::DoNotOptimize(y.data());
    }
    const double perLayer = 2.0 * rows * (4.0 * d * d + 8.0 * d * d) + 2.0 * 2.0 * rows * rows * d;
    setRateCounters(state, perLayer * static_cast<double>(layers), cpu);
}
BENCHMARK(BM_EncoderMatrixWork)
    ->Args({512, 8, 6, 1})
    ->Args({512, 8, 6, 6})
    ->Args({512, 8, 6, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Self-attention over a 30 s window (1500 positions), heads of 64; then 1 for the fast precision.
void BM_Attention(benchmark::State& state)
{
    const std::int64_t rows = 1500, d = state.range(0), heads = d / 64;
    const Precision precision = state.range(1) != 0 ? Precision::fast : Precision::exact;
    state.SetLabel(precision == Precision::fast ? "fast" : "exact");
    const auto q = randomFloats(static_cast<std::size_t>(rows * d), 12);
    const auto k = randomFloats(q.size(), 13);
    const auto v = randomFloats(q.size(), 14);
    std::vector<float> out(q.size());
    const CpuClock cpu;
    for (auto _ : state) {
        multiHeadAttention({q.data(), d}, {k.data(), d}, {v.data(), d}, {rows, rows, heads, d, false}, out.data(), d,
                           precision);
        benchmark::DoNotOptimize(out.data());
    }
    setRateCounters(state, 4.0 * rows * rows * d, cpu);
}
BENCHMARK(BM_Attention)
    ->Args({512, 0})
    ->Args({1280, 0})
    ->Args({1280, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One decoding step's cross-attention: a single query against a 30 s window of keys and values
// cached head by head (float16 rows, or bytes where the CPU has the kernels), for `layers` layers
// in turn, as in base.en.
void BM_CrossAttentionStep(benchmark::State& state)
{
    const std::int64_t frames = 1500, d = 512, heads = 8, dh = d / heads, layers = state.range(0);
    const bool bytes = state.range(1) != 0;
    state.SetLabel(bytes ? "bytes" : "f16 rows");
    if (bytes && !byteCacheRuns()) {
        state.SkipWithError("this CPU has no kernels for a byte cache");
        return;
    }
    const std::int64_t capacity = bytes ? byteCacheCapacity(frames) : frames;
    const std::size_t layerBytes = bytes ? static_cast<std::size_t>(heads) * byteCacheHeadBytes(capacity, dh)
                                         : static_cast<std::size_t>(capacity * d) * 2;
    std::vector<std::byte> cache(2 * layerBytes * static_cast<std::size_t>(layers));
    const auto values = randomFloats(static_cast<std::size_t>(frames * d), 21);
    for (std::size_t at = 0; at < cache.size(); at += layerBytes) {
        std::byte* part = cache.data() + at;
        for (std::int64_t h = 0; h < heads; ++h) {
            const std::size_t head = static_cast<std::size_t>(h) * layerBytes / heads;
            if (!bytes)
                for (std::int64_t j = 0; j < frames; ++j)
                    floatToHalfRow(values.data() + j * d + h * dh,
                                   reinterpret_cast<std::uint16_t*>(part + head) + j * dh, dh);
            else if (at / layerBytes % 2 == 0)
                storeByteKeys(values.data() + h * dh, frames, d, dh, 0, capacity, part + head);
            else
                storeByteValues(values.data() + h * dh, frames, d, dh, 0, capacity, part + head);
        }
    }
    const auto q = randomFloats(static_cast<std::size_t>(d), 22);
    std::vector<float> out(static_cast<std::size_t>(d));
    const AttentionShape shape{1, frames, heads, d, false};
    for (auto _ : state) {
        for (std::int64_t l = 0; l < layers; ++l) {
            const std::byte* k = cache.data() + 2 * static_cast<std::size_t>(l) * layerBytes;
            if (bytes)
                multiHeadAttention({q.data(), d}, ByteCacheHeads{k, k + layerBytes, capacity}, shape, out.data(), d);
            else
                multiHeadAttention({q.data(), d}, {TensorType::F16, k, frames}, {TensorType::F16, k + layerBytes, frames},
                                   shape, out.data(), d, Precision::fast);
        }
        benchmark::DoNotOptimize(out.data());
    }
    setStreamCounters(state, static_cast<double>(cache.size()));
}
BENCHMARK(BM_CrossAttentionStep)
    ->ArgsProduct({{1, 6}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();


void BM_LogMel30s(benchmark::State& state)
{
    const whisper::LogMel logMel(std::vector<float>(80 * whisper::frequencyBins, 0.01f), 80);
    const auto samples = randomFloats(static_cast<std::size_t>(whisper::chunkSamples), 11);
    const CpuClock cpu;
    for (auto _ : state)
        benchmark::DoNotOptimize(logMel.compute(samples));
    state.counters["cpu_ms"] = cpu.elapsed() * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LogMel30s)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}

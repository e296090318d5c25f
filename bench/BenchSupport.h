#pragma once

// What every runtime benchmark shares: the machine's own f32 GEMM peak, bfloat16 peak and
// streaming-read bandwidth measured in the same run, CPU-time accounting, resident memory, and
// rate counters against those peaks.
#include "runtime/compute/Bf16.h"
#include "runtime/compute/ThreadScratch.h"
#include "runtime/compute/Gemm.h"
#include "runtime/compute/Precision.h"
#include "runtime/memory/PageBuffer.h"
#include "runtime/parallel/WorkerPool.h"

#include <benchmark/benchmark.h>
#include <dnnl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <immintrin.h>
#include <numeric>
#include <random>
#include <unistd.h>
#include <vector>

namespace kestrune::bench {

inline double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Process CPU time spent inside the benchmark loop (one per benchmark run).
class CpuClock {
public:
    CpuClock() : start_(processCpuSeconds()) {}
    double elapsed() const { return processCpuSeconds() - start_; }

private:
    double start_;
};

inline double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

inline std::vector<float> randomFloats(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = value(rng);
    return v;
}

// The peak per second of wall time and per second of process CPU time. A shared machine makes
// wall-time rates swing with the load of other programs; CPU-time rates (work per core-second
// actually received) stay comparable, and with one thread they are the kernel's true efficiency.
struct PeakRate {
    double gflops = 0.0;
    double cpuGflops = 0.0;
    double bf16Gflops = 0.0;   // 0 where the CPU has no native bfloat16 products
    double readGBs = 0.0;      // streaming reads of a buffer far larger than the caches, all threads
};

inline PeakRate& peak()
{
    static PeakRate rate;
    return rate;
}

// Runs `once` several times and returns the best rate of `units / second`: the first runs also
// generate oneDNN's kernels, and on a shared machine any run may lose its core for a while.
template <class Once>
double bestRate(int runs, double units, Once once)
{
    double best = 0.0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        once();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, units / seconds);
    }
    return best;
}

// The sum of n floats (a multiple of 64) with AVX-512 loads where the CPU has them (sixteen running
// sums that vectorise elsewhere): the fastest a core streams memory, which is what the
// matrix-vector kernels are measured against.
__attribute__((target("avx512f"))) inline float streamingSumAvx512(const float* p, std::int64_t n)
{
    __m512 a = _mm512_setzero_ps(), b = a, c = a, d = a;
    for (std::int64_t i = 0; i < n; i += 64) {
        a = _mm512_add_ps(a, _mm512_loadu_ps(p + i));
        b = _mm512_add_ps(b, _mm512_loadu_ps(p + i + 16));
        c = _mm512_add_ps(c, _mm512_loadu_ps(p + i + 32));
        d = _mm512_add_ps(d, _mm512_loadu_ps(p + i + 48));
    }
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, _mm512_add_ps(_mm512_add_ps(a, b), _mm512_add_ps(c, d)));
    return std::accumulate(lanes, lanes + 16, 0.0f);
}

inline float streamingSum(const float* p, std::int64_t n)
{
    if (__builtin_cpu_supports("avx512f"))
        return streamingSumAvx512(p, n);
    float lanes[16] = {};
    for (std::int64_t i = 0; i < n; i += 16)
        for (int j = 0; j < 16; ++j)
            lanes[j] += p[i + j];
    return std::accumulate(lanes, lanes + 16, 0.0f);
}

// The f32 peak: oneDNN's GEMM on 2048² matrices, the better of oneDNN's own threading and ours.
// The bfloat16 peak: the same product in bfloat16 as the runtime's fastest bfloat16 product runs
// it (one operand packed beforehand for the CPU's kernels). The read bandwidth: summing 1 GiB in
// one contiguous share per runtime thread.
inline void measurePeak()
{
    const std::int64_t n = 2048;
    const auto a = randomFloats(static_cast<std::size_t>(n * n), 1);
    const auto b = randomFloats(static_cast<std::size_t>(n * n), 2);
    std::vector<float> c(static_cast<std::size_t>(n * n));
    const double flops = 2.0 * static_cast<double>(n * n * n);
    PeakRate& best = peak();
    for (int i = 0; i < 12; ++i) {
        const CpuClock cpu;
        const auto start = std::chrono::steady_clock::now();
        runtime::gemm(false, false, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best.gflops = std::max(best.gflops, flops / seconds / 1e9);
        best.cpuGflops = std::max(best.cpuGflops, flops / cpu.elapsed() / 1e9);
    }
    best.gflops = std::max(best.gflops, bestRate(6, flops / 1e9, [&] {
        dnnl_sgemm('N', 'N', n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
    }));
    if (runtime::hasFastProducts()) {
        // As the fastest product runs: b packed once beforehand, panels of a taken as they lie.
        const std::int64_t panel = 256;
        runtime::Bf16* ab = runtime::alignedThreadScratch<runtime::Bf16, 0>(a.size());
        runtime::floatToBf16(a.data(), ab, static_cast<std::int64_t>(a.size()));
        const runtime::PackedColumns bp = runtime::packColumns(
            b.data(), n, n, n, panel, runtime::alignedThreadScratch<std::byte, 0>(runtime::packedColumnsBytes(n, n, panel)));
        best.bf16Gflops = bestRate(12, flops / 1e9, [&] {
            runtime::parallelFor(n / panel, [&](std::int64_t p) {
                runtime::multiplyPackedOnThisThread(ab + p * panel * n, panel, bp, nullptr, c.data() + p * panel, n);
            });
        });
    }
    // On huge pages, as the runtime holds its models: with 4 KB pages the walks of the address
    // translation would be measured too.
    const std::size_t floats = std::size_t{1} << 28;
    runtime::PageBuffer<float> big(floats, runtime::Pages::now);
    const int threads = runtime::WorkerPool::shared().threads();
    std::vector<float> sums(static_cast<std::size_t>(threads));
    best.readGBs = bestRate(5, static_cast<double>(floats) * sizeof(float) / 1e9, [&] {
        // One contiguous share per thread, as a matrix-vector product streams its rows.
        runtime::parallelRanges(static_cast<std::int64_t>(floats), threads, 4096, [&](std::int64_t first, std::int64_t last) {
            sums[static_cast<std::size_t>(first * threads / static_cast<std::int64_t>(floats))] =
                streamingSum(big.data() + first, last - first);
        });
        benchmark::DoNotOptimize(sums.data());
    });
    benchmark::AddCustomContext("peak_sgemm_GFLOP/s", std::to_string(best.gflops));
    benchmark::AddCustomContext("peak_sgemm_GFLOP/cpu_s", std::to_string(best.cpuGflops));
    benchmark::AddCustomContext("peak_bf16_GFLOP/s", std::to_string(best.bf16Gflops));
    benchmark::AddCustomContext("read_bandwidth_GB/s", std::to_string(best.readGBs));
    benchmark::AddCustomContext("threads", std::to_string(runtime::WorkerPool::shared().threads()));
}

// Weight bytes streamed per second, and everything read (weights and `otherBytes`, such as
// cached keys and values) as a fraction of the measured read bandwidth.
inline void setStreamCounters(benchmark::State& state, double weightBytes, double otherBytes = 0.0)
{
    const double iterations = static_cast<double>(state.iterations());
    state.counters["weight_GB/s"] = benchmark::Counter(weightBytes * iterations / 1e9, benchmark::Counter::kIsRate);
    state.counters["fraction_of_read_bandwidth"] = benchmark::Counter(
        (weightBytes + otherBytes) * iterations / 1e9 / peak().readGBs, benchmark::Counter::kIsRate);
}

inline void setRateCounters(benchmark::State& state, double flopsPerIteration, const CpuClock& cpu)
{
    const double flops = flopsPerIteration * static_cast<double>(state.iterations());
    state.counters["GFLOP/s"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsRate);
    state.counters["fraction_of_peak"] =
        benchmark::Counter(flops / 1e9 / peak().gflops, benchmark::Counter::kIsRate);
    const double cpuGflops = flops / 1e9 / cpu.elapsed();
    state.counters["GFLOP/cpu_s"] = cpuGflops;
    state.counters["cpu_fraction_of_peak"] = cpuGflops / peak().cpuGflops;
    if (peak().bf16Gflops > 0.0)
        state.counters["fraction_of_bf16_peak"] =
            benchmark::Counter(flops / 1e9 / peak().bf16Gflops, benchmark::Counter::kIsRate);
}

// A benchmark program's main: the peak first, then every registered benchmark.
inline int runBenchmarks(int argc, char** argv, void (*registerMore)() = nullptr)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    measurePeak();
    if (registerMore)
        registerMore();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kestrune::bench

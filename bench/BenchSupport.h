#pragma once

// What every runtime benchmark shares: the machine's own f32 GEMM peak measured in the same run,
// CPU-time accounting, resident memory, and rate counters against that peak.
#include "runtime/compute/Gemm.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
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
};

inline PeakRate& peak()
{
    static PeakRate rate;
    return rate;
}

// oneDNN's f32 GEMM on 2048² matrices, the best of several runs: the first ones also generate
// oneDNN's kernels, and on a shared machine any run may lose its core for a while.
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
    benchmark::AddCustomContext("peak_sgemm_GFLOP/s", std::to_string(best.gflops));
    benchmark::AddCustomContext("peak_sgemm_GFLOP/cpu_s", std::to_string(best.cpuGflops));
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

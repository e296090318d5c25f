// The Parakeet-TDT transcription of 5 s and 11 s of audio at the size of the published
// 0.6B model (24 layers, width 1024, 8 heads, feed-forward 4096, 128 mels, 8193 predictor
// labels, 640-wide LSTM and joint), on random weights stored as the published file stores them
// (Q8_0 matrices). Reported: seconds per transcription after warming up, and for the first
// transcription of a freshly started process (measured in a child process: kernels generated and
// weights paged in only by the model load's own warm-up), against each other and as the
// encoder's rate against the machine's own f32 GEMM peak measured at the start of the run.
// Also the memory a ten-minute recording takes beyond its samples, against a one-minute one, at
// the model's width with 2 of its 24 layers (layers run one after another on the same buffers, so
// the depth changes the time and the weights' size, not the working memory).
#include "runtime/ggml/ParakeetFile.h"
#include "runtime/parakeet/ParakeetModel.h"

#include "BenchSupport.h"
#include "RandomParakeetModel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kestrune::runtime;
using namespace kestrune::runtime::parakeet;
using namespace kestrune::bench;
using namespace kestrune::bench::parakeetTdt;

namespace {

std::shared_ptr<const ModelBytes> randomModel(std::int32_t layers = allLayers)
{
    return ModelBytes::fromBuffer(randomParakeetBytes(layers));
}

// Loading as the engine does: parse, build, warm up.
std::unique_ptr<ParakeetModel> loadModel(std::shared_ptr<const ModelBytes> bytes)
{
    auto model = std::make_unique<ParakeetModel>(ParakeetFile::parse(std::move(bytes)), Precision::fast);
    model->warmUp();
    return model;
}

const ParakeetModel& sharedModel()
{
    static const std::unique_ptr<ParakeetModel> model = loadModel(randomModel());
    return *model;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Speech-like input: a few tones under noise, with a syllable-rate envelope.
std::vector<float> audio(int seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds) * sampleRate);
    XorShift random;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * 3.14159265358979 * 4 * t);
        const double tones = std::sin(2 * 3.14159265358979 * 220 * t) + 0.5 * std::sin(2 * 3.14159265358979 * 1330 * t);
        const double noise = static_cast<double>(random.next() % 2001) / 1000.0 - 1.0;
        samples[i] = static_cast<float>(0.1 * envelope * tones + 0.01 * noise);
    }
    return samples;
}

// Seconds per warm transcription, of wall time and of process CPU time, by audio length. On a
// shared machine the CPU-time ratio of the first call to a warm one is the one to trust.
struct Warm {
    double wall = 0, cpu = 0;
};

std::map<int, Warm>& warmSeconds()
{
    static std::map<int, Warm> seconds;
    return seconds;
}

void BM_ParakeetWarm(benchmark::State& state, int seconds)
{
    const ParakeetModel& model = sharedModel();
    const auto samples = audio(seconds);
    const CpuClock cpu;
    std::size_t tokens = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tokens = model.transcribe(samples).tokens.size();
        total += secondsSince(start);
    }
    setRateCounters(state, encoderFlops(seconds), cpu);
    const auto iterations = static_cast<double>(state.iterations());
    warmSeconds()[seconds] = {total / iterations, cpu.elapsed() / iterations};
    state.counters["cpu_s"] = cpu.elapsed() / iterations;
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["resident_MB"] = residentMegabytes();
}

// The first line a child copy of this program prints when started with `flag`; empty when none.
std::string childLine(const std::string& flag)
{
    const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " " + flag;
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return {};
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, child) != nullptr;
    pclose(child);
    return read ? line : "";
}

// The first transcription of a fresh process, measured by a child copy of this program.
void BM_ParakeetFirstCall(benchmark::State& state, int seconds)
{
    double load = 0, first = 0, firstCpu = 0;
    for (auto _ : state) {
        const std::string line = childLine("--parakeet-first-call=" + std::to_string(seconds));
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &load, &first, &firstCpu) != 3) {
            state.SkipWithError("the child process gave no timing");
            return;
        }
        state.SetIterationTime(first);
    }
    state.counters["load_s"] = load;
    state.counters["first_call_s"] = first;
    state.counters["first_call_cpu_s"] = firstCpu;
    if (warmSeconds().contains(seconds)) {
        state.counters["first_over_warm"] = first / warmSeconds()[seconds].wall;
        state.counters["first_over_warm_cpu"] = firstCpu / warmSeconds()[seconds].cpu;
    }
}

int firstCallChild(int seconds)
{
    const auto samples = audio(seconds);
    auto bytes = randomModel();
    auto start = std::chrono::steady_clock::now();
    const auto model = loadModel(std::move(bytes));
    const double load = secondsSince(start);
    start = std::chrono::steady_clock::now();
    const CpuClock cpu;
    model->transcribe(samples);
    std::printf("%.6f %.6f %.6f\n", load, secondsSince(start), cpu.elapsed());
    return 0;
}

// The highest resident memory of this process so far, in MB.
double peakResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1000.0;
    }
    return 0;
}

constexpr std::int32_t longRecordingLayers = 2;

// A child process, so that its peak is this recording's own: the samples and the loaded model
// first, then the growth of the peak while the recording is transcribed.
int longRecordingChild(int seconds)
{
    const auto samples = audio(seconds);
    const auto model = loadModel(randomModel(longRecordingLayers));
    const double before = peakResidentMegabytes();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t tokens = model->transcribe(samples).tokens.size();
    std::printf("%.6f %.3f %.3f %zu\n", secondsSince(start), before, peakResidentMegabytes(), tokens);
    return 0;
}

void BM_ParakeetLongRecording(benchmark::State& state, int seconds)
{
    double elapsed = 0, before = 0, after = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        const std::string line = childLine("--parakeet-long-recording=" + std::to_string(seconds));
        if (std::sscanf(line.c_str(), "%lf %lf %lf %zu", &elapsed, &before, &after, &tokens) != 4) {
            state.SkipWithError("the child process gave no measurement");
            return;
        }
        state.SetIterationTime(elapsed);
    }
    state.counters["layers"] = longRecordingLayers;
    state.counters["peak_before_MB"] = before;
    state.counters["peak_growth_MB"] = after - before;
    state.counters["samples_MB"] = seconds * sampleRate * sizeof(float) / 1e6;
    state.counters["tokens"] = static_cast<double>(tokens);
}

void registerAll()
{
    for (const int seconds : {5, 11}) {
        const std::string name = std::to_string(seconds) + "s";
        benchmark::RegisterBenchmark(("ParakeetWarm/" + name).c_str(), BM_ParakeetWarm, seconds)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark(("ParakeetFirstCall/" + name).c_str(), BM_ParakeetFirstCall, seconds)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
    for (const int seconds : {60, 600})
        benchmark::RegisterBenchmark(("ParakeetLongRecording/" + std::to_string(seconds) + "s").c_str(),
                                     BM_ParakeetLongRecording, seconds)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string childFlag = "--parakeet-first-call=";
    if (argc == 2 && std::string(argv[1]).starts_with(childFlag))
        return firstCallChild(std::atoi(argv[1] + childFlag.size()));
    const std::string longFlag = "--parakeet-long-recording=";
    if (argc == 2 && std::string(argv[1]).starts_with(longFlag))
        return longRecordingChild(std::atoi(argv[1] + longFlag.size()));
    return runBenchmarks(argc, argv, registerAll);
}

// The Whisper model's encoder and one decoder step at the sizes of the published base.en and
// large-v3-turbo models, on random weights stored as F16, Q5_0 or Q8_0, and the first dictation
// after a load against a warm one. The encoder's rate is reported against the machine's own f32
// GEMM peak (and bfloat16 peak) measured at the start of the run, on the exact and the fast path;
// a decoder step reads every decoder weight once, so it is reported as the weight bytes it streams
// per second against the measured read bandwidth, over consecutive steps after 24 and after 256
// tokens.
#include "runtime/ggml/ModelBytes.h"
#include "runtime/ggml/WhisperFile.h"
#include "runtime/whisper/WhisperModel.h"
#include "runtime/whisper/WhisperRecognizer.h"

#include "BenchSupport.h"
#include "RandomWhisperModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kestrune::runtime;
using namespace kestrune::runtime::whisper;
using namespace kestrune::bench;

namespace {

constexpr TensorType weightTypes[] = {TensorType::F16, TensorType::Q5_0, TensorType::Q8_0};

const char* precisionName(Precision precision)
{
    return precision == Precision::fast ? "fast" : "exact";
}

// One model file at a time stays built: the large ones take gigabytes.
WhisperModel modelFor(const Dimensions& d, TensorType type, Precision precision)
{
    static std::shared_ptr<const ModelBytes> bytes;
    static std::string key;
    const std::string wanted = std::string(d.name) + tensorTypeName(type);
    if (key != wanted) {
        bytes.reset();
        bytes = ModelBytes::fromBuffer(randomModelBytes(d, type));
        key = wanted;
    }
    return WhisperModel(WhisperFile::parse(bytes), precision);
}

void BM_WhisperEncoder(benchmark::State& state, Dimensions d, TensorType type, Precision precision)
{
    const auto model = modelFor(d, type, precision);
    std::vector<float> mel(static_cast<std::size_t>(d.mels * model.melFrames()));
    XorShift random;
    for (float& v : mel)
        v = static_cast<float>(random.next() % 1000) * 1e-3f - 0.5f;
    const CpuClock cpu;
    for (auto _ : state)
        benchmark::DoNotOptimize(model.encode(mel));
    setRateCounters(state, encoderFlops(d), cpu);
    state.counters["resident_MB"] = residentMegabytes();
}

// Steps timed back to back per iteration, as a dictation decodes its tokens one after another.
constexpr int consecutiveSteps = 16;

// Decoding steps after `history` tokens are already in the self-attention cache: each iteration
// resets the decoder, feeds the history untimed (that prefill widens weights into scratch and
// evicts the caches), then times `consecutiveSteps` single-token steps. Time and rates are per step.
void BM_WhisperDecoderStep(benchmark::State& state, Dimensions d, TensorType type, Precision precision)
{
    const auto model = modelFor(d, type, precision);
    EncodedAudio audio{1500, d.textWidth, std::vector<float>(static_cast<std::size_t>(1500 * d.textWidth), 0.01f)};
    WhisperModel::Decoder decoder(model, audio);
    const std::vector<int> history(static_cast<std::size_t>(state.range(0)), 220);
    const int token[] = {220};
    double cpuSeconds = 0.0;
    for (auto _ : state) {
        decoder.reset();
        decoder.advance(history);
        const CpuClock cpu;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < consecutiveSteps; ++i)
            benchmark::DoNotOptimize(decoder.advance(token).data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuSeconds += cpu.elapsed();
        state.SetIterationTime(seconds / consecutiveSteps);
    }
    setStreamCounters(state, decoderWeightBytes(d, type), decoderAudioCacheBytes(d, audio.frames, precision));
    // CPU time of all threads per step: on a busy machine the steady figure.
    state.counters["cpu_ms"] = cpuSeconds * 1e3 / static_cast<double>(state.iterations() * consecutiveSteps);
    state.counters["resident_MB"] = residentMegabytes();
}

// Process CPU seconds (all threads) the work takes: steadier than wall time on a shared machine.
double cpuSecondsOf(const std::function<void()>& work)
{
    const double start = processCpuSeconds();
    work();
    return processCpuSeconds() - start;
}

// The first dictation after a load against a warm one, with and without the load's pre-warming.
// The base.en-sized model is written to a file once and mapped afresh for every load, as the
// program loads it; a dictation is 5 s of audio decoded in one pass of 8 tokens. Reported as
// ratios of CPU time to the warm dictation measured in the same iteration; the time is the CPU
// time of the first dictation after a pre-warmed load.
void BM_WhisperFirstDictation(benchmark::State& state)
{
    const std::string path = randomModelFile(baseEn, TensorType::F16).string();
    const std::vector<float> audio = randomFloats(5 * 16000, 7);
    DecodingOptions options;
    options.temperatureFallbackCount = 0;
    options.sampleLength = 8;
    double coldOverWarm = 0, prewarmedOverWarm = 0, prewarmSeconds = 0, worstCold = 0, worstPrewarmed = 0;
    for (auto _ : state) {
        const WhisperRecognizer cold(path);
        const double coldFirst = cpuSecondsOf([&] { cold.transcribe(audio, options, false); });
        const double warm = cpuSecondsOf([&] { cold.transcribe(audio, options, false); });

        const WhisperRecognizer prewarmed(path);
        prewarmSeconds += cpuSecondsOf([&] { prewarmed.prewarm(); });
        const double prewarmedFirst = cpuSecondsOf([&] { prewarmed.transcribe(audio, options, false); });
        state.SetIterationTime(prewarmedFirst);
        coldOverWarm += coldFirst / warm;
        prewarmedOverWarm += prewarmedFirst / warm;
        worstCold = std::max(worstCold, coldFirst / warm);
        worstPrewarmed = std::max(worstPrewarmed, prewarmedFirst / warm);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["first_unwarmed_over_warm"] = coldOverWarm / n;
    state.counters["first_prewarmed_over_warm"] = prewarmedOverWarm / n;
    // The worst iteration is the process's first, which also pays for starting the thread pool.
    state.counters["worst_unwarmed_over_warm"] = worstCold;
    state.counters["worst_prewarmed_over_warm"] = worstPrewarmed;
    state.counters["prewarm_cpu_ms"] = 1000 * prewarmSeconds / n;
}

void registerAll()
{
    benchmark::RegisterBenchmark("WhisperFirstDictation/base.en/F16", BM_WhisperFirstDictation)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
    for (const Dimensions& d : {baseEn, largeV3Turbo}) {
        for (const TensorType type : weightTypes) {
            for (const Precision precision : {Precision::exact, Precision::fast}) {
                const std::string suffix =
                    std::string(d.name) + "/" + tensorTypeName(type) + "/" + precisionName(precision);
                auto* encoder = benchmark::RegisterBenchmark(("WhisperEncoder/" + suffix).c_str(), BM_WhisperEncoder,
                                                             d, type, precision);
                encoder->Unit(benchmark::kMillisecond)->UseRealTime();
                if (d.audioLayers > 8)
                    encoder->Iterations(1);
                benchmark::RegisterBenchmark(("WhisperDecoderStep/" + suffix).c_str(), BM_WhisperDecoderStep, d, type,
                                             precision)
                    ->Arg(24)
                    ->Arg(256)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, registerAll);
}

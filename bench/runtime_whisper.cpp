// The Whisper model's encoder and one decoder step at the sizes of the published base.en and
// large-v3-turbo models, on random weights stored as F16, Q5_0 or Q8_0, and the first dictation
// after a load against a warm one. The encoder's rate is
// reported against the machine's own f32 GEMM peak measured at the start of the run; a decoder
// step reads every decoder weight once, so it is reported as the weight bytes it streams per second.
#include "runtime/compute/Gemm.h"
#include "runtime/compute/Half.h"
#include "runtime/ggml/WhisperFile.h"
#include "runtime/whisper/WhisperModel.h"
#include "runtime/whisper/WhisperRecognizer.h"

#include "BenchSupport.h"
#include "RandomContainer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kestrune::runtime;
using namespace kestrune::runtime::whisper;
using namespace kestrune::bench;

namespace {

struct Dimensions {
    const char* name;
    std::int32_t vocabulary, audioWidth, audioHeads, audioLayers, textWidth, textHeads, textLayers, mels;
};

constexpr Dimensions baseEn{"base.en", 51864, 512, 8, 6, 512, 8, 6, 80};
constexpr Dimensions largeV3Turbo{"large-v3-turbo", 51866, 1280, 20, 32, 1280, 20, 4, 128};
constexpr TensorType weightTypes[] = {TensorType::F16, TensorType::Q5_0, TensorType::Q8_0};

void writeAttention(ContainerWriter& w, const std::string& prefix, std::int32_t s, TensorType type)
{
    for (const char* p : {"query", "key", "value", "out"}) {
        w.tensor(prefix + "." + p + ".weight", type, {s, s});
        if (std::string(p) != "key")
            w.tensor(prefix + "." + p + ".bias", TensorType::F32, {s});
    }
}

void writeBlock(ContainerWriter& w, const std::string& prefix, std::int32_t s, bool cross, TensorType type)
{
    writeAttention(w, prefix + ".attn", s, type);
    w.tensor(prefix + ".attn_ln.weight", TensorType::F32, {s});
    w.tensor(prefix + ".attn_ln.bias", TensorType::F32, {s});
    if (cross) {
        writeAttention(w, prefix + ".cross_attn", s, type);
        w.tensor(prefix + ".cross_attn_ln.weight", TensorType::F32, {s});
        w.tensor(prefix + ".cross_attn_ln.bias", TensorType::F32, {s});
    }
    w.tensor(prefix + ".mlp.0.weight", type, {s, 4 * s});
    w.tensor(prefix + ".mlp.0.bias", TensorType::F32, {4 * s});
    w.tensor(prefix + ".mlp.2.weight", type, {4 * s, s});
    w.tensor(prefix + ".mlp.2.bias", TensorType::F32, {s});
    w.tensor(prefix + ".mlp_ln.weight", TensorType::F32, {s});
    w.tensor(prefix + ".mlp_ln.bias", TensorType::F32, {s});
}

// A complete model file in memory. The vocabulary is 256 damaged byte tokens, which the tokenizer
// restores from their order; no text is encoded here.
std::shared_ptr<const ModelBytes> randomModel(const Dimensions& d, TensorType type)
{
    ContainerWriter w;
    for (std::int32_t v : {0x67676d6c, d.vocabulary, 1500, d.audioWidth, d.audioHeads, d.audioLayers, 448,
                           d.textWidth, d.textHeads, d.textLayers, d.mels, 1})
        w.i32(v);
    w.i32(d.mels);
    w.i32(WhisperFile::melFrequencyBins);
    const std::vector<float> filters(static_cast<std::size_t>(d.mels * WhisperFile::melFrequencyBins), 0.01f);
    w.raw(filters.data(), filters.size() * 4);
    w.i32(256);
    for (int i = 0; i < 256; ++i) {
        w.i32(3);
        w.raw("\xef\xbf\xbd", 3);
    }
    const std::int32_t a = d.audioWidth, t = d.textWidth;
    w.tensor("encoder.positional_embedding", TensorType::F32, {a, 1500});
    w.tensor("encoder.conv1.weight", TensorType::F16, {3, d.mels, a});
    w.tensor("encoder.conv1.bias", TensorType::F32, {1, a});
    w.tensor("encoder.conv2.weight", TensorType::F16, {3, a, a});
    w.tensor("encoder.conv2.bias", TensorType::F32, {1, a});
    for (int i = 0; i < d.audioLayers; ++i)
        writeBlock(w, "encoder.blocks." + std::to_string(i), a, false, type);
    w.tensor("encoder.ln_post.weight", TensorType::F32, {a});
    w.tensor("encoder.ln_post.bias", TensorType::F32, {a});
    w.tensor("decoder.positional_embedding", TensorType::F32, {t, 448});
    w.tensor("decoder.token_embedding.weight", type, {t, d.vocabulary});
    for (int i = 0; i < d.textLayers; ++i)
        writeBlock(w, "decoder.blocks." + std::to_string(i), t, true, type);
    w.tensor("decoder.ln.weight", TensorType::F32, {t});
    w.tensor("decoder.ln.bias", TensorType::F32, {t});
    return ModelBytes::fromBuffer(std::move(w.bytes));
}

// One model at a time stays built: the large ones take gigabytes.
const WhisperModel& modelFor(const Dimensions& d, TensorType type)
{
    static std::unique_ptr<WhisperModel> model;
    static std::string key;
    const std::string wanted = std::string(d.name) + tensorTypeName(type);
    if (key != wanted) {
        model.reset();
        model = std::make_unique<WhisperModel>(WhisperFile::parse(randomModel(d, type)));
        key = wanted;
    }
    return *model;
}

double encoderFlops(const Dimensions& d)
{
    const double frames = 1500, s = d.audioWidth;
    const double front = 2.0 * 2 * frames * 3 * d.mels * s + 2.0 * frames * 3 * s * s;
    return front + d.audioLayers * (24.0 * frames * s * s + 4.0 * frames * frames * s);
}

void BM_WhisperEncoder(benchmark::State& state, Dimensions d, TensorType type)
{
    const auto& model = modelFor(d, type);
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

// One token through the decoder with 64 tokens already in the self-attention cache.
void BM_WhisperDecoderStep(benchmark::State& state, Dimensions d, TensorType type)
{
    const auto& model = modelFor(d, type);
    EncodedAudio audio{1500, d.textWidth, std::vector<float>(static_cast<std::size_t>(1500 * d.textWidth), 0.01f)};
    WhisperModel::Decoder decoder(model, audio);
    const std::vector<int> history(64, 220);
    decoder.feed(history);
    const int token[] = {220};
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.feed(token));
        state.PauseTiming();
        decoder.reset();
        decoder.feed(history);
        state.ResumeTiming();
    }
    const double s = d.textWidth;
    const double weights = (d.textLayers * 16.0 * s * s + s * d.vocabulary) * blockBytes(type) / blockLength(type);
    state.counters["weight_GB/s"] = benchmark::Counter(weights * static_cast<double>(state.iterations()) / 1e9,
                                                       benchmark::Counter::kIsRate);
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
    static const std::string path = [] {
        std::string name = "/tmp/kestrune-bench-whisper-XXXXXX";
        const int fd = ::mkstemp(name.data());
        const auto bytes = randomModel(baseEn, TensorType::F16);
        const auto data = bytes->bytes();
        std::size_t written = 0;
        while (fd >= 0 && written < data.size()) {
            const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        if (fd >= 0)
            ::close(fd);
        std::atexit([] { std::remove(path.c_str()); });
        return name;
    }();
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
            const std::string suffix = std::string(d.name) + "/" + tensorTypeName(type);
            auto* encoder = benchmark::RegisterBenchmark(("WhisperEncoder/" + suffix).c_str(), BM_WhisperEncoder, d, type);
            encoder->Unit(benchmark::kMillisecond)->UseRealTime();
            if (d.audioLayers > 8)
                encoder->Iterations(1);
            benchmark::RegisterBenchmark(("WhisperDecoderStep/" + suffix).c_str(), BM_WhisperDecoderStep, d, type)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, registerAll);
}

// The speaker-embedding network at the published model's width (ResNet34, channels 32/64/128/256,
// 256-float embeddings) on random weights: one clip's embedding, and the voice filter on dictations
// of 5 s and 30 s: the voice-activity model (the real Silero file of the test data) over the whole
// recording, then the diarizer as if all of it were speech (the most work a recording of that length
// can cause). Rates are the speaker network's multiply-adds (the voice-activity model adds under 1%)
// against the machine's own f32 GEMM peak, measured at the start of the run. A dictation's first run on a new length also builds oneDNN's
// kernels for its shapes: the "cold" variants measure that, the others run warm.
#include "runtime/speaker/Diarizer.h"
#include "runtime/speaker/Fbank.h"
#include "runtime/speaker/ResNetWeights.h"
#include "runtime/speaker/SpeakerNetwork.h"
#include "runtime/vad/SileroVad.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

using namespace kestrune::runtime::speaker;
using namespace kestrune::bench;

namespace {

constexpr std::int64_t publishedWidth = 32;
constexpr std::int64_t publishedEmbedding = 256;

void fill(std::vector<float>& values, std::size_t count, double deviation, std::mt19937& rng)
{
    std::normal_distribution<float> normal(0.0f, static_cast<float>(deviation));
    values.resize(count);
    for (float& v : values)
        v = normal(rng);
}

void fill(ConvWeights& conv, std::mt19937& rng)
{
    const auto fanIn = static_cast<double>(conv.in * conv.kernel * conv.kernel);
    fill(conv.weight, static_cast<std::size_t>(conv.out * conv.in * conv.kernel * conv.kernel), std::sqrt(2.0 / fanIn), rng);
    fill(conv.bias, static_cast<std::size_t>(conv.out), 0.1, rng);
}

const std::shared_ptr<const SpeakerNetwork>& publishedSizeNetwork()
{
    static const std::shared_ptr<const SpeakerNetwork> network = [] {
        std::mt19937 rng(20261214);
        ResNetWeights weights = ResNetWeights::architecture(publishedWidth, publishedEmbedding);
        fill(weights.stem, rng);
        for (ResidualBlockWeights& block : weights.blocks) {
            fill(block.conv1, rng);
            fill(block.conv2, rng);
            if (block.shortcut)
                fill(*block.shortcut, rng);
        }
        fill(weights.denseWeight, static_cast<std::size_t>(weights.embeddingSize * weights.statisticsSize),
             std::sqrt(1.0 / static_cast<double>(weights.statisticsSize)), rng);
        fill(weights.denseBias, static_cast<std::size_t>(weights.embeddingSize), 0.01, rng);
        fill(weights.meanVector, static_cast<std::size_t>(weights.embeddingSize), 0.02, rng);
        return std::make_shared<const SpeakerNetwork>(weights);
    }();
    return network;
}

// The Silero voice-activity model of the test data; absent when the test data is.
const kestrune::runtime::vad::SileroVad* voiceActivity()
{
    static const std::optional<kestrune::runtime::vad::SileroVad> model =
        []() -> std::optional<kestrune::runtime::vad::SileroVad> {
        const std::filesystem::path path = std::filesystem::path(KESTRUNE_TESTDATA_DIR) / "silero-vad-v6.2.0-ggml.bin";
        if (!std::filesystem::is_regular_file(path))
            return std::nullopt;
        return kestrune::runtime::vad::SileroVad::load(path);
    }();
    return model ? &*model : nullptr;
}

// Speech-like noise: the network's cost does not depend on what the samples hold.
std::vector<float> recording(double seconds)
{
    const auto samples = static_cast<std::size_t>(seconds * 16000.0);
    auto values = randomFloats(samples, 7);
    for (float& v : values)
        v *= 0.1f;
    return values;
}

void BM_ClipEmbedding(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.range(0)) / 10.0;
    const SpeakerNetwork& network = *publishedSizeNetwork();
    auto features = logMelFbank(recording(seconds));
    subtractBinMeans(features);
    benchmark::DoNotOptimize(network.embedding(features)); // builds the kernels for this length
    const CpuClock cpu;
    for (auto _ : state)
        benchmark::DoNotOptimize(network.embedding(features));
    const std::int64_t frames = fbankFrames(static_cast<std::int64_t>(seconds * 16000.0));
    setRateCounters(state, 2.0 * (network.trunkMultiplyAdds(frames) + network.denseMultiplyAdds()), cpu);
}
BENCHMARK(BM_ClipEmbedding)->Arg(15)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

void filter(benchmark::State& state, bool warm)
{
    const kestrune::runtime::vad::SileroVad* vad = voiceActivity();
    if (!vad) {
        state.SkipWithError("the voice-activity model of the test data (silero-vad-v6.2.0-ggml.bin) is absent");
        return;
    }
    const double seconds = static_cast<double>(state.range(0));
    const Diarizer diarizer(publishedSizeNetwork());
    const auto samples = recording(seconds);
    const std::vector<SpeechRegion> all = {{0, static_cast<std::int64_t>(samples.size())}};
    benchmark::DoNotOptimize(diarizer.diarize(samples, all));
    const auto windows = static_cast<double>(cutIntoWindows(all, 24000, 12000).size());
    // Cold runs see a length no earlier run had (one sample shorter each time).
    std::int64_t trim = 0;
    const CpuClock cpu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vad->speechProbabilities(samples));
        const std::vector<SpeechRegion> region = {{0, static_cast<std::int64_t>(samples.size()) - (warm ? 0 : 160 * ++trim)}};
        benchmark::DoNotOptimize(diarizer.diarize(samples, region));
    }
    const SpeakerNetwork& network = diarizer.network();
    const double multiplyAdds =
        network.trunkMultiplyAdds(fbankFrames(static_cast<std::int64_t>(samples.size()))) + windows * network.denseMultiplyAdds();
    setRateCounters(state, 2.0 * multiplyAdds, cpu);
    state.counters["windows"] = windows;
}

void BM_VoiceFilter(benchmark::State& state)
{
    filter(state, true);
}
BENCHMARK(BM_VoiceFilter)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VoiceFilterCold(benchmark::State& state)
{
    filter(state, false);
}
BENCHMARK(BM_VoiceFilterCold)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}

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
#include "RandomContainer.h"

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

namespace {

constexpr std::int32_t vocabulary = 8192, width = 1024, heads = 8, allLayers = 24, mels = 128, channels = 256,
                       kernel = 9, predictor = 640, jointWidth = 640, feedForward = 4096;
constexpr TensorType matrices = TensorType::Q8_0;

std::shared_ptr<const ModelBytes> randomModel(std::int32_t layers = allLayers)
{
    ContainerWriter w;
    for (std::int32_t v : {0x67676d6c, vocabulary, 5000, width, heads, layers, mels, 7, 512, 8, channels, kernel,
                           predictor, 2, 5, 10})
        w.i32(v);
    w.i32(mels);
    w.i32(257);
    for (int i = 0; i < mels * 257; ++i)
        w.f32(i % 257 == i / 257 + 1 ? 1.0f : 0.0f);
    w.i32(400);
    for (int i = 0; i < 400; ++i)
        w.f32(0.5f - 0.5f * static_cast<float>(std::cos(2.0 * 3.14159265358979 * i / 399)));
    for (std::uint32_t d : {0u, 1u, 2u, 3u, 4u})
        w.raw(&d, 4);
    w.i32(vocabulary);
    for (int i = 0; i < vocabulary; ++i) {
        const std::string piece = "\xe2\x96\x81" "w" + std::to_string(i);
        w.i32(static_cast<std::int32_t>(piece.size()));
        w.raw(piece.data(), piece.size());
    }

    const std::string pre = "encoder.pre_encode.";
    w.tensor(pre + "conv.0.weight", TensorType::F32, {3, 3, 1, channels});
    w.tensor(pre + "conv.0.bias", TensorType::F32, {channels});
    for (const char* depthwise : {"conv.2", "conv.5"}) {
        w.tensor(pre + depthwise + ".weight", TensorType::F32, {3, 3, 1, channels});
        w.tensor(pre + depthwise + ".bias", TensorType::F32, {channels});
    }
    for (const char* pointwise : {"conv.3", "conv.6"}) {
        w.tensor(pre + pointwise + ".weight", TensorType::F32, {1, 1, channels, channels});
        w.tensor(pre + pointwise + ".bias", TensorType::F32, {channels});
    }
    w.tensor(pre + "out.weight", matrices, {channels * 16, width});
    w.tensor(pre + "out.bias", TensorType::F32, {width});
    for (int i = 0; i < layers; ++i) {
        const std::string l = "encoder.layers." + std::to_string(i) + ".";
        for (const char* norm : {"norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"}) {
            w.constant(l + norm + ".weight", 1.0f, {width});
            w.tensor(l + norm + ".bias", TensorType::F32, {width});
        }
        for (const char* ff : {"feed_forward1", "feed_forward2"}) {
            w.tensor(l + ff + ".linear1.weight", matrices, {width, feedForward});
            w.tensor(l + ff + ".linear2.weight", matrices, {feedForward, width});
        }
        for (const char* projection : {"q", "k", "v", "out", "pos"})
            w.tensor(l + "self_attn.linear_" + projection + ".weight", matrices, {width, width});
        w.tensor(l + "self_attn.pos_bias_u", TensorType::F32, {width / heads, heads});
        w.tensor(l + "self_attn.pos_bias_v", TensorType::F32, {width / heads, heads});
        w.tensor(l + "conv.pointwise_conv1.weight", matrices, {width, 2 * width});
        w.tensor(l + "conv.depthwise_conv.weight", TensorType::F32, {kernel, width});
        w.constant(l + "conv.batch_norm.weight", 1.0f, {width});
        w.tensor(l + "conv.batch_norm.bias", TensorType::F32, {width});
        w.tensor(l + "conv.batch_norm.running_mean", TensorType::F32, {width});
        w.constant(l + "conv.batch_norm.running_var", 1.0f, {width});
        w.tensor(l + "conv.pointwise_conv2.weight", matrices, {width, width});
    }
    w.tensor("decoder.prediction.embed.weight", matrices, {predictor, vocabulary + 1});
    for (const char* k : {"0", "1"}) {
        const std::string lstm = "decoder.prediction.dec_rnn.lstm.";
        w.tensor(lstm + "weight_ih_l" + k, matrices, {predictor, 4 * predictor});
        w.tensor(lstm + "weight_hh_l" + k, matrices, {predictor, 4 * predictor});
        w.tensor(lstm + "bias_h_l" + k, TensorType::F32, {4 * predictor});
    }
    w.tensor("joint.pred.weight", matrices, {predictor, jointWidth});
    w.tensor("joint.pred.bias", TensorType::F32, {jointWidth});
    w.tensor("joint.enc.weight", matrices, {width, jointWidth});
    w.tensor("joint.enc.bias", TensorType::F32, {jointWidth});
    w.tensor("joint.joint_net.2.weight", matrices, {jointWidth, vocabulary + 1 + 5});
    w.tensor("joint.joint_net.2.bias", TensorType::F32, {vocabulary + 1 + 5});
    return ModelBytes::fromBuffer(std::move(w.bytes));
}

// Loading as the engine does: parse, build, warm up.
std::unique_ptr<ParakeetModel> loadModel(std::shared_ptr<const ModelBytes> bytes)
{
    auto model = std::make_unique<ParakeetModel>(ParakeetFile::parse(std::move(bytes)));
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

// The encoder's multiply-adds ×2 for `seconds` of audio: subsampling, and per layer the feed-
// forward halves, the projections (the positions' over 2T − 1 rows), the attention scores with
// their relative terms, and the convolution module.
double encoderFlops(int seconds)
{
    const double t0 = seconds * sampleRate / 160 + 1;
    const double t1 = std::floor((t0 - 1) / 2) + 1, t2 = std::floor((t1 - 1) / 2) + 1, t = std::floor((t2 - 1) / 2) + 1;
    const double c = channels, d = width;
    const double subsampling = 2.0 * t1 * 64 * c * 9 + 2.0 * t2 * 32 * c * (9 + c) + 2.0 * t * 16 * c * (9 + c) +
                               2.0 * t * 16 * c * d;
    const double layer = 2 * 2.0 * t * d * feedForward * 2 + 2.0 * t * d * d * 4 + 2.0 * (2 * t - 1) * d * d +
                         3 * 2.0 * t * t * d + 2.0 * t * d * 2 * d + 2.0 * t * d * kernel + 2.0 * t * d * d;
    return subsampling + allLayers * layer;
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

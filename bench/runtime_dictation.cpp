// How long does a user wait for the text? One dictation end to end through the on-device path:
// log-mel, encoder, the decoder's audio keys and values, the transcript prefix and a fixed
// 20-token greedy decode, for a 5 s and an 11 s recording (jfk.wav), with random weights at the
// published models' dimensions and stored types; and the same recordings through Parakeet-TDT.
// Each is reported in seconds and as a fraction of the machine's f32 (and bfloat16) peak
// measured at the start of the same run, together with
// the resident memory the loaded model adds as a multiple of its file's size, and the time of a
// dictation while another program keeps one CPU busy, as a multiple of the time without it.
#include "runtime/audio/Wav.h"
#include "runtime/parakeet/ParakeetModel.h"
#include "runtime/whisper/WhisperModel.h"

#include "BenchSupport.h"
#include "RandomParakeetModel.h"
#include "RandomWhisperModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <span>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace kestrune::runtime;
using namespace kestrune::runtime::whisper;
using namespace kestrune::bench;

namespace {

constexpr int decodedTokens = 20;

// One on-device recognizer at one model size. The benchmark times transcribe() on a warm model.
class DictationPath {
public:
    virtual ~DictationPath() = default;
    virtual std::uint64_t fileBytes() const = 0;
    // Transcribes 16 kHz mono samples; returns the floating-point operations it did.
    virtual double transcribe(std::span<const float> samples) = 0;
};

class WhisperDictation : public DictationPath {
public:
    WhisperDictation(const Dimensions& d, TensorType type, Precision precision)
        : d_(d)
        , path_(randomModelFile(d, type))
        , model_(WhisperModel::load(path_, precision))
        , prefix_(transcriptPrefix(model_.tokenizer(), model_.isMultilingual() ? "en" : ""))
    {
    }

    std::uint64_t fileBytes() const override { return std::filesystem::file_size(path_); }

    double transcribe(std::span<const float> samples) override
    {
        const EncodedAudio audio = model_.encode(model_.logMel(samples));
        WhisperModel::Decoder decoder(model_, audio);
        auto logits = decoder.advance(prefix_);
        for (int i = 0; i < decodedTokens; ++i) {
            const int next[] = {static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin())};
            logits = decoder.advance(next);
        }
        const double s = d_.textWidth, frames = 1500;
        const double crossKeysValues = d_.textLayers * 2.0 * 2.0 * frames * s * s;
        const double tokens = static_cast<double>(prefix_.size()) + decodedTokens;
        const double perToken = 2.0 * (d_.textLayers * 16.0 * s * s + s * d_.vocabulary) + d_.textLayers * 4.0 * frames * s;
        return encoderFlops(d_) + crossKeysValues + tokens * perToken;
    }

private:
    Dimensions d_;
    std::filesystem::path path_;
    WhisperModel model_;
    std::vector<int> prefix_;
};

// Parakeet-TDT at the published 0.6B model's size, loaded as the engine loads it (with its
// warm-up); it decodes as many tokens as the audio gives.
class ParakeetDictation : public DictationPath {
public:
    ParakeetDictation()
        : path_(parakeetFile())
        , model_(parakeet::ParakeetModel::load(path_, Precision::fast))
    {
        model_.warmUp();
    }

    static std::filesystem::path parakeetFile()
    {
        return temporaryModelFile("parakeet-tdt-0.6b-Q8_0", [] { return parakeetTdt::randomParakeetBytes(); });
    }

    std::uint64_t fileBytes() const override { return std::filesystem::file_size(path_); }

    double transcribe(std::span<const float> samples) override
    {
        model_.transcribe(samples);
        return parakeetTdt::encoderFlops(static_cast<int>(samples.size() / parakeet::sampleRate));
    }

private:
    std::filesystem::path path_;
    parakeet::ParakeetModel model_;
};

// A way a dictation can go: `prepare` writes what loading needs (model files), `make` loads it.
struct NamedPath {
    std::string name;
    std::function<void()> prepare;
    std::function<std::unique_ptr<DictationPath>()> make;
};

// The paths a dictation can take.
const std::vector<NamedPath>& dictationPaths()
{
    static const std::vector<NamedPath> paths = [] {
        std::vector<NamedPath> list;
        const std::pair<Dimensions, TensorType> models[] = {
            {baseEn, TensorType::F16}, {smallEn, TensorType::F16}, {largeV3Turbo, TensorType::Q5_0}};
        for (const auto& [d, type] : models)
            for (const Precision precision : {Precision::exact, Precision::fast})
                list.push_back({std::string("whisper/") + d.name + "/" + tensorTypeName(type) + "/" +
                                    (precision == Precision::fast ? "fast" : "exact"),
                                [d, type] { randomModelFile(d, type); },
                                [d, type, precision] { return std::make_unique<WhisperDictation>(d, type, precision); }});
        list.push_back({"parakeet/tdt-0.6b/Q8_0", [] { ParakeetDictation::parakeetFile(); },
                        [] { return std::make_unique<ParakeetDictation>(); }});
        return list;
    }();
    return paths;
}

const std::vector<float>& recording()
{
    static const std::vector<float> samples = [] {
        const std::filesystem::path file = std::filesystem::path(KESTRUNE_TESTDATA_DIR) / "jfk.wav";
        return std::filesystem::exists(file) ? readWavAs16kMono(file) : std::vector<float>{};
    }();
    return samples;
}

double peakResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1e3;
    return 0.0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first `seconds` of the recording; empty (and the benchmark skipped) without the test data.
std::span<const float> firstSeconds(benchmark::State& state, double seconds)
{
    const auto samples =
        std::span(recording()).first(std::min(recording().size(), static_cast<std::size_t>(seconds * 16000)));
    if (samples.empty())
        state.SkipWithError("jfk.wav is missing from the shared test data");
    return samples;
}

// Loads the path's model and runs one dictation, reporting how long each took.
std::unique_ptr<DictationPath> loadTimed(benchmark::State& state, std::size_t pathIndex, std::span<const float> samples)
{
    std::unique_ptr<DictationPath> path;
    dictationPaths()[pathIndex].prepare();
    state.counters["load_s"] = secondsOf([&] { path = dictationPaths()[pathIndex].make(); });
    state.counters["first_dictation_s"] = secondsOf([&] { path->transcribe(samples); });
    return path;
}

// What loading the model and one 5 s dictation add to the resident set, as a multiple of the
// model file's size, measured in a child process so that nothing the other benchmarks left
// behind is counted or reused (the child runs on one thread: the pool's workers stay behind).
void BM_ModelMemory(benchmark::State& state, std::size_t pathIndex)
{
    const auto samples = firstSeconds(state, 5.0);
    if (samples.empty())
        return;
    dictationPaths()[pathIndex].prepare();
    int channel[2];
    if (pipe(channel) != 0) {
        state.SkipWithError("cannot create a pipe");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        malloc_trim(0);
        const double before = residentMegabytes();
        resetPeakResident();
        const auto path = dictationPaths()[pathIndex].make();
        // Twice: where the model's pages are read on first use, the first dictation's scratch
        // comes and goes before all of them are resident.
        path->transcribe(samples);
        path->transcribe(samples);
        const double figures[] = {peakResidentMegabytes() - before, static_cast<double>(path->fileBytes()) / 1e6};
        const bool written = write(channel[1], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        _exit(written ? 0 : 1);
    }
    close(channel[1]);
    double figures[2] = {};
    const bool received = read(channel[0], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    close(channel[0]);
    waitpid(child, nullptr, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(received);
    if (!received) {
        state.SkipWithError("the measuring process failed");
        return;
    }
    state.counters["resident_growth_MB"] = figures[0];
    state.counters["file_MB"] = figures[1];
    state.counters["resident_per_file"] = figures[0] / figures[1];
}

void BM_Dictation(benchmark::State& state, std::size_t pathIndex, double seconds)
{
    const auto samples = firstSeconds(state, seconds);
    if (samples.empty())
        return;
    const auto path = loadTimed(state, pathIndex, samples);
    const CpuClock cpu;
    double flops = 0.0;
    for (auto _ : state)
        flops = path->transcribe(samples);
    setRateCounters(state, flops, cpu);
}

// A program that keeps one CPU busy until it is killed.
class BusyProcess {
public:
    BusyProcess()
        : pid_(fork())
    {
        if (pid_ == 0) {
            volatile std::uint64_t spin = 0;
            while (true)
                spin = spin + 1;
        }
    }
    ~BusyProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BusyProcess(const BusyProcess&) = delete;
    BusyProcess& operator=(const BusyProcess&) = delete;

private:
    pid_t pid_;
};

// The same warm dictation alone and next to a busy program, alternating, best of each.
void BM_DictationBesideBusyProcess(benchmark::State& state, std::size_t pathIndex, double seconds)
{
    const auto samples = firstSeconds(state, seconds);
    if (samples.empty())
        return;
    dictationPaths()[pathIndex].prepare();
    const auto path = dictationPaths()[pathIndex].make();
    path->transcribe(samples);
    double alone = 1e300, shared = 1e300;
    for (auto _ : state) {
        alone = std::min(alone, secondsOf([&] { path->transcribe(samples); }));
        const BusyProcess busy;
        shared = std::min(shared, secondsOf([&] { path->transcribe(samples); }));
        state.SetIterationTime(shared);
    }
    state.counters["alone_s"] = alone;
    state.counters["beside_busy_s"] = shared;
    state.counters["slowdown"] = shared / alone;
}

void registerAll()
{
    const auto& paths = dictationPaths();
    // Memory first, while the process holds nothing but the peak measurement.
    for (std::size_t i = 0; i < paths.size(); ++i)
        benchmark::RegisterBenchmark(("ModelMemory/" + paths[i].name).c_str(), BM_ModelMemory, i)->Iterations(1);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& name = paths[i].name;
        const bool large = name.find("large") != std::string::npos;
        for (const double seconds : {5.0, 11.0})
            benchmark::RegisterBenchmark(("Dictation/" + name + "/" + std::to_string(static_cast<int>(seconds)) + "s").c_str(),
                                         BM_Dictation, i, seconds)
                ->Iterations(large ? 1 : 3)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        if (name.rfind("whisper/base.en/", 0) == 0 || name.rfind("parakeet/", 0) == 0)
            benchmark::RegisterBenchmark(("DictationBesideBusyProcess/" + name + "/5s").c_str(),
                                         BM_DictationBesideBusyProcess, i, 5.0)
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv, registerAll);
}

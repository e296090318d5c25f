#include "runtime/speaker/Diarizer.h"

#include "runtime/speaker/Fbank.h"

#include <algorithm>
#include <cmath>

namespace kestrune::runtime::speaker {

namespace {

constexpr double sampleRate = 16000.0;
// The fewest samples that give the network enough fbank frames.
constexpr std::int64_t minimumRegionSamples =
    fbankFrameLength + (SpeakerNetwork::minimumFrames - 1) * fbankFrameShift;
// A trunk frame stands for the fbank frame at eight times its index; its centre in samples.
constexpr std::int64_t trunkFrameSamples = 8 * fbankFrameShift;
constexpr std::int64_t trunkFrameCentre = fbankFrameLength / 2;

std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// The trunk frames whose centres fall in [start, end) of a region, widened to at least two.
std::pair<std::int64_t, std::int64_t> trunkRange(std::int64_t start, std::int64_t end, std::int64_t frames)
{
    std::int64_t first = std::clamp<std::int64_t>(ceilDiv(start - trunkFrameCentre, trunkFrameSamples), 0, frames);
    std::int64_t last = std::clamp<std::int64_t>(ceilDiv(end - trunkFrameCentre, trunkFrameSamples), 0, frames);
    if (last - first < 2) {
        last = std::min(frames, first + 2);
        first = last - 2;
    }
    return {first, last};
}

std::vector<float> features(std::span<const float> samples)
{
    std::vector<float> fbank = logMelFbank(samples);
    subtractBinMeans(fbank);
    return fbank;
}

} // namespace

NoSpeechError::NoSpeechError()
    : std::runtime_error("No speech was found in the recording.")
{
}

std::vector<SpeechRegion> tidyRegions(std::span<const SpeechRegion> regions, std::int64_t samples)
{
    std::vector<SpeechRegion> sorted;
    for (const SpeechRegion& r : regions) {
        const SpeechRegion clipped{std::max<std::int64_t>(r.start, 0), std::min(r.end, samples)};
        if (clipped.end > clipped.start)
            sorted.push_back(clipped);
    }
    std::sort(sorted.begin(), sorted.end(), [](const SpeechRegion& a, const SpeechRegion& b) { return a.start < b.start; });
    std::vector<SpeechRegion> merged;
    for (const SpeechRegion& r : sorted) {
        if (!merged.empty() && r.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    return merged;
}

Diarizer::Diarizer(std::shared_ptr<const SpeakerNetwork> network, DiarizerOptions options)
    : network_(std::move(network))
    , options_(options)
{
}

std::vector<SpeakerSegment> Diarizer::diarize(std::span<const float> samples, std::span<const SpeechRegion> regions) const
{
    std::vector<SpeechRegion> usable;
    for (const SpeechRegion& r : tidyRegions(regions, static_cast<std::int64_t>(samples.size()))) {
        if (r.end - r.start >= minimumRegionSamples)
            usable.push_back(r);
    }
    const auto windows = cutIntoWindows(usable, std::llround(options_.windowSeconds * sampleRate),
                                        std::llround(options_.hopSeconds * sampleRate));
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(windows.size());
    std::size_t w = 0;
    for (std::size_t r = 0; r < usable.size(); ++r) {
        const SpeechRegion& region = usable[r];
        const FrameEmbeddings frames = network_->frameEmbeddings(
            features(samples.subspan(static_cast<std::size_t>(region.start),
                                     static_cast<std::size_t>(region.end - region.start))));
        std::vector<float> statistics;
        std::size_t count = 0;
        for (; w < windows.size() && windows[w].region == r; ++w, ++count) {
            const auto [first, last] =
                trunkRange(windows[w].start - region.start, windows[w].end - region.start, frames.frames);
            const auto pooled = SpeakerNetwork::statistics(frames, first, last);
            statistics.insert(statistics.end(), pooled.begin(), pooled.end());
        }
        const std::vector<float> embedded = network_->embed(statistics);
        const auto size = static_cast<std::size_t>(network_->embeddingSize());
        for (std::size_t i = 0; i < count; ++i)
            embeddings.emplace_back(embedded.begin() + static_cast<std::ptrdiff_t>(i * size),
                                    embedded.begin() + static_cast<std::ptrdiff_t>((i + 1) * size));
    }
    return segmentsFromWindows(windows, embeddings, options_.clusteringThreshold);
}

std::vector<float> Diarizer::embedding(std::span<const float> samples, std::span<const SpeechRegion> regions) const
{
    std::vector<float> speech;
    for (const SpeechRegion& r : tidyRegions(regions, static_cast<std::int64_t>(samples.size())))
        speech.insert(speech.end(), samples.begin() + r.start, samples.begin() + r.end);
    if (static_cast<std::int64_t>(speech.size()) < minimumRegionSamples)
        throw NoSpeechError();
    return network_->embedding(features(speech));
}

} // namespace kestrune::runtime::speaker

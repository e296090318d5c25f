#include "runtime/speaker/SpeakerSegments.h"

#include "runtime/speaker/AgglomerativeClustering.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrune::runtime::speaker {

namespace {

// The mean of each speaker's unit-length embeddings.
std::vector<std::vector<float>> speakerMeans(std::span<const std::vector<float>> embeddings,
                                             const std::vector<int>& speakers)
{
    const int count = speakers.empty() ? 0 : *std::max_element(speakers.begin(), speakers.end()) + 1;
    const std::size_t width = embeddings.empty() ? 0 : embeddings.front().size();
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(count), std::vector<double>(width, 0.0));
    std::vector<int> members(static_cast<std::size_t>(count), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        double norm = 0.0;
        for (const float v : embeddings[i])
            norm += static_cast<double>(v) * v;
        norm = std::sqrt(norm);
        auto& sum = sums[static_cast<std::size_t>(speakers[i])];
        for (std::size_t k = 0; k < width && norm > 0.0; ++k)
            sum[k] += embeddings[i][k] / norm;
        ++members[static_cast<std::size_t>(speakers[i])];
    }
    std::vector<std::vector<float>> means(static_cast<std::size_t>(count), std::vector<float>(width));
    for (std::size_t s = 0; s < means.size(); ++s) {
        for (std::size_t k = 0; k < width; ++k)
            means[s][k] = static_cast<float>(sums[s][k] / members[s]);
    }
    return means;
}

} // namespace

std::vector<SpeechWindow> cutIntoWindows(std::span<const SpeechRegion> regions, std::int64_t length, std::int64_t hop)
{
    if (length <= 0 || hop <= 0 || hop > length)
        throw std::invalid_argument("speech windows: the hop must be positive and no longer than the window");
    std::vector<SpeechWindow> windows;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const SpeechRegion& region = regions[r];
        if (region.end <= region.start)
            continue;
        if (region.end - region.start <= length) {
            windows.push_back({region.start, region.end, r});
            continue;
        }
        std::int64_t start = region.start;
        for (; start + length < region.end; start += hop)
            windows.push_back({start, start + length, r});
        windows.push_back({region.end - length, region.end, r});
    }
    return windows;
}

std::vector<SpeakerSegment> segmentsFromWindows(std::span<const SpeechWindow> windows,
                                                std::span<const std::vector<float>> embeddings, double threshold)
{
    if (windows.size() != embeddings.size())
        throw std::invalid_argument("speaker segments: one embedding per window is needed");
    const std::vector<int> speakers = clusterByCosineDistance(embeddings, threshold);
    const auto means = speakerMeans(embeddings, speakers);

    std::vector<SpeakerSegment> segments;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const SpeechWindow& window = windows[i];
        const bool continuesRegion = i > 0 && windows[i - 1].region == window.region;
        if (continuesRegion && speakers[i] == segments.back().speaker) {
            segments.back().end = window.end;
            continue;
        }
        std::int64_t start = window.start;
        if (continuesRegion) {
            // The previous speaker's segment ends, and this one starts, halfway through the overlap.
            const std::int64_t cut = window.start + (std::max(windows[i - 1].end, window.start) - window.start) / 2;
            segments.back().end = cut;
            start = cut;
        }
        segments.push_back({start, window.end, speakers[i], means[static_cast<std::size_t>(speakers[i])]});
    }
    return segments;
}

} // namespace kestrune::runtime::speaker

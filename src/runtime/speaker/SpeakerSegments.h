#pragma once

#include "runtime/vad/SpeechSegments.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrune::runtime::speaker {

// A stretch of speech, in samples: [start, end), as the voice-activity detector finds them.
using SpeechRegion = vad::SpeechSegment;

// A window of one speech region, in samples of the recording.
struct SpeechWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::size_t region = 0;
    bool operator==(const SpeechWindow&) const = default;
};

// Cuts each region into windows of `length` samples every `hop` samples, in time order. The last
// window of a region ends at the region's end (so it may overlap its predecessor by more than the
// others do); a region no longer than one window is one window. Empty regions give none.
std::vector<SpeechWindow> cutIntoWindows(std::span<const SpeechRegion> regions, std::int64_t length,
                                         std::int64_t hop);

// A stretch of one speaker's speech, in samples, with the mean of its speaker's window embeddings.
struct SpeakerSegment {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int speaker = 0;
    std::vector<float> embedding;
};

// Groups the windows by speaker (agglomerative clustering of their embeddings, cosine distance,
// average linkage, merging below `threshold`) and merges consecutive windows of one speaker within
// a region into segments. Segments never overlap: where a region changes speaker, the cut falls in
// the middle of the two windows' overlap. Each segment carries the mean of its speaker's window
// embeddings (each scaled to unit length first). Segments come in time order.
std::vector<SpeakerSegment> segmentsFromWindows(std::span<const SpeechWindow> windows,
                                                std::span<const std::vector<float>> embeddings, double threshold);

} // namespace kestrune::runtime::speaker

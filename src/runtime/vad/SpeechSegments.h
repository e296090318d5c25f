#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrune::runtime::vad {

// A stretch of speech, in samples: [start, end).
struct SpeechSegment {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const SpeechSegment&) const = default;
};

// How frame probabilities become speech segments; the defaults are Silero's own.
struct SegmentationOptions {
    float threshold = 0.5f;
    // Speech ends once the probability stays below threshold − 0.15 this long.
    int minSilenceMs = 100;
    // Shorter bursts are dropped.
    int minSpeechMs = 250;
    // Each segment is widened by this much on both sides (less where two segments nearly meet).
    int speechPadMs = 30;
};

// Turns per-frame speech probabilities (one per `frameSamples` samples) of a recording of
// `totalSamples` samples into speech segments, with hysteresis between the start and end
// thresholds, in order and without overlap.
std::vector<SpeechSegment> speechSegments(std::span<const float> probabilities, std::int64_t frameSamples,
                                          std::int64_t totalSamples, const SegmentationOptions& options = {});

} // namespace kestrune::runtime::vad

#pragma once

#include "runtime/speaker/SpeakerNetwork.h"
#include "runtime/speaker/SpeakerSegments.h"

#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace kestrune::runtime::speaker {

// A recording in which the speech detector found too little speech to describe a voice.
class NoSpeechError : public std::runtime_error {
public:
    NoSpeechError();
};

struct DiarizerOptions {
    double windowSeconds = 1.5;
    double hopSeconds = 0.75;
    // Groups of windows merge while their average cosine distance is below this. Not calibrated on
    // the published weights (they cannot be fetched here); a distance between two windows of one
    // voice is typically well below it, between two voices well above.
    double clusteringThreshold = 0.6;
};

// Who spoke when, in a 16 kHz mono recording whose speech regions a voice-activity detector has
// found: each region is cut into overlapping windows, each window gets a speaker embedding, the
// windows are grouped by speaker and merged into segments (see segmentsFromWindows). The
// convolutional trunk runs once per region; overlapping windows pool their own ranges of its
// output, which halves the work of embedding each window on its own. Thread-safe.
class Diarizer {
public:
    explicit Diarizer(std::shared_ptr<const SpeakerNetwork> network, DiarizerOptions options = {});

    // Speaker segments over the regions, in time order. Regions are clipped to the recording and
    // merged where they overlap; those too short for the network (about 0.1 s) are left out.
    std::vector<SpeakerSegment> diarize(std::span<const float> samples, std::span<const SpeechRegion> regions) const;

    // One embedding for all the speech in the regions (joined end to end). Throws NoSpeechError
    // when they hold too little.
    std::vector<float> embedding(std::span<const float> samples, std::span<const SpeechRegion> regions) const;

    const SpeakerNetwork& network() const { return *network_; }

private:
    std::shared_ptr<const SpeakerNetwork> network_;
    DiarizerOptions options_;
};

// Regions sorted, clipped to [0, samples) and merged where they overlap or touch.
std::vector<SpeechRegion> tidyRegions(std::span<const SpeechRegion> regions, std::int64_t samples);

} // namespace kestrune::runtime::speaker

#pragma once

#include "runtime/vad/SpeechSegments.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kestrune::runtime::vad {

// A part of a recording, in samples: [start, end).
struct AudioWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const AudioWindow&) const = default;
};

// Cuts a recording of `totalSamples` samples into consecutive windows of at most `maxSamples`
// that together cover all of it. Each cut falls in a pause between the speech segments: the
// longest pause in the latter half of the window (long windows give the recognizer context, a long
// pause is the surest boundary between sentences), else the longest anywhere in it. Only a window
// that is speech from end to end is cut at its limit.
std::vector<AudioWindow> splitAtSilences(std::span<const SpeechSegment> speech, std::int64_t totalSamples,
                                         std::int64_t maxSamples);

} // namespace kestrune::runtime::vad

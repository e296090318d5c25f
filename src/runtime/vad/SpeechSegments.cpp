#include "runtime/vad/SpeechSegments.h"

#include <algorithm>

namespace kestrune::runtime::vad {

namespace {

constexpr std::int64_t sampleRate = 16000;

std::int64_t samplesOf(int milliseconds)
{
    return sampleRate * milliseconds / 1000;
}

} // namespace

std::vector<SpeechSegment> speechSegments(std::span<const float> probabilities, std::int64_t frameSamples,
                                          std::int64_t totalSamples, const SegmentationOptions& options)
{
    const float endThreshold = std::max(options.threshold - 0.15f, 0.01f);
    const std::int64_t minSilence = samplesOf(options.minSilenceMs);
    const std::int64_t minSpeech = samplesOf(options.minSpeechMs);
    const std::int64_t pad = samplesOf(options.speechPadMs);

    std::vector<SpeechSegment> segments;
    bool inSpeech = false;
    SpeechSegment current;
    // Where the probability last fell below the end threshold during speech; 0 while it has not.
    std::int64_t silenceStart = 0;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        const std::int64_t at = frameSamples * static_cast<std::int64_t>(i);
        if (p >= options.threshold)
            silenceStart = 0;
        if (p >= options.threshold && !inSpeech) {
            inSpeech = true;
            current.start = at;
            continue;
        }
        if (p < endThreshold && inSpeech) {
            if (silenceStart == 0)
                silenceStart = at;
            if (at - silenceStart < minSilence)
                continue;
            current.end = silenceStart;
            if (current.end - current.start > minSpeech)
                segments.push_back(current);
            inSpeech = false;
            silenceStart = 0;
        }
    }
    if (inSpeech && totalSamples - current.start > minSpeech)
        segments.push_back({current.start, totalSamples});

    for (std::size_t i = 0; i < segments.size(); ++i) {
        SpeechSegment& s = segments[i];
        if (i == 0)
            s.start = std::max<std::int64_t>(0, s.start - pad);
        if (i + 1 < segments.size()) {
            SpeechSegment& next = segments[i + 1];
            const std::int64_t gap = next.start - s.end;
            const std::int64_t widen = gap < 2 * pad ? gap / 2 : pad;
            s.end += widen;
            next.start = std::max<std::int64_t>(0, next.start - widen);
        } else {
            s.end = std::min(totalSamples, s.end + pad);
        }
    }
    return segments;
}

} // namespace kestrune::runtime::vad

#include "runtime/vad/SilenceSplit.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace kestrune::runtime::vad {

namespace {

struct Pause {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t length() const { return end - start; }
    std::int64_t middle() const { return start + length() / 2; }
};

// The stretches without speech, clipped to (from, limit].
std::vector<Pause> pausesWithin(std::span<const SpeechSegment> speech, std::int64_t from, std::int64_t limit,
                                std::int64_t total)
{
    std::vector<Pause> pauses;
    std::int64_t silenceStart = 0;
    for (std::size_t i = 0; i <= speech.size(); ++i) {
        const std::int64_t speechStart = i < speech.size() ? speech[i].start : total;
        const std::int64_t start = std::max(silenceStart, from + 1);
        const std::int64_t end = std::min(speechStart, limit);
        if (end > start)
            pauses.push_back({start, end});
        if (i < speech.size())
            silenceStart = speech[i].end;
    }
    return pauses;
}

std::optional<Pause> longest(const std::vector<Pause>& pauses, std::int64_t notBefore)
{
    std::optional<Pause> best;
    for (const Pause& pause : pauses) {
        if (pause.middle() >= notBefore && (!best || pause.length() >= best->length()))
            best = pause;
    }
    return best;
}

} // namespace

std::vector<AudioWindow> splitAtSilences(std::span<const SpeechSegment> speech, std::int64_t totalSamples,
                                         std::int64_t maxSamples)
{
    if (maxSamples <= 0)
        throw std::invalid_argument("a window must hold at least one sample");
    std::vector<AudioWindow> windows;
    std::int64_t start = 0;
    while (totalSamples - start > maxSamples) {
        const std::int64_t limit = start + maxSamples;
        const auto pauses = pausesWithin(speech, start, limit, totalSamples);
        auto pause = longest(pauses, start + maxSamples / 2);
        if (!pause)
            pause = longest(pauses, start);
        const std::int64_t cut = pause ? pause->middle() : limit;
        windows.push_back({start, cut});
        start = cut;
    }
    if (totalSamples > start || windows.empty())
        windows.push_back({start, totalSamples});
    return windows;
}

} // namespace kestrune::runtime::vad
